// Bank details in a mail's text: runs shaped like an IBAN (two letters, two
// digits, 11–30 further letters or digits, optionally split by single blanks
// or hyphens) that pass the ISO 13616 mod-97 check. No DOM.

/** A run at word boundaries on upper-cased text; groups are split by the separators. */
export const RUN_PATTERN = /(?<![\p{L}\p{N}])[A-Z]{2}[0-9]{2}(?:[ -]?[A-Z0-9]){11,30}(?![\p{L}\p{N}])/gu;

/**
 * ISO 13616 on the first `length` characters of `compact`: the first four
 * moved to the end, letters as 10–35, the number mod 97 is 1. Reads the
 * characters in place, without building the moved text.
 */
function prefixPassesMod97(compact: string, length: number): boolean {
  if (length < 15 || length > 34) return false;
  let rest = 0;
  for (let k = 0; k < length; k++) {
    const c = compact.charCodeAt(k < length - 4 ? k + 4 : k - (length - 4));
    if (c >= 48 && c <= 57) rest = (rest * 10 + (c - 48)) % 97;
    else if (c >= 65 && c <= 90) rest = (rest * 100 + (c - 55)) % 97;
    else return false;
  }
  return rest === 1;
}

/** ISO 13616: the first four characters moved to the end, letters as 10–35, the number mod 97 is 1. */
export function passesMod97(compact: string): boolean {
  return prefixPassesMod97(compact, compact.length);
}

/** The IBAN of one run: the whole run, else its first n−1 … 2 groups, longest first. */
export function ibanOfRun(run: string): string | null {
  // The run without its separators, and where each group ends in it.
  let whole = "";
  const ends: number[] = [];
  let from = 0;
  for (let i = 0; i <= run.length; i++) {
    if (i === run.length || run[i] === " " || run[i] === "-") {
      whole += run.slice(from, i);
      ends.push(whole.length);
      from = i + 1;
    }
  }
  if (prefixPassesMod97(whole, whole.length)) return whole;
  for (let n = ends.length - 1; n >= 2; n--) {
    if (prefixPassesMod97(whole, ends[n - 1])) return whole.slice(0, ends[n - 1]);
  }
  return null;
}

/** The first IBAN in the text (compact, upper case), or null. */
export function findIban(text: string): string | null {
  for (const match of text.toUpperCase().matchAll(RUN_PATTERN)) {
    const iban = ibanOfRun(match[0]);
    if (iban) return iban;
  }
  return null;
}

/** Whether the bank-details scan applies: some recipient is outside the sender's domain. */
export function hasOutsideRecipient(senderEmail: string, recipients: readonly string[]): boolean {
  const own = domainOf(senderEmail);
  return recipients.some((r) => domainOf(r) !== own);
}

export function domainOf(address: string): string {
  const at = address.lastIndexOf("@");
  return at < 0 ? "" : address.slice(at + 1).trim().toLowerCase();
}
