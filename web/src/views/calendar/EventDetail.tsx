// A short read-only card of an opened event: time, place, online meeting
// and description. Links leave the page only as http(s) through the desktop.

import { Button } from "../../components/ui/button";
import { Dialog } from "../../components/ui/dialog";
import { appCommand } from "../../lib/commands";
import { useTexts } from "../../lib/texts/provider";
import type { OpenTarget } from "./data-logic";
import { safeLink } from "./layout-logic";
import { CALENDAR_TEXTS } from "./texts";
import { titleOf } from "./TimeGrid";
import { occurrenceOf, timeText } from "./time-logic";

function meetingLink(ev: Record<string, unknown>): string | null {
  const virtual = ev.virtualLocations;
  if (!virtual || typeof virtual !== "object") return null;
  for (const entry of Object.values(virtual)) {
    const uri = (entry as { uri?: unknown } | null)?.uri;
    const link = safeLink(uri);
    if (link) return link;
  }
  return null;
}

/** The description split into text and http(s) links. */
function descriptionParts(text: string): { text: string; link: string | null }[] {
  return text.split(/(https?:\/\/[^\s<>"]+)/g).map((part) => ({ text: part, link: safeLink(part) }));
}

export function EventDetail({ target, onClose }: { target: OpenTarget | null; onClose: () => void }) {
  const { m, locale, intl } = useTexts();
  const t = CALENDAR_TEXTS[locale];
  const shown = target ? (target.occurrence ?? target.event) : null;
  const occ = shown ? occurrenceOf(shown) : null;
  const open = (url: string) => void appCommand("open-link", { url });
  const link = shown ? meetingLink(shown) : null;
  const description = shown && typeof shown.description === "string" ? shown.description : "";
  const locations = shown?.locations && typeof shown.locations === "object" ? Object.values(shown.locations as Record<string, { name?: unknown }>) : [];
  const place = typeof locations[0]?.name === "string" ? locations[0].name : "";
  return (
    <Dialog
      open={occ !== null}
      onClose={onClose}
      title={occ ? titleOf(occ) : ""}
      mark="data-qm-cal-detail"
      footer={<Button variant="secondary" onClick={onClose}>{m.common.close}</Button>}
    >
      {occ ? (
        <div className="space-y-2 text-sm">
          <p>
            {occ.start.toLocaleDateString(intl, { weekday: "long", day: "numeric", month: "long", year: "numeric" })}
            {occ.allDay ? ` · ${t.allDay}` : ` · ${timeText(occ.start)}–${timeText(occ.end)}`}
          </p>
          {place ? (
            <p>
              <span className="text-slate-500 dark:text-slate-400">{t.location}: </span>
              {place}
            </p>
          ) : null}
          {link ? (
            <button type="button" data-qm-cal-meeting="" className="text-blue-700 underline dark:text-blue-300" onClick={() => open(link)}>
              {t.meeting}
            </button>
          ) : null}
          {description ? (
            <p data-qm-cal-description="" className="whitespace-pre-wrap">
              {descriptionParts(description).map((part, i) =>
                part.link ? (
                  <button key={i} type="button" className="text-blue-700 underline dark:text-blue-300" onClick={() => open(part.link as string)}>
                    {part.text}
                  </button>
                ) : (
                  <span key={i}>{part.text}</span>
                ),
              )}
            </p>
          ) : null}
        </div>
      ) : null}
    </Dialog>
  );
}
