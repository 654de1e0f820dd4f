// The maker's own pages the sign-in screens link to, opened in the system
// browser by the native side.

import { appCommand } from "../../lib/commands";

export const MAKER = {
  company: "Quelmar GmbH",
  terms: "https://quelmar.example/agb",
  privacy: "https://quelmar.example/datenschutz",
  product: "https://quelmar.example/mail",
  openSource: "https://quelmar.example/open-source",
  caldavAddOn: "https://quelmar.example/hilfe/outlook-caldav",
} as const;

/** Opens an address outside the app; the answer is not needed. */
export function openLink(url: string): void {
  void appCommand("open-link", { url });
}
