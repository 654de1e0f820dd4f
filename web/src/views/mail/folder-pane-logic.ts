// The folder pane's logic without the DOM: shown folder names and a folder's menu.

import { folderName as shownFolderName, type FolderNode, type Mailbox } from "./mailboxes";
import type { MailTexts } from "./texts";

/** What a folder's menu offers. */
export type FolderOperation = "subfolder" | "rename" | "empty" | "delete" | "read" | "export";

/** A folder's name as shown: the role folders' names in the page language. */
export function folderName(box: Mailbox, t: MailTexts): string {
  return shownFolderName(box, t.folders);
}

/** The entries of a folder's menu, in the menu's order. */
export function folderOperations(node: FolderNode, t: MailTexts): { kind: FolderOperation; label: string }[] {
  const box = node.mailbox;
  const operations: { kind: FolderOperation; label: string }[] = [{ kind: "subfolder", label: t.newSubfolder }];
  if (!node.role) operations.push({ kind: "rename", label: t.renameFolder });
  if ((box.unreadEmails ?? 0) > 0) operations.push({ kind: "read", label: t.view.allRead });
  if ((node.role === "trash" || node.role === "junk") && (box.totalEmails ?? 0) > 0) operations.push({ kind: "empty", label: t.emptyFolder });
  if (!node.role) operations.push({ kind: "delete", label: t.deleteFolder });
  operations.push({ kind: "export", label: t.exportFolder });
  return operations;
}
