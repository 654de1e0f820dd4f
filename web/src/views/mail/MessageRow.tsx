// One row of the message list: a date or pinned head, or a mail with its
// unread bar, avatar (a selection box on hover), person, count, time,
// subject, marks, categories and preview; actions on hover and swipes on
// touch screens.

import { Archive, ArrowDown, ArrowUp, BadgeCheck, Clock, Flag, Lock, Mail, MailOpen, Paperclip, Pin, Trash2 } from "lucide-react";
import { memo, useEffect, useRef, useState, type ReactNode } from "react";
import type { CategoryColour, SwipeAction } from "../../lib/prefs";
import { LONG_PRESS_MS, SWIPE_START_PX, swipeFollows, swipeRowAction, swipeSide, type RowAction } from "./actions-logic";
import { CATEGORY_CSS, categoryName, mailCategories } from "./categories-logic";
import { Avatar } from "../../components/ui/avatar";
import { formatListDate, formatLongDate } from "../../lib/texts/format";
import { fillPlaceholders } from "../../lib/texts/texts";
import type { ListRow, MailEntry } from "./list-engine";
import { importanceOf, secureMarks, senderName } from "./reading";
import type { MailTexts } from "./texts";
import { DrawBoundary } from "./DrawBoundary";
import { shortWhen } from "./later/when";

/** What a row shows besides its entry, and what it reports. */
type RowProps = {
  t: MailTexts;
  sentLike: boolean;
  compact: boolean;
  threadCount: number;
  open: boolean;
  selected: boolean;
  selecting: boolean;
  focusable: boolean;
  /** In the unified inbox: the account the mail belongs to. */
  accountLabel?: string;
  /** A scheduled send's time or a snoozed mail's wake-up, shown instead of the received time. */
  plannedAt?: string | null;
  /** A follow-up that is due: nobody has answered yet. */
  waiting?: boolean;
  /** A shared mailbox's mail: "Erledigt" or its assignee. */
  teamMark?: string | null;
  onClick: (entry: MailEntry, event: React.MouseEvent) => void;
  onToggle: (id: string) => void;
  /** Hover actions and swipes; rows without it offer none. */
  onAction?: (entry: MailEntry, action: RowAction) => void;
  archiveId?: string;
  swipeLeft?: SwipeAction;
  swipeRight?: SwipeAction;
  categoryNames?: Partial<Record<CategoryColour, string>>;
  onDragStart: (entry: MailEntry, event: React.DragEvent) => void;
};

function RowOfList({ row, ...props }: RowProps & { row: ListRow }) {
  if (row.kind === "head") {
    return (
      <div data-qm-list-head={row.head} role="presentation" className="bg-white/95 px-4 pt-3 pb-1 text-[11px] font-semibold tracking-wider text-slate-600 uppercase dark:bg-slate-950/95 dark:text-slate-400">
        {props.t.heads[row.head]}
      </div>
    );
  }
  // A mail whose row cannot be drawn still opens from a plain button.
  const broken = (
    <button
      type="button"
      data-qm-row={row.entry.id}
      data-qm-row-failed=""
      onClick={(e) => props.onClick(row.entry, e)}
      className="mx-1.5 flex w-[calc(100%-0.75rem)] rounded-lg px-3 py-2.5 text-left text-sm text-slate-700 hover:bg-slate-50 dark:text-slate-300 dark:hover:bg-slate-900"
    >
      {props.t.rowFailed}
    </button>
  );
  return (
    <DrawBoundary fallback={broken}>
      <MailRow entry={row.entry} pinned={row.pinned} {...props} />
    </DrawBoundary>
  );
}

function MailRow({
  entry,
  pinned,
  t,
  sentLike,
  compact,
  threadCount,
  open,
  selected,
  selecting,
  focusable,
  accountLabel,
  plannedAt,
  waiting = false,
  teamMark,
  onClick,
  onToggle,
  onAction,
  archiveId,
  swipeLeft = "archive",
  swipeRight = "read",
  categoryNames = {},
  onDragStart,
}: RowProps & { entry: MailEntry; pinned: boolean }) {
  const [offset, setOffset] = useState(0);
  const swipe = useRef<{ x: number; y: number; following: boolean } | null>(null);
  // A held touch: its timer and where it began; `pressed` swallows the click that ends it.
  const press = useRef<{ timer: ReturnType<typeof setTimeout>; x: number; y: number } | null>(null);
  const pressed = useRef(false);
  const endPress = () => {
    if (press.current) clearTimeout(press.current.timer);
    press.current = null;
  };
  // A row that scrolls away or is removed while held must not open its menu afterwards.
  useEffect(() => endPress, []);
  const unread = !entry.keywords?.$seen;
  const inArchive = !!archiveId && !!entry.mailboxIds?.[archiveId];
  const categories = mailCategories(entry.keywords);
  const flagged = !!entry.keywords?.$flagged;
  const address = sentLike ? entry.to?.[0] : entry.from?.[0];
  const name = address ? (senderName(address) ?? address.email) : t.unknown;
  const person = sentLike && address ? fillPlaceholders(t.row.toName, { name }) : name;
  const subject = entry.subject?.trim() || t.noSubject;
  const received = new Date(entry.receivedAt);
  const planned = plannedAt && Number.isFinite(Date.parse(plannedAt)) ? new Date(plannedAt) : null;
  const time = planned ? shortWhen(planned) : formatListDate(received);
  const timeTitle = planned ? fillPlaceholders(t.row.planned, { when: time }) : formatLongDate(received);
  const importance = importanceOf(entry);
  const marks = secureMarks(entry);
  const label = [unread ? t.row.unread : null, person, subject, time, flagged ? t.row.flagged : null, entry.hasAttachment ? t.row.attachment : null]
    .filter((p): p is string => !!p)
    .join(", ");
  const state = open || selected
    ? "bg-blue-50 dark:bg-blue-950/60"
    : "hover:bg-slate-50 dark:hover:bg-slate-900";
  return (
    <div
      data-qm-row={entry.id}
      data-qm-unread={unread ? "" : undefined}
      role="article"
      tabIndex={focusable ? 0 : -1}
      aria-label={label}
      aria-current={open ? "true" : undefined}
      onClick={(e) => {
        if (pressed.current) {
          pressed.current = false;
          return;
        }
        if (swipe.current?.following) return;
        onClick(entry, e);
      }}
      onContextMenu={(e) => {
        if (pressed.current) e.preventDefault();
      }}
      onDoubleClick={() => onAction?.(entry, "window")}
      onPointerDown={(e) => {
        if (e.pointerType !== "touch") return;
        endPress();
        pressed.current = false;
        press.current = {
          x: e.clientX,
          y: e.clientY,
          timer: setTimeout(() => {
            press.current = null;
            pressed.current = true;
            onToggle(entry.id);
          }, LONG_PRESS_MS),
        };
        if (onAction) swipe.current = { x: e.clientX, y: e.clientY, following: false };
      }}
      onPointerMove={(e) => {
        const held = press.current;
        if (held && Math.hypot(e.clientX - held.x, e.clientY - held.y) > SWIPE_START_PX) endPress();
        const s = swipe.current;
        if (!s) return;
        const dx = e.clientX - s.x;
        if (!s.following && swipeFollows(dx, e.clientY - s.y)) s.following = true;
        if (s.following) setOffset(dx);
      }}
      onPointerUp={(e) => {
        endPress();
        const s = swipe.current;
        if (!s?.following) {
          swipe.current = null;
          return;
        }
        const side = swipeSide(e.clientX - s.x);
        const action = side ? swipeRowAction(side === "left" ? swipeLeft : swipeRight, { keywords: entry.keywords, inArchive, own: true, canSnooze: false }) : null;
        setOffset(0);
        // The click that ends the swipe is not an opening click.
        setTimeout(() => (swipe.current = null), 0);
        if (action && onAction) onAction(entry, action);
      }}
      onPointerCancel={() => {
        endPress();
        swipe.current = null;
        setOffset(0);
      }}
      style={offset !== 0 ? { transform: `translateX(${offset}px)`, touchAction: "pan-y" } : { touchAction: "pan-y" }}
      draggable
      onDragStart={(e) => onDragStart(entry, e)}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          onClick(entry, e as unknown as React.MouseEvent);
        }
      }}
      className={`group relative mx-1.5 flex cursor-default gap-3 rounded-lg px-3 ${compact ? "py-1.5" : "py-2.5"} outline-none focus-visible:ring-2 focus-visible:ring-blue-500 ${state}`}
    >
      {unread ? <span aria-hidden className="absolute top-3 bottom-3 left-0 w-[3px] rounded-full bg-blue-600 dark:bg-blue-400" /> : null}
      <span className="relative mt-0.5">
        <span className={selecting || selected ? "invisible" : "group-hover:invisible"}>
          <Avatar name={name} size="sm" />
        </span>
        <input
          type="checkbox"
          aria-label={fillPlaceholders(t.row.choose, { name })}
          checked={selected}
          onClick={(e) => e.stopPropagation()}
          onChange={() => onToggle(entry.id)}
          className={`absolute inset-0 m-auto h-4 w-4 accent-blue-600 ${selecting || selected ? "" : "invisible group-hover:visible"}`}
        />
      </span>
      <span className="min-w-0 flex-1">
        <span className="flex items-baseline gap-2">
          <span data-qm-person="" className={`min-w-0 flex-1 truncate text-sm ${unread ? "font-semibold text-slate-900 dark:text-white" : "font-normal text-slate-700 dark:text-slate-300"}`}>
            {person}
          </span>
          {threadCount > 1 ? (
            <span title={fillPlaceholders(t.row.count, { n: threadCount })} className="rounded bg-slate-100 px-1 text-[11px] font-medium text-slate-700 tabular-nums dark:bg-slate-800 dark:text-slate-300">
              {threadCount}
            </span>
          ) : null}
          <time
            dateTime={planned?.toISOString() ?? entry.receivedAt}
            title={timeTitle}
            data-qm-row-planned={planned ? "" : undefined}
            className={`flex shrink-0 items-center gap-1 text-xs tabular-nums ${unread ? "font-semibold text-blue-700 dark:text-blue-300" : "text-slate-600 dark:text-slate-400"}`}
          >
            {planned ? <Clock size={12} aria-hidden /> : null}
            {time}
          </time>
        </span>
        <span className="flex items-center gap-1.5">
          <span className={`min-w-0 flex-1 truncate text-[13px] ${unread ? "font-medium text-slate-900 dark:text-slate-100" : "text-slate-700 dark:text-slate-300"}`}>{subject}</span>
          <RowIcons pinned={pinned} importance={importance} marks={marks} flagged={flagged} attachment={!!entry.hasAttachment} t={t} />
        </span>
        {categories.length > 0 ? (
          <span data-qm-row-categories="" className="mt-0.5 flex items-center gap-1 text-[11px]">
            <span className="flex items-center gap-1 rounded-full bg-slate-100 px-1.5 dark:bg-slate-800">
              <span aria-hidden className="h-2 w-2 rounded-full" style={{ background: CATEGORY_CSS[categories[0]] }} />
              {categoryName(categories[0], categoryNames, t)}
            </span>
            {categories.slice(1).map((c) => (
              <span key={c} title={categoryName(c, categoryNames, t)} className="h-2 w-2 rounded-full" style={{ background: CATEGORY_CSS[c] }} />
            ))}
          </span>
        ) : null}
        {!compact && entry.preview ? <span className="block truncate text-xs text-slate-600 dark:text-slate-400">{entry.preview.trim()}</span> : null}
        {waiting ? <span data-qm-row-waiting="" className="mt-0.5 block truncate text-[11px] font-medium text-amber-800 dark:text-amber-300">{t.row.waiting}</span> : null}
        {teamMark ? <span data-qm-row-team="" className="mt-0.5 block truncate text-[11px] font-medium text-slate-600 dark:text-slate-400">{teamMark}</span> : null}
        {accountLabel ? <span data-qm-row-account="" className="mt-0.5 block truncate text-[11px] font-medium text-slate-600 dark:text-slate-400">{accountLabel}</span> : null}
      </span>
      {onAction ? <HoverActions t={t} entry={entry} inArchive={inArchive} unread={unread} flagged={flagged} onAction={onAction} /> : null}
    </div>
  );
}

/** Archive, read or unread, flag or unflag and delete over the row while the pointer is on it. */
function HoverActions({ t, entry, inArchive, unread, flagged, onAction }: { t: MailTexts; entry: MailEntry; inArchive: boolean; unread: boolean; flagged: boolean; onAction: (entry: MailEntry, action: RowAction) => void }) {
  const buttons: [RowAction, string, ReactNode][] = [];
  if (!inArchive) buttons.push(["archive", t.view.archive, <Archive key="a" size={15} aria-hidden />]);
  buttons.push(unread ? ["read", t.view.read, <MailOpen key="r" size={15} aria-hidden />] : ["unread", t.view.unread, <Mail key="r" size={15} aria-hidden />]);
  buttons.push(flagged ? ["unflag", t.view.unflag, <Flag key="f" size={15} aria-hidden className="fill-amber-500 text-amber-600" />] : ["flag", t.view.flag, <Flag key="f" size={15} aria-hidden />]);
  buttons.push(["delete", t.view.delete, <Trash2 key="d" size={15} aria-hidden />]);
  return (
    <span data-qm-row-actions="" className="absolute top-1.5 right-2 hidden gap-0.5 rounded-md border border-slate-200 bg-white p-0.5 shadow-sm group-hover:flex dark:border-slate-700 dark:bg-slate-900">
      {buttons.map(([action, label, icon]) => (
        <button
          key={action}
          type="button"
          tabIndex={-1}
          data-qm-row-action={action}
          aria-label={label}
          title={label}
          onClick={(e) => {
            e.stopPropagation();
            onAction(entry, action);
          }}
          className="inline-flex h-6 w-6 items-center justify-center rounded text-slate-700 hover:bg-slate-100 dark:text-slate-200 dark:hover:bg-slate-800"
        >
          {icon}
        </button>
      ))}
    </span>
  );
}

function RowIcons({
  pinned,
  importance,
  marks,
  flagged,
  attachment,
  t,
}: {
  pinned: boolean;
  importance: "high" | "low" | "normal";
  marks: { decrypted: boolean; verified: boolean };
  flagged: boolean;
  attachment: boolean;
  t: MailTexts;
}) {
  const icons: ReactNode[] = [];
  if (pinned) icons.push(<Pin key="pin" size={13} aria-label={t.row.pinned} className="text-slate-600 dark:text-slate-400" />);
  if (importance === "high") icons.push(<ArrowUp key="hi" size={13} aria-label={t.row.important} className="text-red-600 dark:text-red-400" />);
  if (importance === "low") icons.push(<ArrowDown key="lo" size={13} aria-hidden className="text-slate-500" />);
  if (marks.decrypted) icons.push(<Lock key="enc" size={13} aria-hidden className="text-emerald-700 dark:text-emerald-400" />);
  if (marks.verified) icons.push(<BadgeCheck key="sig" size={13} aria-hidden className="text-emerald-700 dark:text-emerald-400" />);
  if (flagged) icons.push(<Flag key="flag" size={13} aria-hidden className="fill-amber-500 text-amber-600" />);
  if (attachment) icons.push(<Paperclip key="att" size={13} aria-hidden className="text-slate-600 dark:text-slate-400" />);
  return icons.length > 0 ? <span className="flex shrink-0 items-center gap-1">{icons}</span> : null;
}


/** A row of the list; drawn again only when its own values change. */
export const ListRowView = memo(RowOfList);
