import { describe, expect, it } from "vitest";
import { NetworkError, type JmapCallTriple, type JmapResults } from "../../lib/api";
import { deliveryCheck, saveDraft, sendMail, type RunBatch } from "./compose-flow";
import type { SendBatchInput } from "./send-logic";

// A small JMAP server in memory: drafts get ids d1, d2, …; attachments come back with new blob ids.
function server(options: { refuseSubmission?: boolean; failAfterSend?: boolean } = {}) {
  const mails = new Map<string, Record<string, unknown>>([["old", { attachments: [] }]]);
  const batches: JmapCallTriple[][] = [];
  let n = 0;
  const run: RunBatch = async (calls) => {
    batches.push(calls);
    const results: JmapResults = new Map();
    for (const [name, args, id] of calls) {
      if (name === "Email/set" && args.create) {
        const email = (args.create as { draft: Record<string, unknown> }).draft;
        const newId = `d${++n}`;
        const attachments = ((email.attachments as Record<string, unknown>[]) ?? []).map((a) => ({ ...a, blobId: `S-${String(a.blobId)}` }));
        mails.set(newId, { ...email, attachments });
        results.set(id, { name, args: { created: { draft: { id: newId } } } });
      } else if (name === "Email/set" && args.destroy) {
        const destroyed = (args.destroy as string[]).filter((d) => mails.delete(d));
        results.set(id, { name, args: { destroyed } });
      } else if (name === "Email/get") {
        const list = (args.ids as string[]).filter((i) => mails.has(i)).map((i) => ({ id: i, ...mails.get(i) }));
        results.set(id, { name, args: { list } });
      } else if (name === "EmailSubmission/set") {
        if (options.failAfterSend) throw new NetworkError("Keine Antwort");
        results.set(id, { name, args: options.refuseSubmission ? { notCreated: { sub: { type: "forbiddenToSend" } } } : { created: { sub: { id: "sub1" } } } });
      } else if (name === "EmailSubmission/get") {
        results.set(id, { name, args: { list: [{ id: "sub1", deliveryStatus: { "x@firma.de": { delivered: "no", smtpReply: "550 5.7.133 nur intern" } } }] } });
      } else results.set(id, { name, args: {} });
    }
    return results;
  };
  return { run, mails, batches };
}

const email = { subject: "s", attachments: [{ blobId: "b1", name: "eins.pdf" }, { blobId: "b2", name: "zwei.pdf" }] };

describe("saving a draft", () => {
  it("creates the new draft, then reads its attachments and destroys the old one in one batch", async () => {
    const s = server();
    const saved = await saveDraft(s.run, email, "old");
    expect(saved).toEqual({ ok: true, draftId: "d1", blobMap: new Map([["b1", "S-b1"], ["b2", "S-b2"]]), previousGone: true });
    expect(s.batches.map((b) => b.map((c) => c[2]))).toEqual([["c"], ["g", "d"]]);
    expect(s.mails.has("old")).toBe(false);
  });
  it("gives the save error text when the draft is not created", async () => {
    const run: RunBatch = async () => new Map([["c", { name: "Email/set", args: { notCreated: { draft: { type: "invalidProperties" } } } }]]);
    expect(await saveDraft(run, email, null)).toEqual({ ok: false, text: "Der Entwurf konnte nicht gespeichert werden.", network: false });
  });
});

describe("sending", () => {
  const input: SendBatchInput = {
    email: { subject: "s" },
    identityId: "id1",
    identityEmail: "me@x.de",
    draftsId: "D",
    sentId: "S",
    recipients: [{ name: null, email: "a@x.de" }],
    hold: null,
  };
  it("sends and destroys the old draft", async () => {
    const s = server();
    expect(await sendMail(s.run, input, "old")).toEqual({ ok: true, emailId: "d1", submissionId: "sub1", marks: [], queued: false, previousGone: true });
  });
  it("destroys the draft it created when the submission is refused, and keeps the old one", async () => {
    const s = server({ refuseSubmission: true });
    const result = await sendMail(s.run, input, "old");
    expect(result).toEqual({ ok: false, text: "Die Mail konnte nicht gesendet werden. Bitte versuchen Sie es erneut." });
    expect([...s.mails.keys()]).toEqual(["old"]);
    expect(s.batches.at(-1)).toEqual([["Email/set", { destroy: ["d1"] }, "x"]]);
  });
  it.each([
    [false, "Senden nicht bestätigt. Bitte unter „Gesendet“ nachsehen, bevor Sie erneut senden."],
    [true, "Nicht gesendet. Die Mail bleibt offen."],
  ])("a lost answer with the browser offline %s says %j", async (offline, text) => {
    const s = server({ failAfterSend: true });
    expect(await sendMail(s.run, input, null, () => offline)).toEqual({ ok: false, text });
  });
  it("reads the delivery refusal", async () => {
    expect(await deliveryCheck(server().run, "sub1")).toBe("Nicht zugestellt an x@firma.de. Hier sind nur Absender aus derselben Firma zugelassen.");
    expect(await deliveryCheck(async () => Promise.reject(new Error("x")), "sub1")).toBeNull();
  });
});
