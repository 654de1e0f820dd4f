// The activity bell: mails held by the quarantine, mails planned for later
// and sent mails waiting for an answer, counted in one store and cached per
// user so that the bell shows the last numbers at once.

import * as RadixDialog from "@radix-ui/react-dialog";
import * as Menu from "@radix-ui/react-dropdown-menu";
import { Bell, CalendarClock, Clock, ShieldAlert } from "lucide-react";
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { workspaceOp } from "../../lib/api";
import { goToPath } from "../../lib/router";
import { LOCAL, readLocalJson, writeLocal } from "../../lib/storage-keys";
import { useTexts } from "../../lib/texts/provider";
import { fillPlaceholders, pluralText } from "../../lib/texts/texts";
import { countOf, countText } from "../../lib/counts";
import { emit, listen } from "../../lib/events";

export const HELD_POLL_MS = 300_000;

export type Activity = { held: number; scheduled: number; waiting: number; total: number };
type Kinds = Omit<Activity, "total">;

type StoreState = Activity & { heldKnown: boolean; reported: boolean };

let state: StoreState = { held: 0, scheduled: 0, waiting: 0, total: 0, heldKnown: false, reported: false };
const listeners = new Set<() => void>();

function notify(): void {
  for (const listener of listeners) listener();
}

/** Merges new counts; `heldKnown` and `reported` mark the first values of each source. */
export function setActivity(patch: Partial<Kinds>): void {
  const next = { ...state };
  if (patch.held !== undefined) {
    next.held = countOf(patch.held);
    next.heldKnown = true;
  }
  if (patch.scheduled !== undefined || patch.waiting !== undefined) {
    if (patch.scheduled !== undefined) next.scheduled = countOf(patch.scheduled);
    if (patch.waiting !== undefined) next.waiting = countOf(patch.waiting);
    next.reported = true;
  }
  next.total = next.held + next.scheduled + next.waiting;
  const changed = (Object.keys(next) as (keyof StoreState)[]).some((k) => next[k] !== state[k]);
  state = next;
  if (changed) notify();
}

/** Starts the store afresh (another user; tests). */
export function resetActivity(): void {
  state = { held: 0, scheduled: 0, waiting: 0, total: 0, heldKnown: false, reported: false };
  notify();
}

const fromMailView = (sent: unknown) => {
  const detail = (sent ?? {}) as Record<string, unknown>;
  setActivity({ scheduled: countOf(detail.scheduled), waiting: countOf(detail.waiting) });
};

let stopMailView: (() => void) | undefined;

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  if (listeners.size === 1) stopMailView = listen("qm:mail-activity", fromMailView);
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0) stopMailView?.();
  };
}

const snapshot = () => state;

function useActivityState(): StoreState {
  return useSyncExternalStore(subscribe, snapshot, snapshot);
}

/** The store's counters. */
export function useActivity(): Activity {
  const s = useActivityState();
  return { held: s.held, scheduled: s.scheduled, waiting: s.waiting, total: s.total };
}

/** The cached counts of `user`; another user's entry and bad values read as 0. */
export function readActivityCache(user: string): Kinds {
  const raw = readLocalJson(LOCAL.activity) as Record<string, unknown> | null;
  if (!raw || typeof raw !== "object" || typeof raw.user !== "string" || raw.user.toLowerCase() !== user.toLowerCase()) {
    return { held: 0, scheduled: 0, waiting: 0 };
  }
  return { held: countOf(raw.held), scheduled: countOf(raw.scheduled), waiting: countOf(raw.waiting) };
}

let bells = 0;
let heldTimer: ReturnType<typeof setInterval> | undefined;

async function pollHeld(): Promise<void> {
  try {
    const answer = await workspaceOp<{ items?: unknown }>("quarantine", { op: "list" });
    if (Array.isArray(answer.items)) setActivity({ held: answer.items.length });
  } catch {
    // the bell keeps what it has
  }
}

/** Polls the held mails while at least one bell is mounted. */
function useHeldPoll(): void {
  useEffect(() => {
    bells++;
    if (bells === 1) {
      void pollHeld();
      heldTimer = setInterval(() => void pollHeld(), HELD_POLL_MS);
    }
    return () => {
      bells--;
      if (bells === 0) clearInterval(heldTimer);
    };
  }, []);
}

/** The numbers the bell shows: the store's once known, else the user's cache. */
export function shownActivity(s: StoreState, cache: Kinds): Activity {
  const held = s.heldKnown ? s.held : cache.held;
  const scheduled = s.reported ? s.scheduled : cache.scheduled;
  const waiting = s.reported ? s.waiting : cache.waiting;
  return { held, scheduled, waiting, total: held + scheduled + waiting };
}

type Entry = { kind: "held" | "scheduled" | "waiting"; n: number };

function entriesOf(a: Activity): Entry[] {
  return (["held", "scheduled", "waiting"] as const).filter((k) => a[k] > 0).map((kind) => ({ kind, n: a[kind] }));
}

function openEntry(kind: Entry["kind"]): void {
  goToPath("/mail");
  if (kind === "held") setTimeout(() => emit("qm:open-held"), 300);
}

const ICONS = { held: ShieldAlert, scheduled: CalendarClock, waiting: Clock };

/** The bell with its menu (wide windows) or the opener of the phone panel. */
export function ActivityBell({ hideWhenEmpty = false, onOpen, user }: { hideWhenEmpty?: boolean; onOpen?: () => void; user: string }) {
  const { m } = useTexts();
  useHeldPoll();
  const s = useActivityState();
  const [cache, setCache] = useState(() => readActivityCache(user));
  useEffect(() => setCache(readActivityCache(user)), [user]);
  const shown = shownActivity(s, cache);

  useEffect(() => {
    if (!s.heldKnown && !s.reported) return;
    writeLocal(LOCAL.activity, JSON.stringify({ user, held: shown.held, scheduled: shown.scheduled, waiting: shown.waiting }));
  }, [s.heldKnown, s.reported, user, shown.held, shown.scheduled, shown.waiting]);

  const wasHidden = useRef(shown.total === 0);
  const fadeIn = hideWhenEmpty && wasHidden.current && shown.total > 0;
  useEffect(() => {
    wasHidden.current = shown.total === 0;
  }, [shown.total]);

  if (hideWhenEmpty && shown.total === 0) return null;
  const label = shown.total > 0 ? fillPlaceholders(m.bell.titleCount, { n: shown.total }) : m.bell.title;
  const button = (
    <button
      type="button"
      data-qm-bell=""
      aria-label={label}
      title={label}
      onClick={onOpen}
      className={
        "relative inline-flex size-9 items-center justify-center rounded-md text-slate-600 hover:bg-slate-100 " +
        "focus-visible:outline-2 focus-visible:outline-blue-500 dark:text-slate-300 dark:hover:bg-slate-800 " +
        (fadeIn ? "animate-[qm-fade-in_150ms_ease-out]" : "")
      }
    >
      <Bell aria-hidden className="size-5" />
      {shown.total > 0 ? (
        <span className="absolute -top-0.5 -right-0.5 min-w-4 rounded-full bg-red-600 px-1 text-[0.65rem] leading-4 font-semibold text-white">
          {countText(shown.total)}
        </span>
      ) : null}
    </button>
  );
  if (onOpen) return button;
  const entries = entriesOf(shown);
  return (
    <Menu.Root modal={false}>
      <Menu.Trigger asChild>{button}</Menu.Trigger>
      <Menu.Portal>
        <Menu.Content
          align="end"
          sideOffset={6}
          data-qm-bell-menu=""
          className="z-50 min-w-64 rounded-md bg-white p-1 text-sm shadow-lg ring-1 ring-slate-200 dark:bg-slate-800 dark:ring-slate-700"
        >
          <Menu.Label className="px-3 py-2 font-semibold">{m.bell.title}</Menu.Label>
          {entries.length === 0 ? <p className="px-3 pb-2 text-slate-600 dark:text-slate-300">{m.bell.empty}</p> : null}
          {entries.map(({ kind, n }) => {
            const Icon = ICONS[kind];
            return (
              <Menu.Item
                key={kind}
                data-qm-bell-entry={kind}
                onSelect={() => openEntry(kind)}
                className="flex cursor-pointer items-center gap-2 rounded px-3 py-2 outline-none data-[highlighted]:bg-slate-100 dark:data-[highlighted]:bg-slate-700"
              >
                <Icon aria-hidden className="size-4" />
                {pluralText(n, m.bell[kind])}
              </Menu.Item>
            );
          })}
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}

/** The phone panel of the bell: one row per kind with a hint; a modal dialog over the whole window. */
export function MobileActivityPanel({ open, onClose, user }: { open: boolean; onClose: () => void; user: string }) {
  const { m } = useTexts();
  const s = useActivityState();
  const entries = entriesOf(shownActivity(s, readActivityCache(user)));
  return (
    <RadixDialog.Root open={open} onOpenChange={(next) => !next && onClose()}>
      <RadixDialog.Portal>
        <RadixDialog.Content
          data-qm-mobile-activity=""
          aria-describedby={undefined}
          className="fixed inset-0 z-50 flex flex-col bg-white outline-none dark:bg-slate-950"
        >
          <header className="flex items-center gap-2 border-b border-slate-200 p-2 dark:border-slate-800">
            <RadixDialog.Close className="rounded px-3 py-2 text-sm font-medium hover:bg-slate-100 dark:hover:bg-slate-800">{m.common.back}</RadixDialog.Close>
            <RadixDialog.Title className="text-base font-semibold">{m.bell.title}</RadixDialog.Title>
          </header>
          {entries.length === 0 ? (
            <div className="flex flex-1 flex-col items-center justify-center gap-2 p-8 text-center">
              <p className="font-semibold">{m.bell.empty}</p>
              <p className="text-sm text-slate-600 dark:text-slate-300">{m.bell.emptyHint}</p>
            </div>
          ) : (
            <ul className="flex flex-col">
              {entries.map(({ kind, n }) => {
                const Icon = ICONS[kind];
                return (
                  <li key={kind}>
                    <button
                      type="button"
                      data-qm-bell-entry={kind}
                      onClick={() => {
                        onClose();
                        openEntry(kind);
                      }}
                      className="flex w-full items-start gap-3 border-b border-slate-100 p-4 text-left dark:border-slate-800"
                    >
                      <Icon aria-hidden className="mt-0.5 size-5" />
                      <span>
                        <span className="block font-medium">{pluralText(n, m.bell[kind])}</span>
                        <span className="block text-sm text-slate-600 dark:text-slate-300">{m.bell[`${kind}Hint`]}</span>
                      </span>
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
        </RadixDialog.Content>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  );
}
