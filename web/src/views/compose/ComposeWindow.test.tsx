import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { movePage, setUpLocalApi, until } from "../../test/local-api";
import { ComposeWindow } from "./ComposeWindow";
import { COMPOSE_TEXTS } from "./texts";
import { ALIVE_KEY, CHANNEL_NAME, type WindowMessage } from "./popout-logic";

const api = setUpLocalApi();
afterEach(() => {
  cleanup();
  localStorage.clear();
});

type Call = [string, Record<string, unknown>, string];

function server(draft: Record<string, unknown> | null) {
  api.on("POST /api/jmap", (seen) => {
    const calls = (JSON.parse(seen.body) as { calls: Call[] }).calls;
    return {
      json: {
        methodResponses: calls.map(([name, , id]) => {
          if (name === "Identity/get") return [name, { list: [{ id: "id1", email: "anna@x.de", name: "Anna" }] }, id];
          if (name === "Mailbox/get") return [name, { list: [{ id: "D", role: "drafts" }, { id: "S", role: "sent" }] }, id];
          if (name === "Email/get") return [name, { list: draft ? [draft] : [], notFound: [] }, id];
          return [name, name.endsWith("/query") ? { ids: [] } : { list: [] }, id];
        }),
      },
    };
  });
  api.on("GET /api/directory", { json: { people: [] } });
}

const draft = {
  id: "E7",
  receivedAt: "2026-03-01T10:00:00Z",
  keywords: { $draft: true },
  mailboxIds: { D: true },
  subject: "Übergeben",
  to: [{ name: null, email: "ben@x.de" }],
  htmlBody: [{ partId: "1", type: "text/html" }],
  textBody: [{ partId: "1", type: "text/html" }],
  bodyValues: { "1": { value: "<p>Entwurf</p>" } },
  attachments: [],
};

it("takes a draft handed over on the channel, answers took and shows it", async () => {
  server(draft);
  movePage(`${api.origin}/window/compose/neu?t=abc123`);
  const main = new BroadcastChannel(CHANNEL_NAME);
  const seen: WindowMessage[] = [];
  main.onmessage = (event: MessageEvent<WindowMessage>) => {
    seen.push(event.data);
    if (event.data.type === "hello" && event.data.token === "abc123" && !seen.some((m) => m.type === "took")) main.postMessage({ type: "draft", token: "abc123", id: "E7" });
  };
  render(<ComposeWindow />);
  expect(Number(localStorage.getItem(ALIVE_KEY))).toBeGreaterThan(0);
  await until(() => expect(seen.some((m) => m.type === "took" && m.token === "abc123")).toBe(true));
  expect(await screen.findByRole("dialog", { name: "Übergeben" })).toBeTruthy();
  expect(window.location.pathname).toBe("/window/compose/E7");
  // The window says it edits the draft when asked.
  main.postMessage({ type: "who", id: "E7", ask: "q1" });
  await until(() => expect(seen.some((m) => m.type === "editing" && m.ask === "q1")).toBe(true));
  main.close();
});

it("says so when the draft of its address is gone", async () => {
  server(null);
  movePage(`${api.origin}/window/compose/E9`);
  render(<ComposeWindow />);
  expect((await screen.findByRole("status")).textContent).toBe(COMPOSE_TEXTS.de.composer.draftGone);
});
