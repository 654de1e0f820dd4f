import { describe, expect, it } from "vitest";
import { WorkspaceError } from "../../lib/api";
import {
  exportErrorText,
  exportJobLine,
  exportTarget,
  imapBody,
  IMPORT_SOURCES,
  importErrorText,
  importJobLine,
  isActive,
  partButtons,
  partPath,
  PlanError,
  readExports,
  readImports,
  sendPstFile,
  tileKeyTarget,
  tileTabStop,
  uploadPlan,
  type PstDeps,
} from "./transfer-logic";
import { TRANSFER_TEXTS } from "./texts";

const texts = TRANSFER_TEXTS.de;

const MiB = 1024 * 1024;
const source = (key: string) => IMPORT_SOURCES.find((s) => s.key === key)!;

describe("PST upload plan", () => {
  it("250 MiB in parts of 100 MiB: 100, 100 and 50 MiB at 33, 67 and 100 %", () => {
    const plan = uploadPlan({ id: "j1", parts: 3, partBytes: 100 * MiB }, 250 * MiB);
    expect(plan.slices.map((s) => [s.part, (s.end - s.start) / MiB, s.percent])).toEqual([[1, 100, 33], [2, 100, 67], [3, 50, 100]]);
    expect(plan.slices.map((s) => s.start / MiB)).toEqual([0, 100, 200]);
  });

  it("an exact fit has no short last slice", () => {
    expect(uploadPlan({ id: 4, parts: 2, partBytes: 5 }, 10).slices.map((s) => [s.start, s.end, s.percent])).toEqual([[0, 5, 50], [5, 10, 100]]);
  });

  it.each([
    ["parts that do not cover the file", { id: "j", parts: 2, partBytes: 100 }, 201],
    ["no id", { parts: 1, partBytes: 100 }, 10],
    ["no parts", { id: "j", parts: 0, partBytes: 100 }, 0],
    ["fractional part size", { id: "j", parts: 2, partBytes: 2.5 }, 5],
    ["part size as text", { id: "j", parts: 1, partBytes: "100" }, 10],
    ["no answer", null, 10],
  ])("%s is refused with the generic error", (_, answer, size) => {
    let refusal: unknown;
    try {
      uploadPlan(answer, size);
    } catch (error) {
      refusal = error;
    }
    expect(refusal).toBeInstanceOf(PlanError);
    expect(importErrorText(refusal, texts)).toBe("Der Vorgang ist fehlgeschlagen. Bitte versuchen Sie es erneut.");
  });

  it("names the job and the part in the upload path", () => {
    expect(partPath("a b", 3)).toBe("/api/files/part?importJob=a%20b&part=3");
  });
});

describe("PST upload", () => {
  /** A server planning parts of 10 bytes that answers the PUTs with `statuses` (then 200). */
  function server(statuses: number[] = []) {
    const calls: unknown[] = [];
    const deps: PstDeps = {
      workspace: async (op, data) => (calls.push([op, data]), op === "import.pst" ? { id: "p1", parts: Math.ceil((data.fileBytes as number) / 10), partBytes: 10 } : {}),
      put: async (path, bytes) => (calls.push([path, await bytes.text()]), { ok: (statuses.shift() ?? 200) === 200 }),
    };
    return { deps, calls };
  }
  const file = Object.assign(new Blob(["aaaaaaaaaabbbbbbbbbbccccc"]), { name: "alt.pst" });

  it.each([
    ["all slices taken", [], [33, 67, 100], [["import.pstDone", { id: "p1" }]]],
    ["the second slice refused", [200, 500], [33], []],
  ])("%s", async (_, statuses, progress, after) => {
    const s = server(statuses);
    const shown: number[] = [];
    const sent = sendPstFile(file, (p) => shown.push(p), s.deps);
    if (after.length) await sent;
    else await expect(sent).rejects.toThrow(PlanError);
    const puts = [
      ["/api/files/part?importJob=p1&part=1", "aaaaaaaaaa"],
      ["/api/files/part?importJob=p1&part=2", "bbbbbbbbbb"],
      ["/api/files/part?importJob=p1&part=3", "ccccc"],
    ].slice(0, after.length ? 3 : 2);
    expect(s.calls).toEqual([["import.pst", { fileName: "alt.pst", fileBytes: 25 }], ...puts, ...after]);
    expect(shown).toEqual(progress);
  });
});

describe("source tiles", () => {
  it("the chosen tile holds the one Tab stop, the first while none is chosen", () => {
    expect(tileTabStop(null)).toBe("microsoft");
    expect(tileTabStop("gmx")).toBe("gmx");
  });

  it.each([
    ["ArrowRight", "microsoft", "google"],
    ["ArrowDown", "google", "ionos"],
    ["ArrowLeft", "google", "microsoft"],
    ["ArrowUp", "ionos", "google"],
    ["ArrowRight", "file", "microsoft"],
    ["ArrowDown", "file", "microsoft"],
    ["ArrowLeft", "microsoft", "file"],
    ["ArrowUp", "microsoft", "file"],
    ["Tab", "gmx", null],
    ["Enter", "gmx", null],
    [" ", "gmx", null],
    ["Home", "gmx", null],
  ] as const)("%s from %s chooses %s", (key, from, to) => {
    expect(tileKeyTarget(key, from)).toBe(to);
  });
});

describe("IMAP import", () => {
  it.each([
    ["a named provider uses its host", "gmx", " x.example ", " anna@gmx.de ", "geheim", { host: "imap.gmx.net", port: 993, security: "tls", user: "anna@gmx.de", password: "geheim" }],
    ["other uses the typed host", "other", " mail.example.org ", "a", "p", { host: "mail.example.org", port: 993, security: "tls", user: "a", password: "p" }],
    ["other without host", "other", "  ", "a", "p", null],
    ["without password", "google", "", "a", "", null],
    ["without address", "ionos", "", "  ", "p", null],
  ])("%s", (_, key, host, user, password, expected) => {
    expect(imapBody(source(key), host, user, password)).toEqual(expected);
  });

  it("lists the sources in their order, each IMAP source but other with a host", () => {
    expect(IMPORT_SOURCES.map((s) => s.key)).toEqual(["microsoft", "google", "ionos", "strato", "gmx", "webde", "icloud", "other", "file"]);
    expect(IMPORT_SOURCES.filter((s) => s.kind === "imap" && s.key !== "other").every((s) => s.host !== "")).toBe(true);
    expect(IMPORT_SOURCES.filter((s) => s.appPassword).map((s) => s.key)).toEqual(["google", "icloud"]);
  });
});

describe("error texts", () => {
  it.each([
    ["imap_auth_failed", "Die Anmeldung beim bisherigen Anbieter ist fehlgeschlagen. Bitte prüfen Sie Adresse und Kennwort."],
    ["imap_connect", "Die Anmeldung beim bisherigen Anbieter ist fehlgeschlagen. Bitte prüfen Sie Adresse und Kennwort."],
    ["file_too_large", "Die Datei ist zu groß."],
    ["already_running", "Der Vorgang ist fehlgeschlagen. Bitte versuchen Sie es erneut."],
    ["boom", "Der Vorgang ist fehlgeschlagen. Bitte versuchen Sie es erneut."],
  ])("import %s", (code, expected) => {
    expect(importErrorText(new WorkspaceError(400, code), texts)).toBe(expected);
  });
  it("a non-workspace failure of the import is the generic one", () => {
    expect(importErrorText(new TypeError("x"), texts)).toBe("Der Vorgang ist fehlgeschlagen. Bitte versuchen Sie es erneut.");
  });
  it.each([
    ["already_running", "Es läuft schon ein Export."],
    ["imap_x", "Der Vorgang ist fehlgeschlagen. Bitte versuchen Sie es erneut."],
  ])("export %s", (code, expected) => {
    expect(exportErrorText(new WorkspaceError(409, code), texts)).toBe(expected);
  });
});

describe("jobs", () => {
  it.each([
    [{ id: "1", status: "uploading", fileName: "alt.pst", sourceMailbox: "a@x", imapHost: "h" }, "alt.pst · Wird hochgeladen"],
    [{ id: "1", status: "syncing", sourceMailbox: "a@x", imapHost: "h" }, "a@x · Läuft"],
    [{ id: "1", status: "cancelled", imapHost: "imap.gmx.net" }, "imap.gmx.net · Abgebrochen"],
    [{ id: "1", status: "completed", fileName: "b.pst" }, "b.pst · Fertig"],
    [{ id: "1", status: "queued", fileName: "b.pst" }, "b.pst · Wartet"],
    [{ id: "1", status: "failed", fileName: "b.pst" }, "b.pst · Fehlgeschlagen"],
  ])("import line %j", (job, expected) => {
    expect(importJobLine(readImports({ jobs: [job] }).jobs[0], texts)).toBe(expected);
  });

  it.each([
    ["queued", true], ["running", true], ["uploading", true], ["syncing", true], ["completed", false], ["failed", false], ["cancelled", false],
  ])("%s is active: %s", (status, expected) => expect(isActive(status)).toBe(expected));

  const date = (d: Date) => d.toISOString().slice(0, 10);
  it.each([
    [{ id: "e", format: "pst", created_at: "2026-03-04T10:00:00Z", status: "completed", parts: 1 }, "PST · 2026-03-04 · fertig", ["Herunterladen"]],
    [{ id: "e", format: "zip", created_at: "2026-03-04T10:00:00Z", status: "completed", parts: 3 }, "ZIP · 2026-03-04 · fertig", ["Teil 1", "Teil 2", "Teil 3"]],
    [{ id: "e", format: "pst", created_at: "2026-03-04T10:00:00Z", status: "running", parts: 2 }, "PST · 2026-03-04 · läuft", []],
    [{ id: "e", format: "pst", created_at: "2026-03-04T10:00:00Z", status: "cancelled", parts: 0 }, "PST · 2026-03-04 · fehlgeschlagen", []],
    [{ id: "e", format: "pst", created_at: "2026-03-04T10:00:00Z", status: "completed", parts: "2" }, "PST · 2026-03-04 · fertig", []],
  ])("export %j", (raw, line, buttons) => {
    const job = readExports({ jobs: [raw] })[0];
    expect(exportJobLine(job, date, texts)).toBe(line);
    expect(partButtons(job, texts).map((b) => b.label)).toEqual(buttons);
  });

  it.each([
    [{ url: "https://dl.example.org/e/1?sig=a" }, "https://dl.example.org/e/1?sig=a"],
    [{ url: "http://dl.example.org/e/1" }, null],
    [{ url: "/api/export/1" }, null],
    [{ url: "javascript:alert(1)" }, null],
    [{}, null],
  ])("export part address %j", (answer, expected) => {
    expect(exportTarget(answer)).toBe(expected);
  });
});
