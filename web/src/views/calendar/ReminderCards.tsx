import { Bell, X } from "lucide-react";
import { useEffect, useState } from "react";
import type { Features } from "../../lib/model";
import { useTexts } from "../../lib/texts/provider";
import { startReminderEngine, withCard, type ReminderCard } from "./reminders-logic";
import { CALENDAR_TEXTS } from "./texts";

/**
 * The stack of raised reminders at the lower left; nothing without cards.
 * It keeps clear of the frame's controls: on wide windows right of the rail
 * (whose account and settings buttons sit at its foot), on phone-wide ones
 * above the bottom bar and the views' floating buttons.
 */
export function ReminderCards({ cards, onClose }: { cards: readonly ReminderCard[]; onClose: (key: string) => void }) {
  const { m, locale, intl } = useTexts();
  const t = CALENDAR_TEXTS[locale];
  if (cards.length === 0) return null;
  return (
    <section
      role="status"
      aria-label={t.notificationsTitle}
      data-qm-reminders=""
      className="fixed bottom-[calc(9rem+env(safe-area-inset-bottom))] left-4 z-[60] flex w-[min(22rem,calc(100vw-2rem))] flex-col gap-2 md:bottom-4 md:left-20 md:w-[min(22rem,calc(100vw-6rem))]"
    >
      {cards.map((card) => (
        <div
          key={card.key}
          data-qm-reminder={card.key}
          className="flex items-start gap-3 rounded-md border border-slate-200 bg-white px-4 py-3 text-sm shadow-lg dark:border-slate-700 dark:bg-slate-900 dark:text-slate-100"
        >
          <Bell aria-hidden className="mt-0.5 size-4 shrink-0 text-blue-600 dark:text-blue-400" />
          <div className="min-w-0 flex-1">
            <p className="truncate font-medium">{card.title}</p>
            <p className="text-xs text-slate-600 dark:text-slate-300">
              {card.allDay ? t.allDay : card.start.toLocaleString(intl, { weekday: "short", hour: "2-digit", minute: "2-digit" })}
            </p>
          </div>
          <button
            type="button"
            aria-label={m.common.close}
            className="shrink-0 rounded opacity-70 hover:opacity-100"
            onClick={() => onClose(card.key)}
          >
            <X aria-hidden className="size-4" />
          </button>
        </div>
      ))}
    </section>
  );
}

/** Runs the reminder engine while mounted and shows its cards. */
export default function ReminderHost({ features }: { features: Features }) {
  const [cards, setCards] = useState<ReminderCard[]>([]);
  useEffect(() => {
    const engine = startReminderEngine(features, { onCard: (card) => setCards((list) => withCard(list, card)) });
    return () => engine?.stop();
  }, [features]);
  return <ReminderCards cards={cards} onClose={(key) => setCards((list) => list.filter((c) => c.key !== key))} />;
}
