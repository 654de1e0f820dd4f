import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { composeSlot, contactsSlot, forgetDesktopShell, isDesktopShell, mailActionSlot } from "../lib/bridge";
import { appCommand } from "../lib/commands";
import { jmapCall, setOnline } from "../lib/api";
import { LOCAL } from "../lib/storage-keys";
import { movePage, STATE_WAIT, setUpLocalApi, until } from "../test/local-api";
import { DesktopBridge, notifyPromptDue } from "./DesktopBridge";
import { DesktopStatusBar } from "./DesktopStatusBar";

const api = setUpLocalApi();
let container: HTMLDivElement;
let root: Root | undefined;

beforeEach(() => {
  setOnline(true);
  localStorage.clear();
  movePage(`${api.origin}/mail`);
  container = document.createElement("div");
  document.body.append(container);
  composeSlot.take();
  contactsSlot.take();
  mailActionSlot.take();
});
afterEach(() => {
  act(() => root?.unmount());
  root = undefined;
  container.remove();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function mount(node: React.ReactNode) {
  root = createRoot(container);
  act(() => root!.render(node));
}

/** Queues events the way the native side does: the next "events" call takes them all. */
function queue(...events: unknown[]) {
  const waiting = [...events];
  api.on("POST /app/events", () => ({ json: waiting.splice(0) }));
}

const find = (selector: string) => document.querySelector(selector);

describe("appCommand", () => {
  it.each([
    [{ status: 200, json: { ok: true } }, { ok: true }],
    [{ status: 404, json: { error: "not_found" } }, null],
    [{ status: 200, text: "no json" }, null],
    ["drop" as const, null],
  ])("answers %j as %j", async (reply, answer) => {
    api.on("POST /app/status", reply);
    expect(await appCommand("status")).toEqual(answer);
  });

  it("posts JSON with the marker", async () => {
    api.on("POST /app/badge", { json: { ok: true } });
    await appCommand("badge", { count: 3 });
    const sent = api.calls("POST /app/badge")[0];
    expect(sent.headers["content-type"]).toBe("application/json");
    expect(sent.headers["x-quelmar-app"]).toBe("1");
    expect(JSON.parse(sent.body)).toEqual({ count: 3 });
  });

  it("asks for the shell once, but again after a failed ask", async () => {
    forgetDesktopShell();
    expect(await isDesktopShell()).toBe(false);
    api.on("POST /app/status", { json: { platform: "linux" } });
    expect(await isDesktopShell()).toBe(true);
    expect(await isDesktopShell()).toBe(true);
    expect(api.calls("POST /app/status")).toHaveLength(2);
  });
});

describe("event drain", () => {
  it("drains at mount and on every signal, and brings compose and contacts requests to their views", async () => {
    queue({ kind: "compose", to: ["anna@firma.de"], subject: "Hallo", attachments: [{ name: "a.txt", base64: "YQ==" }] });
    movePage(`${api.origin}/contacts`);
    const drafts: unknown[] = [];
    const onDraft = () => drafts.push(composeSlot.take());
    window.addEventListener("qm:app-draft", onDraft);
    mount(<DesktopBridge />);
    await vi.waitFor(() => expect(drafts).toHaveLength(1), STATE_WAIT);
    window.removeEventListener("qm:app-draft", onDraft);
    expect(window.location.pathname).toBe("/mail");
    expect(drafts[0]).toMatchObject({ to: ["anna@firma.de"], subject: "Hallo", files: [{ name: "a.txt", base64: "YQ==" }] });

    queue({ kind: "contacts", name: "k.vcf", text: "BEGIN:VCARD" });
    window.dispatchEvent(new Event("qm:app-events"));
    await vi.waitFor(() => expect(window.location.pathname).toBe("/contacts"), STATE_WAIT);
    expect(contactsSlot.take()).toEqual({ name: "k.vcf", text: "BEGIN:VCARD" });
    expect(contactsSlot.take()).toBeUndefined();
  });

  it("brings notification clicks to the mail view, and only the mail view for the sign-in notice", async () => {
    queue({ kind: "notification", id: "outbox-signin", action: "default" }, { kind: "notification", id: "M1", action: "reply" });
    movePage(`${api.origin}/calendar`);
    const taken: unknown[] = [];
    const onAction = () => taken.push(mailActionSlot.take());
    window.addEventListener("qm:app-mail-action", onAction);
    mount(<DesktopBridge />);
    await vi.waitFor(() => expect(taken).toHaveLength(1), STATE_WAIT);
    window.removeEventListener("qm:app-mail-action", onAction);
    expect(taken).toEqual([{ id: "M1", action: "reply" }]);
    expect(window.location.pathname).toBe("/mail");
  });

  it("brings a reminder's notification click to the calendar, not to a mail", async () => {
    queue({ kind: "notification", id: "reminder:E||1748851200000|15", action: "default" });
    movePage(`${api.origin}/mail`);
    mount(<DesktopBridge />);
    await vi.waitFor(() => expect(window.location.pathname).toBe("/calendar"), STATE_WAIT);
    expect(mailActionSlot.take()).toBeUndefined();
  });

  it("passes updates, server changes and keys pressed in a mail's frame on as page events and file errors as a toast", async () => {
    const seen: string[] = [];
    const onUpdate = (e: Event) => seen.push(`update ${(e as CustomEvent).detail}`);
    const onChanged = () => seen.push("changed");
    const onKey = (e: Event) => seen.push(`key ${JSON.stringify((e as CustomEvent).detail)}`);
    window.addEventListener("qm:app-update", onUpdate);
    window.addEventListener("qm:mail-changed", onChanged);
    window.addEventListener("qm:frame-key", onKey);
    queue(
      { kind: "update", version: "1.0.18" },
      { kind: "changed" },
      { kind: "key", key: "j", ctrlKey: false, shiftKey: true, altKey: false, metaKey: false },
      { kind: "file_error", reason: "too_large" },
    );
    mount(<DesktopBridge />);
    await vi.waitFor(() => expect(find("[data-qm-toast]")?.textContent).toBe("Die Datei ist zu groß."), STATE_WAIT);
    expect(seen).toEqual(["update 1.0.18", "changed", 'key {"key":"j","ctrlKey":false,"shiftKey":true,"altKey":false,"metaKey":false}']);
    window.removeEventListener("qm:app-update", onUpdate);
    window.removeEventListener("qm:mail-changed", onChanged);
    window.removeEventListener("qm:frame-key", onKey);
  });

  it.each([
    [{ kind: "download", ok: true, name: "Brief (2).eml", folder: "Downloads" }, "„Brief (2).eml“ liegt im Ordner Downloads."],
    [{ kind: "download", ok: false, name: "Brief.eml" }, "„Brief.eml“ ließ sich nicht speichern."],
  ])("tells how a download ended: %j", async (event, text) => {
    queue(event);
    mount(<DesktopBridge />);
    await vi.waitFor(() => expect(find("[data-qm-toast]")?.textContent).toBe(text), STATE_WAIT);
  });

  it("opens an .eml file in a window of its own, and falls back to the dialog", async () => {
    api.on("POST /api/upload", { json: { blobId: "B 1", type: "message/rfc822", size: 5 } });
    const open = vi.spyOn(window, "open").mockReturnValue({} as Window);
    queue({ kind: "message", name: "Brief.eml", message: { raw: btoa("Hallo") } });
    mount(<DesktopBridge />);
    await vi.waitFor(() => expect(open).toHaveBeenCalledTimes(1), STATE_WAIT);
    expect(open).toHaveBeenCalledWith("/window/datei?blob=B+1&name=Brief.eml", "_blank", "popup,width=960,height=780");
    const upload = api.calls("POST /api/upload")[0];
    expect(upload.body).toBe("Hallo");
    expect(upload.headers["content-type"]).toBe("message/rfc822");

    open.mockReturnValue(null); // a refused window
    queue({ kind: "message", name: "Zwei.eml", message: { subject: "Angebot", from: [{ name: "Anna", email: "anna@example.org" }], text: "Hallo", raw: btoa("x") } }, { kind: "calendar", name: "t.ics", text: "BEGIN:VCALENDAR" });
    api.on("POST /api/jmap", (seen) => {
      const [[name]] = JSON.parse(seen.body).calls as [string][];
      if (name === "CalendarEvent/parse") return { json: { methodResponses: [["CalendarEvent/parse", { parsed: { B: [{ uid: "u1", title: "Planung", start: "2026-07-01T00:00:00", showWithoutTime: true, duration: "P2D" }] } }, "p"]] } };
      return { json: { methodResponses: [] } };
    });
    window.dispatchEvent(new Event("qm:app-events"));
    await vi.waitFor(() => expect(find("[data-qm-opened-file]")?.textContent).toContain("Angebot"), STATE_WAIT);
    expect(find('[data-qm-file-fact="Von"]')?.textContent).toBe("Anna");
    expect(find("[data-qm-file-keep]")).not.toBeNull();
    const close = () => [...document.querySelectorAll("button")].find((b) => b.textContent === "Schließen")!.click();
    act(close);
    await vi.waitFor(() => expect(find("[data-qm-opened-calendar]")?.textContent).toContain("Planung"), STATE_WAIT);
    await vi.waitFor(() => expect(find("[data-qm-calendar-when]")?.textContent).toContain(" – "), STATE_WAIT);
    expect(api.calls("POST /api/upload").at(-1)?.headers["content-type"]).toBe("text/calendar");
    act(close);
    await vi.waitFor(() => expect(find("[data-qm-opened-calendar]")).toBeNull(), STATE_WAIT);
  });

  it("shows a .msg file in the dialog without the keep button, and says when a calendar file cannot be read", async () => {
    api.on("POST /api/upload", { json: { blobId: "B2", type: "text/calendar", size: 5 } });
    api.on("POST /api/jmap", { json: { methodResponses: [["CalendarEvent/parse", { parsed: {}, notParsable: ["B2"] }, "p"]] } });
    movePage(`${api.origin}/kontakte`);
    queue({ kind: "message", name: "Brief.msg", message: { subject: "", attachments: [{ name: "a.txt", type: "text/plain", size: 1, base64: "YQ==" }] } }, { kind: "calendar", name: "kaputt.ics", text: "x" });
    mount(<DesktopBridge />);
    await vi.waitFor(() => expect(find("[data-qm-opened-file]")?.textContent).toContain("(Kein Betreff)"), STATE_WAIT);
    expect(window.location.pathname).toBe("/mail");
    expect(find("[data-qm-file-keep]")).toBeNull();
    expect(find('[data-qm-file-attachment="a.txt"]')).not.toBeNull();
    act(() => [...document.querySelectorAll("button")].find((b) => b.textContent === "Schließen")!.click());
    await vi.waitFor(() => expect(find("[data-qm-calendar-when]")?.textContent).toBe("Die Datei lässt sich nicht lesen."), STATE_WAIT);
    expect((find("[data-qm-calendar-enter]") as HTMLButtonElement).disabled).toBe(true);
  });

  it("tells the native side its texts, the update channel and every unread count", async () => {
    api.on("POST /api/workspace", { json: { updateChannel: "early" } });
    mount(<DesktopBridge />);
    await until(() => expect(api.calls("POST /app/settings")).toHaveLength(1));
    expect(JSON.parse(api.calls("POST /app/settings")[0].body)).toEqual({ channel: "vorab" });
    expect(JSON.parse(api.calls("POST /app/outbox-notice")[0].body)).toEqual({
      title: "Anmeldung abgelaufen",
      body: "Wartende Mails gehen erst nach der Anmeldung hinaus.",
    });
    for (const detail of [3, 3, "x"]) window.dispatchEvent(new CustomEvent("qm:mail-unread", { detail }));
    await until(() => expect(api.calls("POST /app/badge")).toHaveLength(3));
    expect(api.calls("POST /app/badge").map((s) => JSON.parse(s.body).count)).toEqual([3, 3, 0]);
  });

  it("leaves the update channel alone when the policy is not answered", async () => {
    api.on("POST /api/workspace", { status: 503, json: { error: "offline" } });
    mount(<DesktopBridge />);
    await until(() => expect(api.calls("POST /api/workspace")).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 30));
    expect(api.calls("POST /app/settings")).toEqual([]);
  });
});

describe("notification prompt", () => {
  const week = 604_800_000;
  it.each([
    [null, true],
    ["", true],
    ["soon", true],
    [String(1e12 - week), false],
    [String(1e12 - week - 1), true],
    [String(1e12 + week + 1), true],
    [String(1e12 - 1000), false],
  ])("stored %j is due: %s", (stored, due) => {
    expect(notifyPromptDue(stored, 1e12)).toBe(due);
  });

  it("asks 600 ms after mount when the state is 'prompt', and remembers the answer", async () => {
    api.on("POST /app/notifications/state", { json: { state: "prompt" } });
    api.on("POST /app/notifications/ask", { json: { granted: true } });
    const done = vi.fn();
    window.addEventListener("qm:notify-prompt-done", done);
    mount(<DesktopBridge />);
    await vi.waitFor(() => expect(find("[data-qm-notify-prompt]")).not.toBeNull(), STATE_WAIT);
    const allow = [...document.querySelectorAll("button")].find((b) => b.textContent === "Benachrichtigen")!;
    act(() => allow.click());
    await until(() => expect(api.calls("POST /app/notifications/ask")).toHaveLength(1));
    expect(done).toHaveBeenCalledTimes(1);
    expect(Number(localStorage.getItem(LOCAL.notifyPrompt))).toBeGreaterThan(Date.now() - 5000);
    window.removeEventListener("qm:notify-prompt-done", done);
  });
});

describe("status bar", () => {
  const entries = [
    { id: "o1", subject: "", to: ["a@x.de", "b@x.de"], sending: true, error: null },
    { id: "o2", subject: "Angebot", to: ["c@x.de"], sending: false, error: "Zeitueberschreitung" },
    { id: "o3", subject: "Fertig", to: [], sending: false, error: null },
  ];

  it("is hidden while online with nothing waiting, and shows only the update part after an announcement", async () => {
    api.on("POST /app/status", { json: { online: true, outbox: [] } });
    mount(<DesktopStatusBar />);
    await until(() => expect(api.calls("POST /app/status")).toHaveLength(1));
    expect(find("[data-qm-status-bar]")).toBeNull();
    act(() => void window.dispatchEvent(new CustomEvent("qm:app-update", { detail: "1.0.18" })));
    expect(find("[data-qm-update]")!.textContent).toContain("Version 1.0.18 ist verfügbar.");
    expect(find("[data-qm-offline]")).toBeNull();
    expect(find("[data-qm-outbox]")).toBeNull();

    const install = [...document.querySelectorAll("button")].find((b) => b.textContent === "Jetzt aktualisieren")!;
    act(() => install.click());
    await vi.waitFor(() => expect(find("[data-qm-update]")!.textContent).toContain("Die Aktualisierung ist fehlgeschlagen."), STATE_WAIT);
  });

  it("shows offline state and waiting mail, and acts on the outbox", async () => {
    api.on("POST /app/status", { json: { online: false, outbox: entries } });
    mount(<DesktopStatusBar />);
    await vi.waitFor(() => expect(find("[data-qm-offline]")).not.toBeNull(), STATE_WAIT);
    expect(find("[data-qm-offline]")!.textContent).toContain("Keine Verbindung. Sie lesen die zuletzt geladenen Mails.");
    expect(find("[data-qm-outbox]")!.textContent).toBe("Ausgang (2)");

    act(() => (find("[data-qm-outbox]") as HTMLButtonElement).click());
    await vi.waitFor(() => expect(find("[data-qm-outbox-dialog]")).not.toBeNull(), STATE_WAIT);
    const first = find('[data-qm-outbox-entry="o1"]')!;
    expect(first.textContent).toContain("(Kein Betreff)");
    expect(first.textContent).toContain("a@x.de, b@x.de");
    const failed = find('[data-qm-outbox-entry="o2"]')!;
    expect(failed.textContent).toContain("Nicht gesendet: Zeitueberschreitung");
    const send = [...document.querySelectorAll("button")].find((b) => b.textContent === "Jetzt senden")!;
    expect(send.disabled).toBe(true);

    const polls = api.calls("POST /app/status").length;
    act(() => [...failed.querySelectorAll("button")].find((b) => b.textContent === "Erneut senden")!.click());
    await until(() => expect(api.calls("POST /app/outbox/retry")).toHaveLength(1));
    expect(JSON.parse(api.calls("POST /app/outbox/retry")[0].body)).toEqual({ id: "o2" });
    await until(() => expect(api.calls("POST /app/status").length).toBe(polls + 1));
    expect(first.querySelectorAll("button")).toHaveLength(1); // a sending entry can only be discarded
  });

  it("shows at once that the server is away when the page's calls are answered on the device", async () => {
    api.on("POST /app/status", { json: { online: true, outbox: [] } });
    mount(<DesktopStatusBar />);
    await until(() => expect(api.calls("POST /app/status")).toHaveLength(1));
    expect(find("[data-qm-status-bar]")).toBeNull();
    api.on("POST /api/jmap", { json: { methodResponses: [["Email/set", { accountId: "offline", updated: { m1: null } }, "s"]] } });
    await act(() => jmapCall([["Email/set", { update: { m1: { "mailboxIds/archiv": true } } }, "s"]]).then(() => undefined));
    await vi.waitFor(() => expect(find("[data-qm-offline]")).not.toBeNull(), STATE_WAIT);
    await until(() => expect(api.calls("POST /app/status")).toHaveLength(2));
    api.on("POST /api/jmap", { json: { methodResponses: [["Email/get", { accountId: "a", list: [] }, "g"]] } });
    await act(() => jmapCall([["Email/get", {}, "g"]]).then(() => undefined));
    await vi.waitFor(() => expect(find("[data-qm-status-bar]")).toBeNull(), STATE_WAIT);
    await until(() => expect(api.calls("POST /app/status")).toHaveLength(3));
  });

  it("polls every 10 s and keeps its state when a poll gets no answer", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    api.on("POST /app/status", { json: { online: false, outbox: [] } });
    mount(<DesktopStatusBar />);
    await until(() => expect(find("[data-qm-offline]")).not.toBeNull());
    api.on("POST /app/status", { status: 404, json: { error: "not_found" } });
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    await until(() => expect(api.calls("POST /app/status")).toHaveLength(2));
    await new Promise((r) => setImmediate(r));
    expect(find("[data-qm-offline]")).not.toBeNull();
  });
});
