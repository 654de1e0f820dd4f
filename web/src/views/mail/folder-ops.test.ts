import { describe, expect, it } from "vitest";
import type { JmapCallTriple, JmapResults } from "../../lib/api";
import { allMailIds, deleteFolderQuestion, exportFileName, exportMails, folderDeleteEffect, folderSetCall, folderSetError, uniqueFileNames, writeAll, writeChunks, type FolderChange } from "./folder-ops";
import { MAIL_TEXTS } from "./texts";

// A server of `count` mail ids that records every batch.
function server(count: number, cap = Infinity) {
  const batches: JmapCallTriple[][] = [];
  const ids = Array.from({ length: count }, (_, i) => `m${i}`);
  const call = async (calls: JmapCallTriple[]): Promise<JmapResults> => {
    batches.push(calls);
    const [name, args, id] = calls[0];
    if (name === "Email/query") {
      const position = args.position as number;
      // A server that caps a page below the asked limit says so (RFC 8620).
      const limit = Math.min(args.limit as number, cap);
      const answer = { ids: ids.slice(position, position + limit), ...(limit < (args.limit as number) ? { limit } : {}) };
      return new Map([[id, { name, args: answer }]]);
    }
    const destroyed = (args.destroy as string[] | undefined) ?? [];
    const updated = Object.fromEntries(Object.keys((args.update as object | undefined) ?? {}).map((k) => [k, null]));
    return new Map([[id, { name, args: { destroyed, updated } }]]);
  };
  return { call, batches };
}

describe("folder operations", () => {
  it.each([
    [0, [0]],
    [499, [0]],
    [500, [0, 500]],
    [1_201, [0, 500, 1_000]],
  ])("collects %d ids in pages of 500 at %j", async (count, positions) => {
    const { call, batches } = server(count);
    expect(await allMailIds(call, "box")).toHaveLength(count);
    expect(batches.map((b) => b[0][1].position)).toEqual(positions);
    expect(batches.every((b) => b[0][1].limit === 500 && (b[0][1].filter as { inMailbox: string }).inMailbox === "box")).toBe(true);
  });

  it("pages on from the ids reached when the server caps its pages at 50", async () => {
    const { call, batches } = server(120, 50);
    expect(await allMailIds(call, "box", { notKeyword: "$seen" })).toEqual(Array.from({ length: 120 }, (_, i) => `m${i}`));
    expect(batches.map((b) => b[0][1].position)).toEqual([0, 50, 100]);
    expect(batches.every((b) => (b[0][1].filter as Record<string, unknown>).notKeyword === "$seen")).toBe(true);
  });

  it("writes in chunks of 200 and gives the ids the server took", async () => {
    const { call, batches } = server(0);
    const ids = Array.from({ length: 450 }, (_, i) => `m${i}`);
    expect(await writeAll(call, ids, "destroy")).toEqual(ids);
    expect(batches.map((b) => (b[0][1].destroy as string[]).length)).toEqual([200, 200, 50]);
    expect(await writeAll(call, ids.slice(0, 3), { "keywords/$seen": true })).toEqual(ids.slice(0, 3));
    expect(writeChunks([1, 2, 3], 2)).toEqual([[1, 2], [3]]);
  });

  it.each([
    ["trash", "box", "trash"],
    [undefined, "box", "destroy"],
    ["trash", "trash", "destroy"],
  ] as const)("with trash %s, deleting %s moves the mails to %s", (trash, folder, effect) => {
    expect(folderDeleteEffect(trash, folder)).toBe(effect);
  });
});

it.each([
  ["trash", 3, "Der Ordner „Projekte“ wird gelöscht, 3 Mails kommen in den Papierkorb."],
  ["destroy", 3, "Der Ordner „Projekte“ wird gelöscht, 3 Mails werden endgültig gelöscht und lassen sich nicht wiederherstellen."],
  ["destroy", 0, "Der Ordner „Projekte“ wird gelöscht."],
] as const)("deleting a folder whose mails go to %s (%d mails) asks %j", (effect, count, question) => {
  const t = MAIL_TEXTS.de;
  expect(deleteFolderQuestion("Projekte", count, effect, { counted: `${count} Mails`, question: t.view.folderDeleteQuestion, toTrash: t.toTrash, destroyForGood: t.destroyForGood })).toBe(question);
});

describe("creating and renaming folders", () => {
  const create = (name: string, parentId: string | null = null): FolderChange => ({ kind: "create", name, parentId });
  const rename = (name: string, before = "Alt"): FolderChange => ({ kind: "rename", id: "mb7", name, before });

  it.each<[string, FolderChange, JmapCallTriple | null]>([
    ["a top-level folder", create(" Reisen "), ["Mailbox/set", { create: { f: { name: "Reisen", parentId: null } } }, "s"]],
    ["a subfolder", create("2026", "mb7"), ["Mailbox/set", { create: { f: { name: "2026", parentId: "mb7" } } }, "s"]],
    ["no folder without a name", create("   "), null],
    ["a new name", rename("Neu "), ["Mailbox/set", { update: { mb7: { name: "Neu" } } }, "s"]],
    ["no write for the same name", rename(" Alt "), null],
    ["no write for an empty name", rename(""), null],
  ])("writes %s", (_, change, call) => {
    expect(folderSetCall(change)).toEqual(call);
  });

  it.each<[string, FolderChange, Record<string, unknown> | undefined, { type?: unknown } | null]>([
    ["a created folder", create("A"), { created: { f: { id: "mb9" } } }, null],
    ["a renamed folder", rename("B"), { updated: { mb7: null } }, null],
    ["a refused creation", create("A"), { notCreated: { f: { type: "overQuota" } } }, { type: "overQuota" }],
    ["a refused rename", rename("B"), { notUpdated: { mb7: { type: "invalidProperties" } } }, { type: "invalidProperties" }],
    ["another folder renamed", rename("B"), { updated: { mb8: null } }, {}],
    ["an answer naming nothing", create("A"), {}, {}],
    ["no answer", create("A"), undefined, {}],
  ])("reads %s", (_, change, args, error) => {
    expect(folderSetError(args, change)).toEqual(error);
  });
});

describe("folder export", () => {
  it.each([
    ["Rechnung März", "m1", "Rechnung März.eml"],
    [null, "m1", "m1.eml"],
    ["", "m2", "m2.eml"],
    ['a\\b/c:d*e?f"g<h>i|j', "m1", "a_b_c_d_e_f_g_h_i_j.eml"],
    ["Zeile\neins\u0085", "m1", "Zeile_eins_.eml"],
    ["x".repeat(100), "m1", `${"x".repeat(80)}.eml`],
    ["😀".repeat(90), "m1", `${"😀".repeat(80)}.eml`],
  ])("names the mail with subject %j as %j", (subject, id, name) => {
    expect(exportFileName(subject, id)).toBe(name);
  });

  it("makes repeated names unique before the extension", () => {
    expect(uniqueFileNames(["a.eml", "a.eml", "b.eml", "a.eml", "a (2).eml"])).toEqual(["a.eml", "a (2).eml", "b.eml", "a (3).eml", "a (2) (2).eml"]);
  });

  it("asks in chunks of 200 and keeps the order of the ids", async () => {
    const batches: JmapCallTriple[][] = [];
    const call = async (calls: JmapCallTriple[]): Promise<JmapResults> => {
      batches.push(calls);
      const [name, args, id] = calls[0];
      // The server answers in its own order and forgets one mail.
      const list = [...(args.ids as string[])].reverse().filter((m) => m !== "m3").map((m) => ({ id: m, blobId: `b-${m}`, subject: m === "m1" ? null : `S ${m}`, size: 10 }));
      return new Map([[id, { name, args: { list } }]]);
    };
    const ids = Array.from({ length: 450 }, (_, i) => `m${i}`);
    const mails = await exportMails(call, ids);
    expect(batches.map((b) => (b[0][1].ids as string[]).length)).toEqual([200, 200, 50]);
    expect(batches[0][0][1].properties).toEqual(["id", "blobId", "subject", "size"]);
    expect(mails.length).toBe(449);
    expect(mails.slice(0, 3)).toEqual([
      { id: "m0", blobId: "b-m0", subject: "S m0", size: 10 },
      { id: "m1", blobId: "b-m1", subject: null, size: 10 },
      { id: "m2", blobId: "b-m2", subject: "S m2", size: 10 },
    ]);
  });
});
