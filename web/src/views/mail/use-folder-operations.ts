import { jmapCall, jmapErrorText, ApiError, fetchBlob, offerDownload, type JmapCallTriple } from "../../lib/api";
import type { useConfirm } from "../../components/ui/confirm";
import { fillPlaceholders, pluralText } from "../../lib/texts/texts";
import {
  allMailIds,
  deleteFolderQuestion,
  EXPORT_MAX_BYTES,
  EXPORT_MAX_MAILS,
  exportFileName,
  exportMails,
  folderDeleteEffect,
  folderSetCall,
  folderSetError,
  uniqueFileNames,
  writeAll,
  type FolderChange,
} from "./folder-ops";
import { folderName } from "./folder-pane-logic";
import { roleMailbox, type Mailbox } from "./mailboxes";
import type { MailTexts } from "./texts";
import type { ActionNotice } from "./use-mail-actions";

/** Emptying, deleting, marking read, exporting, creating and renaming a folder. */
export function useFolderOperations({
  t,
  account,
  mailboxes,
  mailboxId,
  setMailboxId,
  setNotice,
  ask,
  focusList,
  requests,
  setPending,
  setNaming,
  loadMailboxes,
  load,
}: {
  t: MailTexts;
  account: string | null;
  mailboxes: readonly Mailbox[];
  mailboxId: string | null;
  setMailboxId: (id: string | null) => void;
  setNotice: (notice: ActionNotice | null) => void;
  ask: ReturnType<typeof useConfirm>[0];
  focusList: () => void;
  requests: { operation: () => () => void };
  setPending: (ids: ReadonlySet<string>) => void;
  setNaming: (naming: null) => void;
  loadMailboxes: (choose: boolean) => Promise<void>;
  load: () => Promise<unknown>;
}) {
  // Folder operations: the ids in pages of 500, writes in chunks of 200, the list waits meanwhile.
  const folderOperation = async (box: Mailbox, kind: "empty" | "delete" | "read") => {
    const call = (calls: JmapCallTriple[]) => jmapCall(calls, account);
    const trashId = roleMailbox(mailboxes, "trash")?.id;
    if (kind === "delete" && mailboxes.some((m) => m.parentId === box.id)) {
      setNotice({ text: t.view.hasSubfolders, tone: "error" });
      return;
    }
    const ids = await allMailIds(call, box.id).catch(() => null);
    if (ids === null) {
      setNotice({ text: t.folderFailed, tone: "error" });
      return;
    }
    const count = pluralText(ids.length, t.pane.mails);
    let yes = true;
    if (kind === "empty") {
      yes = await ask({ title: fillPlaceholders(t.view.emptyTitle, { name: folderName(box, t) }), text: fillPlaceholders(t.destroyForGood, { count }), action: t.emptyFolder });
    } else if (kind === "delete") {
      const effect = folderDeleteEffect(trashId, box.id);
      const text = deleteFolderQuestion(box.name, ids.length, effect, { counted: count, question: t.view.folderDeleteQuestion, toTrash: t.toTrash, destroyForGood: t.destroyForGood });
      yes = await ask({ title: t.deleteFolder, text, action: t.deleteFolder });
    }
    focusList();
    if (!yes) return;
    const end = requests.operation();
    if (box.id === mailboxId) setPending(new Set(ids));
    try {
      if (kind === "read") {
        const unread = await allMailIds(call, box.id, { notKeyword: "$seen" });
        await writeAll(call, unread, { "keywords/$seen": true });
        setNotice({ text: fillPlaceholders(t.view.markedRead, { count: pluralText(unread.length, t.pane.mails) }), tone: "info" });
      } else if (kind === "empty") {
        const gone = await writeAll(call, ids, "destroy");
        setNotice({ text: fillPlaceholders(t.view.destroyed, { count: pluralText(gone.length, t.pane.mails) }), tone: "info" });
      } else {
        const effect = folderDeleteEffect(trashId, box.id);
        if (effect === "trash" && trashId) await writeAll(call, ids, { mailboxIds: { [trashId]: true } });
        await call([["Mailbox/set", { destroy: [box.id], onDestroyRemoveEmails: effect === "destroy" }, "d"]]);
        setNotice({ text: t.view.folderDeleted, tone: "info" });
        if (box.id === mailboxId) setMailboxId(roleMailbox(mailboxes, "inbox")?.id ?? null);
      }
    } catch (error) {
      setNotice({ text: error instanceof ApiError ? error.message : t.folderFailed, tone: "error" });
    } finally {
      end();
      setPending(new Set());
      void loadMailboxes(false);
      void load();
    }
  };

  // A folder's mails as one ZIP of .eml files, put together in the page and
  // handed to the download folder under the folder's name.
  const exportFolder = async (box: Mailbox) => {
    const call = (calls: JmapCallTriple[]) => jmapCall(calls, account);
    try {
      const ids = await allMailIds(call, box.id);
      if (ids.length === 0) {
        setNotice({ text: t.exportNothing, tone: "info" });
        return;
      }
      if (ids.length > EXPORT_MAX_MAILS) {
        setNotice({ text: fillPlaceholders(t.exportTooMany, { n: String(EXPORT_MAX_MAILS) }), tone: "error" });
        return;
      }
      setNotice({ text: fillPlaceholders(t.exportGathering, { n: String(ids.length) }), tone: "info" });
      const mails = await exportMails(call, ids);
      if (mails.reduce((sum, mail) => sum + mail.size, 0) > EXPORT_MAX_BYTES) {
        setNotice({ text: t.exportTooBig, tone: "error" });
        return;
      }
      const names = uniqueFileNames(mails.map((mail) => exportFileName(mail.subject, mail.id)));
      const now = new Date();
      const files = [];
      for (const [i, mail] of mails.entries()) {
        const response = await fetchBlob(mail.blobId, names[i], "message/rfc822", { accountId: account });
        if (!response) throw new Error("blob");
        files.push({ name: names[i], data: new Uint8Array(await response.arrayBuffer()), date: now });
      }
      const { writeZip } = await import("../../mail-html/zip");
      offerDownload(new Blob([writeZip(files)], { type: "application/zip" }), `${folderName(box, t)}.zip`);
      setNotice(null);
    } catch (error) {
      setNotice({ text: error instanceof ApiError ? error.message : t.folderFailed, tone: "error" });
    }
  };

  // A new folder or a new name: one write, a notice, the tree read again.
  const saveFolder = async (change: FolderChange) => {
    setNaming(null);
    focusList();
    const request = folderSetCall(change);
    if (!request) return;
    const done = change.kind === "create" ? t.folderCreated : t.folderRenamed;
    try {
      const error = folderSetError((await jmapCall([request], account)).get("s")?.args, change);
      setNotice(error ? { text: jmapErrorText(error, t.folderSetFailed), tone: "error" } : { text: done, tone: "info" });
    } catch (error) {
      setNotice({ text: jmapErrorText({ type: error instanceof ApiError ? error.type : undefined }, t.folderSetFailed), tone: "error" });
    } finally {
      void loadMailboxes(false);
    }
  };

  return { folderOperation, exportFolder, saveFolder };
}
