// How the times of snoozed mails and scheduled sends are shown.

/** The short weekday with hours and minutes, as "Mo., 08:00". */
export function shortWhen(when: Date): string {
  const day = when.toLocaleDateString("de-DE", { weekday: "short" });
  return `${day}, ${String(when.getHours()).padStart(2, "0")}:${String(when.getMinutes()).padStart(2, "0")}`;
}
