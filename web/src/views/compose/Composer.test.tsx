import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { forgetAddressSuggestions } from "../../lib/address-suggestions";
import { movePage, setUpLocalApi, until } from "../../test/local-api";
import { Composer } from "./Composer";

const api = setUpLocalApi();
afterEach(() => {
  cleanup();
  forgetAddressSuggestions();
});

type Call = [string, Record<string, unknown>, string];

function jmapServer(refuse = false) {
  api.on("POST /api/jmap", (seen) => {
    const calls = (JSON.parse(seen.body) as { calls: Call[] }).calls;
    const responses = calls.map(([name, args, id]) => {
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
  await until(() => expect(onSent).toHaveBeenCalledWith("Mail gesendet"));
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
