// One row of the message list: a date or pinned head, or a mail with its
// unread bar, avatar (a selection box on hover), person, count, time,
// subject, marks and preview.

import { ArrowDown, ArrowUp, BadgeCheck, Flag, Lock, Paperclip, Pin } from "lucide-react";
import { memo, type ReactNode } from "react";
import { Avatar } from "../../components/ui/avatar";
import { formatListDate, formatLongDate } from "../../lib/texts/format";
import { fillPlaceholders } from "../../lib/texts/texts";
import type { ListRow, MailEntry } from "./list-engine";
import { importanceOf, secureMarks, senderName } from "./reading";
import type { MailTexts } from "./texts";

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
  onClick: (entry: MailEntry, event: React.MouseEvent) => void;
  onToggle: (id: string) => void;
};

function RowOfList({ row, ...props }: RowProps & { row: ListRow }) {
  if (row.kind === "head") {
    return (
      <div data-qm-list-head={row.head} role="presentation" className="bg-white/95 px-4 pt-3 pb-1 text-[11px] font-semibold tracking-wider text-slate-600 uppercase dark:bg-slate-950/95 dark:text-slate-400">
        {props.t.heads[row.head]}
      </div>
    );
  }
  return <MailRow entry={row.entry} pinned={row.pinned} {...props} />;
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
  onClick,
  onToggle,
}: RowProps & { entry: MailEntry; pinned: boolean }) {
  const unread = !entry.keywords?.$seen;
  const flagged = !!entry.keywords?.$flagged;
  const address = sentLike ? entry.to?.[0] : entry.from?.[0];
  const name = address ? (senderName(address) ?? address.email) : t.unknown;
  const person = sentLike && address ? fillPlaceholders(t.row.toName, { name }) : name;
  const subject = entry.subject?.trim() || t.noSubject;
  const received = new Date(entry.receivedAt);
  const time = formatListDate(received);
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
      onClick={(e) => onClick(entry, e)}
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
          <time dateTime={entry.receivedAt} title={formatLongDate(received)} className={`shrink-0 text-xs tabular-nums ${unread ? "font-semibold text-blue-700 dark:text-blue-300" : "text-slate-600 dark:text-slate-400"}`}>
            {time}
          </time>
        </span>
        <span className="flex items-center gap-1.5">
          <span className={`min-w-0 flex-1 truncate text-[13px] ${unread ? "font-medium text-slate-900 dark:text-slate-100" : "text-slate-700 dark:text-slate-300"}`}>{subject}</span>
          <RowIcons pinned={pinned} importance={importance} marks={marks} flagged={flagged} attachment={!!entry.hasAttachment} t={t} />
        </span>
        {!compact && entry.preview ? <span className="block truncate text-xs text-slate-600 dark:text-slate-400">{entry.preview.trim()}</span> : null}
      </span>
    </div>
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
