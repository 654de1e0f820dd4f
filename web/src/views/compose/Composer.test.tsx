import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { forgetAddressSuggestions } from "../../lib/address-suggestions";
import { movePage, setUpLocalApi, until } from "../../test/local-api";
import { Composer, type HeldSend } from "./Composer";
import { emptyRequest } from "./compose-request";

const api = setUpLocalApi();
afterEach(() => {
  cleanup();
  forgetAddressSuggestions();
});

type Call = [string, Record<string, unknown>, string];

function jmapServer(refuse = false, delivery: Record<string, unknown> = {}) {
  api.on("POST /api/jmap", (seen) => {
    const calls = (JSON.parse(seen.body) as { calls: Call[] }).calls;
    const responses = calls.map(([name, args, id]) => {
      if (name === "EmailSubmission/get") return [name, { list: [{ id: "S9", deliveryStatus: delivery }] }, id];
      if (name === "EmailSubmission/set" && args.update) return [name, { updated: { S9: null } }, id];
      if (name === "Email/set" && args.update) return [name, { updated: Object.fromEntries(Object.keys(args.update as object).map((k) => [k, null])) }, id];
      if (name === "Email/set" && args.create) return [name, { created: { draft: { id: "E9" } } }, id];
      if (name === "EmailSubmission/set") return [name, refuse ? { notCreated: { sub: { type: "forbiddenToSend" } } } : { created: { sub: { id: "S9" } } }, id];
      if (name === "Email/set" && args.destroy) return [name, { destroyed: args.destroy }, id];
      return [name, name.endsWith("/query") ? { ids: [] } : { list: [] }, id];
    });
    return { json: { methodResponses: responses } };
  });
  api.on("GET /api/directory", { json: { people: [] } });
}

function mount(onSent = vi.fn()) {
  movePage(`${api.origin}/window/compose/neu`);
  render(<Composer identity={{ id: "id1", email: "me@x.de", name: "Mia" }} draftsId="D" sentId="S" onClose={() => undefined} onSent={onSent} />);
  return onSent;
}

function sendCalls(): Call[][] {
  return api.calls("POST /api/jmap").map((s) => (JSON.parse(s.body) as { calls: Call[] }).calls).filter((c) => c.some(([n]) => n === "EmailSubmission/set"));
}

it("is a dialog named after the subject and refuses to send without a recipient", async () => {
  jmapServer();
  mount();
  expect(screen.getByRole("dialog", { name: "Neue Mail" })).toBeTruthy();
  fireEvent.change(screen.getByRole("textbox", { name: "Betreff" }), { target: { value: "Plan" } });
  expect(screen.getByRole("dialog", { name: "Plan" })).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: "Senden" }));
  expect((await screen.findByRole("alert")).textContent).toBe("Bitte mindestens einen Empfänger angeben.");
});

it("turns typed text into chips and sends one batch after the empty-subject question", async () => {
  jmapServer();
  const onSent = mount();
  const to = screen.getByRole("textbox", { name: "An" });
  fireEvent.change(to, { target: { value: "Anna Berg <anna@x.de>; kein-name" } });
  fireEvent.blur(to);
  expect(document.querySelector('[data-qm-chip="anna@x.de"]')).not.toBeNull();
  await screen.findByRole("textbox", { name: "Nachricht" });
  fireEvent.click(screen.getByRole("button", { name: "Senden" }));
  const question = await screen.findByRole("alertdialog", { name: "Ohne Betreff senden" });
  fireEvent.click(within(question).getByRole("button", { name: "Senden" }));
  await until(() => expect(onSent).toHaveBeenCalledWith("Mail gesendet", "info"));
  const [batch] = sendCalls();
  expect(batch.map(([name, , id]) => `${name} ${id}`)).toEqual(["Email/set c", "EmailSubmission/set s"]);
  const email = (batch[0][1].create as { draft: Record<string, unknown> }).draft;
  expect(email.to).toEqual([{ name: "Anna Berg", email: "anna@x.de" }]);
  expect(email.subject).toBe("");
});

it("destroys its own draft when the server refuses the submission and stays open with the error", async () => {
  jmapServer(true);
  const onSent = mount();
  const to = screen.getByRole("textbox", { name: "An" });
  fireEvent.change(to, { target: { value: "anna@x.de" } });
  fireEvent.blur(to);
  fireEvent.change(screen.getByRole("textbox", { name: "Betreff" }), { target: { value: "Plan" } });
  await screen.findByRole("textbox", { name: "Nachricht" });
  fireEvent.click(screen.getByRole("button", { name: "Senden" }));
  expect((await screen.findByRole("alert")).textContent).toBe("Die Mail konnte nicht gesendet werden. Bitte versuchen Sie es erneut.");
  await until(() => expect(api.calls("POST /api/jmap").some((s) => s.body.includes('"destroy":["E9"]'))).toBe(true));
  expect(onSent).not.toHaveBeenCalled();
});

function fillAndSend(address = "anna@x.de") {
  const to = screen.getByRole("textbox", { name: "An" });
  fireEvent.change(to, { target: { value: address } });
  fireEvent.blur(to);
  fireEvent.change(screen.getByRole("textbox", { name: "Betreff" }), { target: { value: "Plan" } });
  fireEvent.click(screen.getByRole("button", { name: "Senden" }));
}

it("shows the refusal of a recipient found by the delivery check", async () => {
  jmapServer(false, { "chef@fremd.de": { delivered: "no", smtpReply: "550 5.7.133 not allowed" }, "anna@x.de": { delivered: "yes", smtpReply: "250 OK" } });
  const onSent = mount();
  await screen.findByRole("textbox", { name: "Nachricht" });
  fillAndSend("chef@fremd.de");
  await until(() => expect(onSent).toHaveBeenCalledWith("Nicht zugestellt an chef@fremd.de. Hier sind nur Absender aus derselben Firma zugelassen.", "error"));
});

it.each([
  [300, true],
  [0, false],
])("holds a send for undo: server limit %d, held on the server %s", async (limit, server) => {
  jmapServer();
  api.on("GET /api/session/delayed-send", { json: { maxDelayedSend: limit } });
  const held: HeldSend[] = [];
  movePage(`${api.origin}/window/compose/neu`);
  render(<Composer identity={{ id: "id1", email: "me@x.de", name: "Mia" }} draftsId="D" sentId="S" accountId={`acc-${limit}`} onClose={() => undefined} onSent={() => undefined} onHold={(h) => held.push(h)} />);
  await screen.findByRole("textbox", { name: "Nachricht" });
  fillAndSend();
  await until(() => expect(held).toHaveLength(1));
  expect(held[0].server).toBe(server);
  const submissions = sendCalls();
  if (server) {
    const envelope = (submissions[0][1][1].create as { sub: { envelope: { mailFrom: { parameters: unknown } } } }).sub.envelope;
    expect(envelope.mailFrom.parameters).toEqual({ HOLDFOR: "5" });
    expect(await held[0].undo()).toEqual({ show: true });
    expect(api.calls("POST /api/jmap").some((s) => s.body.includes('"undoStatus":"canceled"'))).toBe(true);
  } else {
    // Held in the page: only the draft was saved; nothing was submitted before zero.
    expect(submissions).toHaveLength(0);
    expect(await held[0].commit()).toEqual({ ok: true });
    expect(sendCalls()).toHaveLength(1);
  }
});

it("shows the body at once and puts a quote made later into the saved draft", async () => {
  jmapServer();
  let finish: (q: { html: string; text: string }) => void = () => undefined;
  const quote = new Promise<{ html: string; text: string }>((resolve) => (finish = resolve));
  movePage(`${api.origin}/window/compose/neu`);
  render(
    <Composer
      identity={{ id: "id1", email: "me@x.de", name: "Mia" }}
      draftsId="D"
      sentId="S"
      request={{ ...emptyRequest(), subject: "Re: Plan", quoteLater: () => quote }}
      onClose={() => undefined}
      onSent={() => undefined}
    />,
  );
  await screen.findByRole("textbox", { name: "Nachricht" });
  fireEvent.click(screen.getByRole("button", { name: "Entwurf speichern" }));
  await new Promise((r) => setTimeout(r, 100));
  expect(api.calls("POST /api/jmap").some((s) => s.body.includes("Email/set"))).toBe(false);
  finish({ html: '<div data-qm-quote="1">Zitiert</div>', text: "Zitiert" });
  await until(() => expect(api.calls("POST /api/jmap").some((s) => s.body.includes("Zitiert"))).toBe(true));
});

it("offers the own signatures in the composer of another provider's mailbox and places the chosen one", async () => {
  jmapServer();
  localStorage.setItem(
    "vek.signatures:me@x.de",
    JSON.stringify({ v: 1, items: [{ id: "sig-aaaa-1", name: "Kurz", html: "<p>Mia</p>", updatedAt: "" }], defaultNew: null, defaultReply: null }),
  );
  movePage(`${api.origin}/window/compose/neu`);
  render(<Composer identity={{ id: "id1", email: "me@x.de", name: "Mia" }} draftsId="D" sentId="S" accountId="ext:1" onClose={() => undefined} onSent={() => undefined} />);
  const body = await screen.findByRole("textbox", { name: "Nachricht" });
  fireEvent.click(screen.getByRole("button", { name: "Signatur" }));
  fireEvent.click(within(screen.getByRole("menu", { name: "Signatur" })).getByRole("menuitemradio", { name: "Kurz" }));
  await until(() => expect(body.querySelector('[data-qm-own-signature="sig-aaaa-1"]')?.textContent).toBe("Mia"));
  fireEvent.click(screen.getByRole("button", { name: "Signatur" }));
  fireEvent.click(within(screen.getByRole("menu", { name: "Signatur" })).getByRole("menuitem", { name: "Keine" }));
  await until(() => expect(body.querySelector("[data-qm-own-signature]")).toBeNull());
  localStorage.clear();
});

it("adds people from the address book to a field and mentions one in the body and in To", async () => {
  jmapServer();
  api.on("GET /api/directory", { json: { people: [{ email: "bernd@y.de", name: "Bernd Alt" }, { email: "cora@y.de", name: "Cora" }] } });
  mount();
  const body = await screen.findByRole("textbox", { name: "Nachricht" });
  fireEvent.click(screen.getByRole("button", { name: "Cc" }));
  const book = await screen.findByRole("dialog", { name: "Adressbuch: Cc" });
  await until(() => expect(within(book).getAllByRole("checkbox")).toHaveLength(2));
  fireEvent.click(within(book).getByRole("checkbox", { name: "Cora <cora@y.de>" }));
  fireEvent.click(within(book).getByRole("button", { name: "1 hinzufügen" }));
  await until(() => expect(document.querySelector('[data-qm-chip="cora@y.de"]')).not.toBeNull());

  fireEvent.click(screen.getByRole("button", { name: "Person erwähnen" }));
  const mention = await screen.findByRole("dialog", { name: "Person erwähnen" });
  fireEvent.click(within(mention).getByRole("checkbox", { name: "Bernd Alt <bernd@y.de>" }));
  fireEvent.click(within(mention).getByRole("checkbox", { name: "Cora <cora@y.de>" }));
  fireEvent.click(within(mention).getByRole("button", { name: "2 hinzufügen" }));
  await until(() => expect(body.querySelector("strong")?.textContent).toBe("@Bernd Alt @Cora "));
  // Cora is a recipient already (Cc); only Bernd joins To.
  const to = screen.getByRole("textbox", { name: "An" }).parentElement!;
  expect(Array.from(to.querySelectorAll("[data-qm-chip]"), (c) => c.getAttribute("data-qm-chip"))).toEqual(["bernd@y.de"]);
});

it.each([
  ["the calendar answers", 200, "Ich hätte an diesen Terminen Zeit:"],
  ["the calendar fails", 500, "Der Kalender konnte nicht gelesen werden."],
])("inserts free slots when %s", async (_name, status, text) => {
  jmapServer();
  if (status !== 200) api.on("POST /api/jmap", (seen) => (seen.body.includes("CalendarEvent/query") ? { status, json: {} } : { json: { methodResponses: [] } }));
  mount();
  const body = await screen.findByRole("textbox", { name: "Nachricht" });
  fireEvent.click(screen.getByRole("button", { name: "Freie Termine einfügen" }));
  await until(() => expect((body.textContent ?? "") + (document.querySelector("[role=alert]")?.textContent ?? "")).toContain(text));
  if (status === 200) {
    const slots = api.calls("POST /api/jmap").find((s) => s.body.includes("CalendarEvent/query"));
    expect(slots?.body).toContain('"expandRecurrences":true');
  }
});

it("inserts a text snippet as paragraphs", async () => {
  jmapServer();
  localStorage.setItem("qm:mail-prefs:", JSON.stringify({ snippets: [{ id: "s1", name: "Gruß", text: "Viele Grüße\nMia" }] }));
  mount();
  const body = await screen.findByRole("textbox", { name: "Nachricht" });
  fireEvent.click(screen.getByRole("button", { name: "Textbausteine" }));
  fireEvent.click(await screen.findByRole("menuitem", { name: "Gruß" }));
  await until(() => expect(Array.from(body.querySelectorAll("p"), (p) => p.textContent)).toEqual(expect.arrayContaining(["Viele Grüße", "Mia"])));
  localStorage.clear();
});

it("sends a vote with its header, paragraph and text line when \"Abstimmung\" is on", async () => {
  jmapServer();
  const onSent = mount();
  const to = screen.getByRole("textbox", { name: "An" });
  fireEvent.change(to, { target: { value: "anna@x.de" } });
  fireEvent.blur(to);
  fireEvent.change(screen.getByRole("textbox", { name: "Betreff" }), { target: { value: "Ausflug" } });
  await screen.findByRole("textbox", { name: "Nachricht" });
  fireEvent.click(screen.getByRole("button", { name: "Weitere Optionen" }));
  fireEvent.click(screen.getByRole("switch", { name: "Abstimmung" }));
  const field = screen.getByRole("textbox", { name: "Möglichkeiten" });
  expect((field as HTMLInputElement).value).toBe("Ja, Nein, Vielleicht");
  fireEvent.change(field, { target: { value: "Ja, nein, JA, Vielleicht" } });
  fireEvent.click(screen.getByRole("button", { name: "Senden" }));
  await until(() => expect(onSent).toHaveBeenCalledWith("Mail gesendet", "info"));
  const email = (sendCalls()[0][0][1].create as { draft: Record<string, unknown> }).draft;
  const line = "Abstimmung: Ja, nein, Vielleicht. Bitte antworten Sie mit einer dieser Möglichkeiten.";
  expect(email["header:X-Quelmar-Vote:asText"]).toBe("Ja | nein | Vielleicht");
  const values = email.bodyValues as { html: { value: string }; text: { value: string } };
  expect(values.html.value).toContain(line);
  expect(values.text.value).toContain(line);
});

it("tells that a send the outbox took waits there, although the outbox's answer came back", async () => {
  // The native side answers a batch it queued for the server with the account "offline".
  api.on("POST /api/jmap", (seen) => {
    const calls = (JSON.parse(seen.body) as { calls: Call[] }).calls;
    const responses = calls.map(([name, args, id]) => {
      const created = Object.fromEntries(Object.keys((args.create as object | undefined) ?? {}).map((k) => [k, { id: `offline-1-${k}` }]));
      return [name, name.endsWith("/set") ? { accountId: "offline", created, destroyed: [], updated: {} } : { list: [] }, id];
    });
    return { json: { methodResponses: responses } };
  });
  api.on("GET /api/directory", { json: { people: [] } });
  const onSent = mount();
  const to = screen.getByRole("textbox", { name: "An" });
  fireEvent.change(to, { target: { value: "anna@x.de" } });
  fireEvent.blur(to);
  fireEvent.change(screen.getByRole("textbox", { name: "Betreff" }), { target: { value: "Unterwegs" } });
  await screen.findByRole("textbox", { name: "Nachricht" });
  fireEvent.click(screen.getByRole("button", { name: "Senden" }));
  await until(() => expect(onSent).toHaveBeenCalledWith("Die Mail liegt im Ausgang und geht los, sobald wieder eine Verbindung besteht.", "info"));
  expect(api.calls("POST /api/jmap").some((s) => s.body.includes("EmailSubmission/get"))).toBe(false);
});

it("opens the attach menu from the keyboard, moves through it with the arrow keys and closes it with Escape", async () => {
  jmapServer();
  mount();
  const trigger = screen.getByRole("button", { name: "Datei anhängen" });
  fireEvent.keyDown(trigger, { key: "ArrowDown" });
  const menu = await screen.findByRole("menu", { name: "Datei anhängen" });
  expect(within(menu).getAllByRole("menuitem").map((i) => i.textContent)).toEqual(["Datei vom Gerät", "Große Datei senden", "Unterlagen anfordern"]);
  await until(() => expect(document.activeElement?.textContent).toBe("Datei vom Gerät"));
  fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
  await until(() => expect(document.activeElement?.textContent).toBe("Große Datei senden"));
  fireEvent.keyDown(document.activeElement!, { key: "Escape" });
  await until(() => expect(screen.queryByRole("menu", { name: "Datei anhängen" })).toBeNull());
});
