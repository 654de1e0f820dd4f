// The mail actions of the list and the reading pane: keywords shown at once
// and taken back on failure, moves that can be undone, archive, junk, delete,
// blocking a sender, unsubscribing and recalling.

import { useEffect, useRef } from "react";
import { appCommand } from "../../lib/commands";
import { ApiError, getForAnswer, jmapCall, jmapErrorText, putForAnswer, workspaceOp, type JmapCallTriple, type JmapResults } from "../../lib/api";
import {
  blockRules,
  cancelScheduledCalls,
  conversationKey,
  fromSender,
  ignoreRules,
  deleteEffect,
  destroyedText,
  destroyQuestion,
  expandedTargets,
  movedText,
  moveCalls,
  previousMailboxes,
  readText,
  quickPlan,
  ruleId,
  runChunks,
  scheduledCalls,
  scheduledSends,
  threadCalls,
  threadsToExpand,
  trashedText,
  undoMoveCalls,
  undoTargets,
  runMoves,
  type MailRule,
} from "./actions-logic";
import { writeChunks } from "./folder-ops";
import type { ListRequests, ListState, MailEntry } from "./list-engine";
import { archiveFolder, roleMailbox, type Mailbox } from "./mailboxes";
import { categoryKeyword, categoryToggleOn } from "./categories-logic";
import type { CategoryColour, QuickAction } from "../../lib/prefs";
import { fillPlaceholders } from "../../lib/texts/texts";
import { mailTexts, useMailTexts } from "./texts";

/** The texts of the actions in the page's language. */
const say = () => mailTexts().actionTexts;

/** How often the page asks whether the outbox still holds changes it hides. */
const OUTBOX_CHECK_MS = 10_000;

export type ActionNotice = { text: string; tone: "info" | "error"; action?: { label: string; run: () => void } };

type Confirm = (q: { title: string; text: string; action: string }) => Promise<boolean>;

export type ActionContext = {
  account: string | null;
  mailboxes: readonly Mailbox[];
  mailboxId: string | null;
  collapse: boolean;
  list: ListState;
  setList: (update: (list: ListState) => ListState) => void;
  setPending: (update: (ids: ReadonlySet<string>) => ReadonlySet<string>) => void;
  requests: ListRequests;
  openId: string | null;
  openMail: () => { id: string; mailboxIds?: Record<string, boolean> } | null;
  setOpenId: (id: string | null) => void;
  notice: (n: ActionNotice) => void;
  ask: Confirm;
  reload: () => void;
  folderName: (box: Mailbox) => string;
};

function withKeyword(keywords: Record<string, boolean> | undefined, word: string, on: boolean): Record<string, boolean> {
  const next = { ...(keywords ?? {}) };
  if (on) next[word] = true;
  else delete next[word];
  return next;
}

export function useMailActions(ctx: ActionContext) {
  const ref = useRef(ctx);
  ref.current = ctx;
  const creatingArchive = useRef<Promise<string> | null>(null);
  const catalog = useMailTexts();
  const texts = useRef(catalog);
  texts.current = catalog;
  const call = (calls: JmapCallTriple[]): Promise<JmapResults> => jmapCall(calls, ref.current.account);

  /** The chosen ids and, in a collapsed list, the rest of their threads in the current mailbox. */
  const expand = async (ids: string[]): Promise<{ ids: string[]; boxes: Map<string, Record<string, boolean>> }> => {
    const c = ref.current;
    const threads = threadsToExpand(c.collapse, ids, c.list.entries, c.list.threadCounts);
    if (threads.length === 0) return { ids, boxes: new Map() };
    const got = await call(threadCalls(threads));
    const list = got.get("g")?.args.list;
    return expandedTargets(ids, Array.isArray(list) ? list : [], c.mailboxId);
  };

  const showKeyword = (ids: readonly string[], word: string, on: boolean) => {
    const set = new Set(ids);
    ref.current.setList((l) => ({ ...l, entries: l.entries.map((e) => (set.has(e.id) ? { ...e, keywords: withKeyword(e.keywords, word, on) } : e)) }));
  };

  /** A keyword on or off: shown at once, written, taken back with the error on failure. */
  const setKeyword = async (chosen: string[], word: string, on: boolean, notify = true) => {
    const c = ref.current;
    const before = new Map(c.list.entries.filter((e) => chosen.includes(e.id)).map((e) => [e.id, !!e.keywords?.[word]]));
    showKeyword(chosen, word, on);
    try {
      const { ids } = word === "$seen" ? await expand(chosen) : { ids: chosen };
      if (ids.length > chosen.length) showKeyword(ids, word, on);
      const done = await runChunks(call, writeChunks(ids).map((chunk) => [["Email/set", { update: Object.fromEntries(chunk.map((id) => [id, { [`keywords/${word}`]: on || null }])) }, "s"]]));
      if (done.length === 0 && ids.length > 0) throw new ApiError(say().saveFailed);
      if (notify && word === "$seen") c.notice({ text: readText(chosen.length, on), tone: "info" });
      else if (notify && chosen.length > 1) c.notice({ text: fillPlaceholders(on ? say().flagged : say().unflagged, { n: chosen.length }), tone: "info" });
    } catch (error) {
      for (const [id, had] of before) showKeyword([id], word, had);
      c.notice({ text: error instanceof ApiError && error.message ? error.message : say().saveFailed, tone: "error" });
    }
    ref.current.reload();
  };

  /**
   * Several keywords on or off on the given mails alone (no thread
   * expansion): shown at once, written in chunks; mails the server did not
   * update get their keywords back and the error shows. True when all took it.
   */
  const setKeywords = async (ids: string[], patch: Readonly<Record<string, boolean>>): Promise<boolean> => {
    const c = ref.current;
    const words = Object.keys(patch);
    const before = new Map(c.list.entries.filter((e) => ids.includes(e.id)).map((e) => [e.id, Object.fromEntries(words.map((w) => [w, !!e.keywords?.[w]]))]));
    const show = (id: string, values: Readonly<Record<string, boolean>>) => {
      for (const [word, on] of Object.entries(values)) showKeyword([id], word, on);
    };
    ids.forEach((id) => show(id, patch));
    const update = Object.fromEntries(words.map((w) => [`keywords/${w}`, patch[w] || null]));
    const done = new Set(await runChunks(call, writeChunks(ids).map((chunk) => [["Email/set", { update: Object.fromEntries(chunk.map((id) => [id, update])) }, "s"]])).catch(() => [] as string[]));
    const missed = ids.filter((id) => !done.has(id));
    for (const id of missed) show(id, before.get(id) ?? Object.fromEntries(words.map((w) => [w, !patch[w]])));
    if (missed.length > 0) c.notice({ text: say().saveFailed, tone: "error" });
    ref.current.reload();
    return missed.length === 0;
  };

  /** A category on all the mails when any lacks it, else off all. */
  const toggleCategory = async (mails: readonly { id: string; keywords?: Record<string, boolean> }[], colour: CategoryColour): Promise<boolean> =>
    setKeywords(
      mails.map((m) => m.id),
      { [categoryKeyword(colour)]: categoryToggleOn(mails, colour) },
    );

  /** A quick action on one mail: its keywords, then a forward, else the archive, else "Erledigt". */
  const quick = async (mail: { id: string; mailboxIds?: Record<string, boolean> }, action: QuickAction, forward: (to: string) => void) => {
    const box = archiveFolder(ref.current.mailboxes);
    const plan = quickPlan(action.steps, !!box && !box.id.startsWith("__") && !!mail.mailboxIds?.[box.id]);
    if (plan.keywords.length > 0 && !(await setKeywords([mail.id], Object.fromEntries(plan.keywords.map((w) => [w, true]))))) return;
    if (typeof plan.then === "object") forward(plan.then.forward);
    else if (plan.then === "archive") await archive([mail.id]);
    else ref.current.notice({ text: say().quickDone, tone: "info" });
  };

  const archiveId = async (): Promise<string | null> => {
    const c = ref.current;
    const known = archiveFolder(c.mailboxes);
    if (known && !known.id.startsWith("__")) return known.id;
    creatingArchive.current ??= call([["Mailbox/set", { create: { a: { name: mailTexts().folders.archive, role: "archive" } } }, "a"]])
      .then((r) => {
        const created = (r.get("a")?.args.created as Record<string, { id?: unknown }> | undefined)?.a?.id;
        if (typeof created !== "string") throw new ApiError(jmapErrorText((r.get("a")?.args.notCreated as Record<string, { type?: unknown }> | undefined)?.a, say().moveFailed));
        return created;
      })
      .finally(() => (creatingArchive.current = null));
    try {
      return await creatingArchive.current;
    } catch (error) {
      c.notice({ text: error instanceof ApiError ? error.message : say().moveFailed, tone: "error" });
      return null;
    }
  };

  /** Moves mails (one Email/set per 200) with an undo that puts each back where it was. */
  const move = async (chosen: string[], target: string, how: { junk?: boolean; text?: (n: number) => string } = {}) => {
    const c = ref.current;
    const fresh = chosen.filter((id) => !pendingIds.current.has(id));
    if (fresh.length === 0) return;
    fresh.forEach((id) => pendingIds.current.add(id));
    c.setPending((p) => new Set([...p, ...fresh]));
    const end = c.requests.operation();
    const wasOpen = c.openId;
    if (wasOpen && fresh.includes(wasOpen)) {
      const rows = c.list.entries.filter((e) => !pendingIds.current.has(e.id) || e.id === wasOpen);
      const at = rows.findIndex((e) => e.id === wasOpen);
      const next = rows.slice(at + 1).find((e) => !pendingIds.current.has(e.id)) ?? rows.slice(0, at).reverse().find((e) => !pendingIds.current.has(e.id));
      c.setOpenId(next?.id ?? null);
    }
    try {
      const expanded = await expand(fresh);
      const previous = previousMailboxes(expanded.ids, expanded.boxes, c.list.entries, c.openMail(), c.mailboxId);
      const { placed, queued } = await runMoves(call, moveCalls(expanded.ids, target, !!how.junk));
      const done = [...placed.keys()];
      if (done.length === 0) throw new ApiError(say().moveFailed);
      // The server is away and the outbox keeps the move: until it is back,
      // lists come from what the device stored and still hold these mails.
      if (queued) done.forEach((id) => queuedAway.current.add(id));
      const gone = new Set(done);
      c.setList((l) => ({ ...l, entries: l.entries.filter((e: MailEntry) => !gone.has(e.id)), total: Math.max(0, l.total - done.length) }));
      const box = c.mailboxes.find((m) => m.id === target);
      const text = how.text ? how.text(done.length) : movedText(done.length, box ? c.folderName(box) : "");
      // The undo finds each mail under the id the move gave it, and counts
      // as done only for the mails the server put back.
      const back = undoTargets(previous, placed);
      c.notice({
        text,
        tone: "info",
        action: {
          label: say().undo,
          run: () => {
            void runMoves(call, undoMoveCalls(back, !!how.junk)).then(
              ({ placed: returned }) => {
                const undo = texts.current.undo;
                if (returned.size >= back.size) ref.current.notice({ text: say().undone, tone: "info" });
                else if (returned.size === 0) ref.current.notice({ text: undo.failed, tone: "error" });
                else ref.current.notice({ text: fillPlaceholders(undo.partly, { n: returned.size, total: back.size }), tone: "error" });
                ref.current.reload();
              },
              () => ref.current.notice({ text: texts.current.undo.failed, tone: "error" }),
            );
          },
        },
      });
    } catch (error) {
      if (wasOpen && fresh.includes(wasOpen)) c.setOpenId(wasOpen);
      c.notice({ text: error instanceof ApiError && error.message ? error.message : say().moveFailed, tone: "error" });
    } finally {
      fresh.forEach((id) => pendingIds.current.delete(id));
      c.setPending((p) => new Set([...p].filter((id) => !fresh.includes(id) || queuedAway.current.has(id))));
      end();
      ref.current.reload();
    }
  };
  const pendingIds = useRef(new Set<string>());
  // Mails whose move waits in the outbox: hidden from the list until the
  // outbox has sent everything (lists come from the device's store till then).
  const queuedAway = useRef(new Set<string>());
  useEffect(() => {
    const timer = setInterval(() => {
      if (queuedAway.current.size === 0) return;
      void appCommand("status").then((status) => {
        if (!Array.isArray(status?.outbox) || status.outbox.length > 0) return;
        const shown = new Set(queuedAway.current);
        queuedAway.current.clear();
        ref.current.setPending((p) => new Set([...p].filter((id) => !shown.has(id))));
        ref.current.reload();
      });
    }, OUTBOX_CHECK_MS);
    return () => clearInterval(timer);
  }, []);

  const archive = async (ids: string[]) => {
    const known = archiveFolder(ref.current.mailboxes);
    const target = await archiveId();
    if (!target) return;
    // An archive made just now is not among the listed mailboxes yet: the notice names it as the placeholder did.
    const made = known && known.id !== target ? known : null;
    await move(ids, target, made ? { text: (n) => movedText(n, ref.current.folderName(made)) } : {});
  };

  const junk = async (ids: string[]) => {
    const target = roleMailbox(ref.current.mailboxes, "junk")?.id;
    if (target) await move(ids, target, { junk: true, text: () => say().junk });
  };

  /** Sends that still wait on the server among `ids` (none when the server cannot tell). */
  const scheduledAmong = async (ids: string[]) => {
    const got = await jmapCall(scheduledCalls(), ref.current.account, ["sq", "sg"]).catch(() => null);
    const all = scheduledSends(got?.get("sg")?.args.list);
    return new Map([...all].filter(([id]) => ids.includes(id)));
  };

  const remove = async (ids: string[], mailboxIdsOf: (id: string) => string[]) => {
    const c = ref.current;
    const scheduled = await scheduledAmong(ids);
    const draftsId = roleMailbox(c.mailboxes, "drafts")?.id;
    if (scheduled.size > 0 && draftsId) {
      const { cancel, back } = cancelScheduledCalls(scheduled, draftsId);
      c.notice({
        text: `${say().scheduledTitle}. ${say().scheduledText}`,
        tone: "info",
        action: {
          label: say().dontSend,
          run: () => {
            void call([cancel])
              .then(() => call([back]))
              .then(
                () => ref.current.reload(),
                (error: unknown) => ref.current.notice({ text: error instanceof ApiError ? error.message : say().moveFailed, tone: "error" }),
              );
          },
        },
      });
      return;
    }
    const trash = roleMailbox(c.mailboxes, "trash")?.id;
    const boxes = ids.flatMap((id) => mailboxIdsOf(id));
    if (deleteEffect(trash, [c.mailboxId, ...boxes]) === "trash" && trash) {
      await move(ids, trash, { text: trashedText });
      return;
    }
    if (!(await c.ask({ title: say().destroyTitle, text: destroyQuestion(ids.length), action: say().delete }))) return;
    const end = c.requests.operation();
    c.setPending((p) => new Set([...p, ...ids]));
    try {
      const { ids: all } = await expand(ids);
      const done = await runChunks(call, writeChunks(all).map((chunk) => [["Email/set", { destroy: chunk }, "s"]]));
      if (done.length === 0) throw new ApiError(say().deleteFailed);
      const gone = new Set(done);
      c.setList((l) => ({ ...l, entries: l.entries.filter((e) => !gone.has(e.id)), total: Math.max(0, l.total - done.length) }));
      if (c.openId && gone.has(c.openId)) c.setOpenId(null);
      c.notice({ text: destroyedText(done.length), tone: "info" });
    } catch (error) {
      c.notice({ text: error instanceof ApiError && error.message ? error.message : say().deleteFailed, tone: "error" });
    } finally {
      c.setPending((p) => new Set([...p].filter((id) => !ids.includes(id))));
      end();
      ref.current.reload();
    }
  };

  /** Blocks a sender: one rule per address, then the mail goes to junk. */
  const block = async (mailId: string, address: string) => {
    const c = ref.current;
    if (!(await c.ask({ title: fillPlaceholders(say().blockTitle, { email: address }), text: say().blockText, action: say().block }))) return;
    const junkId = roleMailbox(c.mailboxes, "junk")?.id;
    const stored = await changeRules((rules) => {
      const next = blockRules(rules, address, junkId, ruleId());
      return next.added ? next.rules : null;
    }).catch(() => false);
    if (!stored) {
      c.notice({ text: say().blockFailed, tone: "error" });
      return;
    }
    if (junkId) await move([mailId], junkId, { junk: true, text: () => fillPlaceholders(say().blocked, { email: address }) });
    else c.notice({ text: fillPlaceholders(say().blocked, { email: address }), tone: "info" });
  };

  /** The rules of the mail settings, changed by `change` and stored; false when that failed. */
  const changeRules = async (change: (rules: MailRule[]) => MailRule[] | null): Promise<boolean> => {
    const got = await getForAnswer("/api/mail-settings");
    if (!got.ok) return false;
    const rules = (got.answer as { rules?: unknown } | null)?.rules;
    const next = change(Array.isArray(rules) ? (rules as MailRule[]) : []);
    return next === null || (await putForAnswer("/api/mail-settings", { rules: next })).ok;
  };

  /** Ignoring a conversation: new answers go to the trash, the mail goes there now. */
  const ignore = async (mail: { id: string; subject?: string | null; messageId?: string[] | null; references?: string[] | null }) => {
    const c = ref.current;
    const trash = roleMailbox(c.mailboxes, "trash")?.id;
    const key = conversationKey(mail);
    if (!trash || !key) return;
    if (!(await c.ask({ title: say().ignoreTitle, text: say().ignoreText, action: say().ignore }))) return;
    if (!(await changeRules((rules) => ignoreRules(rules, mail.subject, key, trash, ruleId())))) {
      c.notice({ text: say().failed, tone: "error" });
      return;
    }
    await move([mail.id], trash, { text: () => say().ignored });
  };

  /** Archiving all from one sender: the current mailbox's mails from that address. */
  const archiveAllFrom = async (address: string) => {
    const c = ref.current;
    if (!c.mailboxId) return;
    try {
      const got = await call([
        ["Email/query", { filter: { inMailbox: c.mailboxId, from: address }, limit: 500 }, "q"],
        ["Email/get", { "#ids": { resultOf: "q", name: "Email/query", path: "/ids" }, properties: ["id", "from"] }, "g"],
      ]);
      const list = got.get("g")?.args.list;
      const ids = fromSender(Array.isArray(list) ? list : [], address);
      if (ids.length > 0) await archive(ids);
    } catch (error) {
      c.notice({ text: error instanceof ApiError && error.message ? error.message : say().moveFailed, tone: "error" });
    }
  };

  const recall = async (emailId: string) => {
    const c = ref.current;
    if (!(await c.ask({ title: say().recallTitle, text: say().recallText, action: say().recall }))) return;
    try {
      const r = await workspaceOp<{ removed?: number; read?: number; outside?: number }>("recall", { emailId });
      c.notice({ text: fillPlaceholders(say().recalled, { removed: r.removed ?? 0, read: r.read ?? 0, outside: r.outside ?? 0 }), tone: "info" });
    } catch {
      c.notice({ text: say().recallFailed, tone: "error" });
    }
  };

  return { setKeyword, setKeywords, toggleCategory, quick, move, archive, junk, remove, block, recall, ignore, archiveAllFrom };
}

export type MailActionsApi = ReturnType<typeof useMailActions>;
