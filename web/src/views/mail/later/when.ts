// How the times of snoozed mails and scheduled sends are shown.

import { textLocale } from "../../../lib/texts/texts";

/** The short weekday in the page's locale with hours and minutes, as "Mo., 08:00" or "Mon, 08:00". */
export function shortWhen(when: Date, locale: string = textLocale): string {
  const day = when.toLocaleDateString(locale, { weekday: "short" });
  return `${day}, ${String(when.getHours()).padStart(2, "0")}:${String(when.getMinutes()).padStart(2, "0")}`;
}
