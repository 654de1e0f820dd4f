import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { movePage, setUpLocalApi } from "../../../test/local-api";
import { VotePanel } from "./VotePanel";

const api = setUpLocalApi();
afterEach(cleanup);

type Call = [string, Record<string, unknown>, string];

// The thread: the question and three replies; Bert first said "Nein" by hand, then "Ja" by click.
function thread() {
  api.on("POST /api/jmap", (seen) => {
    const calls = (JSON.parse(seen.body) as { calls: Call[] }).calls;
    return {
      json: {
        methodResponses: calls.map(([name, , id]) =>
          name === "Thread/get"
            ? [name, { list: [{ id: "t1", emailIds: ["q", "r1", "r2", "r3"] }] }, id]
            : [
                name,
                {
                  list: [
                    { id: "q", from: [{ email: "anna@x.de" }], preview: "Wer kommt mit?", receivedAt: "2026-12-15T07:00:00Z" },
                    { id: "r2", from: [{ name: "Bert", email: "bert@x.de" }], preview: "Ja", receivedAt: "2026-12-15T09:00:00Z", "header:X-Quelmar-Vote-Answer:asText": "Ja" },
                    { id: "r1", from: [{ name: "Bert", email: "bert@x.de" }], preview: "Nein, leider.", receivedAt: "2026-12-15T08:00:00Z" },
                    { id: "r3", from: [{ name: "Cora", email: "cora@x.de" }], preview: "nein!", receivedAt: "2026-12-15T08:30:00Z" },
                  ],
                },
                id,
              ],
        ),
      },
    };
  });
}

const question = { id: "q", threadId: "t1", subject: "Ausflug", from: [{ name: "Anna", email: "anna@x.de" }], "header:X-Quelmar-Vote:asText": "Ja | Nein | Vielleicht" };

it.each([
  ["the asker sees the tally", "anna@x.de", ["Ja: 1 (Bert)", "Nein: 1 (Cora)", "Vielleicht: 0"], null],
  ["a recipient who answered by hand sees the own vote", "cora@x.de", null, "Ihre Stimme: Nein"],
])("%s", async (_, user, tally, mine) => {
  thread();
  movePage(`${api.origin}/mail`);
  render(<VotePanel mail={question} account={null} user={user} identity={{ id: "i", email: user }} draftsId="d" sentId="s" />);
  if (tally) {
    await screen.findByText("Ja: 1 (Bert)");
    expect(screen.getByText("Auswertung der Abstimmung")).toBeTruthy();
    expect([...document.querySelectorAll("[data-qm-vote-option]")].map((e) => e.textContent)).toEqual(tally);
  } else {
    expect((await screen.findByText(mine!)).textContent).toBe(mine);
  }
});

it("offers one button per option to a recipient who has not voted", async () => {
  thread();
  movePage(`${api.origin}/mail`);
  render(<VotePanel mail={question} account={null} user="dora@x.de" identity={{ id: "i", email: "dora@x.de" }} draftsId="d" sentId="s" />);
  expect(screen.getByRole("group", { name: "Abstimmung" }).textContent).toBe("JaNeinVielleicht");
});
