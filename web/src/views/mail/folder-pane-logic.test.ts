import { expect, it } from "vitest";
import { folderName, folderOperations } from "./folder-pane-logic";
import type { FolderNode, Mailbox } from "./mailboxes";
import { MAIL_TEXTS } from "./texts";

const t = MAIL_TEXTS.de;

function node(role: FolderNode["role"], unreadEmails: number, totalEmails: number): FolderNode {
  return { mailbox: { id: "b", name: "Projekte", role, unreadEmails, totalEmails } as Mailbox, role, depth: 0, children: [] };
}

it.each<[string, FolderNode, string[]]>([
  ["a read own folder can be renamed and deleted", node(undefined, 0, 4), ["subfolder", "rename", "delete", "export"]],
  ["a folder with unread mails can be marked read", node(undefined, 2, 4), ["subfolder", "rename", "read", "delete", "export"]],
  ["the inbox keeps its name and stays", node("inbox", 0, 9), ["subfolder", "export"]],
  ["a full trash can be emptied", node("trash", 0, 3), ["subfolder", "empty", "export"]],
  ["an empty junk folder has nothing to empty", node("junk", 0, 0), ["subfolder", "export"]],
  ["unread junk: read, then empty", node("junk", 1, 1), ["subfolder", "read", "empty", "export"]],
])("%s", (_, folder, kinds) => {
  const operations = folderOperations(folder, t);
  expect(operations.map((o) => o.kind)).toEqual(kinds);
  expect(operations.every((o) => o.label.length > 0)).toBe(true);
});

it.each<[string, Pick<Mailbox, "name" | "role">, "de" | "en", string]>([
  ["a role folder is named in the page language", { name: "INBOX", role: "inbox" }, "en", MAIL_TEXTS.en.folders.inbox],
  ["a role folder in German", { name: "Sent Items", role: "sent" }, "de", MAIL_TEXTS.de.folders.sent],
  ["an own folder keeps the name it was given", { name: "Projekte", role: null }, "en", "Projekte"],
])("%s", (_, box, language, shown) => {
  expect(folderName(box as Mailbox, MAIL_TEXTS[language])).toBe(shown);
});
