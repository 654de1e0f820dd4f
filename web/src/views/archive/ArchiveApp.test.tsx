import { cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, expect, it } from "vitest";
import { formatListDate } from "../../lib/texts/format";
import { TextsProvider } from "../../lib/texts/provider";
import { click, submit, typeInto } from "../../test/dom";
import { movePage, setUpLocalApi, type Seen } from "../../test/local-api";
import { ArchiveApp } from "./ArchiveApp";

const api = setUpLocalApi();
beforeAll(() => movePage(`${api.origin}/archive`));
afterEach(cleanup);

const row = (id: string, subject: string) => ({ id, subject, from_address: `${id}@example.org`, sent_at: "2026-01-05T09:00:00Z", text_extraction_status: "done" });

/** The archive: "Vertrag" has two pages, "Rechnung" one; any other search finds nothing. */
function serveArchive() {
  api.on("POST /api/workspace", (seen: Seen) => {
    const { op, data } = JSON.parse(seen.body) as { op: string; data: Record<string, unknown> };
    if (op === "archive.capabilities") return { json: { hasArchiveAccess: true, mailboxes: ["anna@example.org"], restore: {} } };
    if (op !== "archive.search") return { status: 404, json: { error: "not_found" } };
    if (data.query === "Vertrag" && !data.cursor) return { json: { rows: [row("v1", "Vertrag 1")], nextCursor: "v-next" } };
    if (data.query === "Vertrag" && data.cursor === "v-next") return { json: { rows: [row("v2", "Vertrag 2")], nextCursor: null } };
    if (data.query === "Rechnung") return { json: { rows: [row("r1", "Rechnung 1")], nextCursor: null } };
    return { json: { rows: [], nextCursor: null } };
  });
}

const searches = () =>
  api
    .calls("POST /api/workspace")
    .map((s) => JSON.parse(s.body) as { op: string; data: unknown })
    .filter((b) => b.op === "archive.search")
    .map((b) => b.data);

const subjects = () => [...document.querySelectorAll("[data-qm-archive-row]")].map((r) => r.querySelector(":scope > span:last-child")?.textContent);
const button = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent === text);

it("a further page continues the search that is shown, not the text typed since", async () => {
  serveArchive();
  render(
    <TextsProvider locale="de">
      <ArchiveApp />
    </TextsProvider>,
  );
  const field = await waitFor(() => {
    const input = document.querySelector("[data-qm-archive-query]");
    expect(input).not.toBeNull();
    return input;
  });
  typeInto(field, "Vertrag");
  submit(field);
  await waitFor(() => expect(subjects()).toEqual(["Vertrag 1"]));

  // Typed but not searched: the list still shows "Vertrag", and so does its next page.
  typeInto(field, "Rechnung");
  click(button("Weitere laden"));
  await waitFor(() => expect(subjects()).toEqual(["Vertrag 1", "Vertrag 2"]));
  expect(searches().at(-1)).toEqual({ query: "Vertrag", cursor: "v-next", limit: 50 });
  expect(button("Weitere laden")).toBeUndefined();
});

it("the archive speaks English with English dates", async () => {
  serveArchive();
  render(
    <TextsProvider locale="en">
      <ArchiveApp />
    </TextsProvider>,
  );
  const field = await waitFor(() => {
    const input = document.querySelector("[data-qm-archive-query]");
    expect(input).not.toBeNull();
    return input;
  });
  expect(field?.getAttribute("aria-label")).toBe("Search the archive");
  await waitFor(() => expect(document.querySelector("[data-qm-view=archive]")?.textContent).toContain("No results"));
  typeInto(field, "Vertrag");
  submit(field);
  await waitFor(() => expect(button("Load more")).toBeDefined());
  // The row's date in the English way, which differs from the German one.
  const sent = new Date("2026-01-05T09:00:00Z");
  expect(formatListDate(sent, new Date(), "en-GB")).not.toBe(formatListDate(sent, new Date(), "de-DE"));
  expect(document.querySelector("[data-qm-archive-row=v1]")?.textContent).toContain(formatListDate(sent, new Date(), "en-GB"));
});
