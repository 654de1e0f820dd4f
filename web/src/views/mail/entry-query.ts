// The query an entry of the mail view may carry: a composer to addresses
// ("compose") or an empty one ("neu", with "anfordern" the file request
// dialog at once, with "gross" the attach menu of big files open), a search
// ("q") or a mail to open ("mail").

import type { Address } from "../compose/reply-logic";
import { parseRecipients } from "../compose/recipients-logic";

export type EntryRequest = {
  /** Recipients of a composer to open; null for none. */
  compose: Address[] | null;
  /** An empty composer; the query then leaves the address. */
  empty: boolean;
  /** With the empty composer, the file request dialog at once. */
  askFiles: boolean;
  /** With the empty composer, its big-file path at once. */
  bigFile: boolean;
  q: string | null;
  mail: string | null;
};

export function entryRequest(search: string): EntryRequest {
  const params = new URLSearchParams(search);
  const compose = params.get("compose");
  const q = params.get("q")?.trim() ?? "";
  const mail = params.get("mail")?.trim() ?? "";
  return {
    compose: compose === null ? null : parseRecipients(compose),
    empty: compose === null && params.get("neu") === "1",
    askFiles: compose === null && params.get("neu") === "1" && params.get("anfordern") === "1",
    bigFile: compose === null && params.get("neu") === "1" && params.get("gross") === "1",
    q: q === "" ? null : q,
    mail: mail === "" ? null : mail,
  };
}
