import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { forgetAddressSuggestions, matchSuggestions, mergeSuggestions } from "../../lib/address-suggestions";
import { addRecentOpened, addRecentSearch, recentOpened, recentSearches } from "../../lib/recent";
import { usePathname } from "../../lib/router";
import { LOCAL } from "../../lib/storage-keys";
import { TextsProvider } from "../../lib/texts/provider";
import { movePage, setUpLocalApi, until } from "../../test/local-api";
import { SearchBox, SearchContext, useSearch, useSearchState } from "./search";

describe("recent lists", () => {
  beforeEach(() => localStorage.clear());

  it("keeps eight searches, newest first, a repeat differing in case replacing the older", () => {
    for (let i = 1; i <= 9; i++) addRecentSearch(`suche ${i}`);
    addRecentSearch("  SUCHE 5 ");
    expect(recentSearches()).toEqual(["SUCHE 5", "suche 9", "suche 8", "suche 7", "suche 6", "suche 4", "suche 3", "suche 2"]);
  });

  it("skips entries of the wrong shape and moves a reopened mail to the front", () => {
    localStorage.setItem(LOCAL.recentOpened, JSON.stringify([{ id: "a", subject: "A", from: "x" }, { id: 3 }, "b", { id: "b", subject: "B", from: "y" }]));
    addRecentOpened({ id: "b", subject: "B2", from: "y" });
    expect(recentOpened()).toEqual([{ id: "b", subject: "B2", from: "y" }, { id: "a", subject: "A", from: "x" }]);
    localStorage.setItem(LOCAL.recentSearches, "{kaputt");
    expect(recentSearches()).toEqual([]);
  });
});

describe("address matching", () => {
  const list = mergeSuggestions([
    { email: "Anna.Berg@example.org", name: "Anna Berg", score: 100 },
    { email: "anna.berg@example.org ", name: "", score: 50 },
    { email: "bernd@example.org", name: "bernd@example.org", score: 50 },
    { email: "kein-at", name: "X", score: 100 },
    { email: "lars_berger@example.org", name: "", score: 100 },
  ]);
  it("merges by address, adds scores and drops a name equal to the address", () => {
    expect(list).toEqual([
      { email: "anna.berg@example.org", name: "Anna Berg", score: 150 },
      { email: "bernd@example.org", name: "", score: 50 },
      { email: "lars_berger@example.org", name: "", score: 100 },
    ]);
  });
  it.each([
    ["ber", ["anna.berg@example.org", "lars_berger@example.org", "bernd@example.org"]],
    ["anna b", ["anna.berg@example.org"]],
    ["xyz", []],
  ])("%j matches %j", (q, emails) => expect(matchSuggestions(list, q, 4).map((s) => s.email)).toEqual(emails));
});

const api = setUpLocalApi();
beforeEach(() => {
  localStorage.clear();
  forgetAddressSuggestions();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

let seen: { submitted: string; seq: number } = { submitted: "", seq: 0 };

function Host() {
  const path = usePathname();
  const state = useSearchState(path);
  return (
    <TextsProvider locale="de">
      <SearchContext.Provider value={state}>
        <SearchBox path={path} />
        <Probe />
      </SearchContext.Provider>
    </TextsProvider>
  );
}

function Probe() {
  const { submitted, seq } = useSearch();
  seen = { submitted, seq };
  return null;
}

function replies(jmap: (name: string) => unknown) {
  api.on("POST /api/jmap", (s) => {
    const { calls } = JSON.parse(s.body) as { calls: [string, unknown, string][] };
    return { json: { methodResponses: calls.map(([name, , id]) => [name, jmap(name) ?? { list: [], ids: [] }, id]) } };
  });
  api.on("GET /api/directory", { json: { people: [{ email: "ulla.meyer@example.org", name: "Ulla Meyer" }] } });
}

const options = () => [...document.querySelectorAll("[role='option']")].map((o) => o.getAttribute("data-qm-suggestion"));
const field = () => screen.getByRole("combobox") as HTMLInputElement;

describe("search box", () => {
  it("a one-character query shows only the matching commands and asks nothing", async () => {
    vi.useFakeTimers();
    replies(() => undefined);
    movePage(`${api.origin}/calendar`);
    render(<Host />);
    fireEvent.focus(field());
    expect(options()).toHaveLength(10);
    fireEvent.change(field(), { target: { value: "k" } });
    expect(options()).toEqual(["c-contact", "g-calendar", "g-contacts", "s-keys"]);
    act(() => vi.advanceTimersByTime(1_000));
    expect(api.calls("POST /api/jmap")).toHaveLength(0);
  });

  it("waits 220 ms after the last change, then shows mails, people and events but never tasks", async () => {
    vi.useFakeTimers();
    replies((name) => {
      if (name === "Email/get") return { list: [{ id: "e1", subject: "Ulla schreibt", from: [{ name: "Ulla Meyer", email: "ulla.meyer@example.org" }], receivedAt: "2020-03-04T10:00:00Z" }] };
      if (name === "CalendarEvent/get")
        return {
          list: [
            { id: "c1", "@type": "Event", title: "Mit Ulla essen", start: "2030-05-06T12:00:00" },
            { id: "c2", "@type": "Task", title: "Ulla anrufen" },
            { id: "c3", "@type": "Event", title: "Anderes", description: "nichts" },
          ],
        };
      return undefined;
    });
    movePage(`${api.origin}/calendar`);
    render(<Host />);
    fireEvent.focus(field());
    fireEvent.change(field(), { target: { value: "ul" } });
    act(() => vi.advanceTimersByTime(200));
    fireEvent.change(field(), { target: { value: "ulla" } });
    act(() => vi.advanceTimersByTime(200));
    expect(api.calls("POST /api/jmap")).toHaveLength(0);
    act(() => vi.advanceTimersByTime(30));
    vi.useRealTimers();
    await until(() => expect(options()).toEqual(["m-e1", "p-ulla.meyer@example.org", "e-c1"]));
    const queries = api.calls("POST /api/jmap").map((c) => (JSON.parse(c.body) as { calls: [string, Record<string, unknown>][] }).calls[0]);
    expect(queries.map(([n]) => n).sort()).toEqual(["CalendarEvent/query", "ContactCard/query", "Email/query"]);
    expect(queries.find(([n]) => n === "Email/query")?.[1]).toEqual({ filter: { text: "ulla" }, sort: [{ property: "receivedAt", isAscending: false }], limit: 5 });
    expect(document.querySelector("[data-qm-suggestion='m-e1']")?.textContent).toContain("Ulla Meyer · 04.03.2020");
  });

  it("a chosen mail suggestion leads elsewhere to the mail view with the mail", async () => {
    replies((name) => (name === "Email/get" ? { list: [{ id: "M 7", subject: "", from: [] }] } : undefined));
    movePage(`${api.origin}/calendar`);
    render(<Host />);
    fireEvent.focus(field());
    fireEvent.change(field(), { target: { value: "bericht" } });
    await until(() => expect(options()[0]).toBe("m-M 7"));
    expect(document.querySelector("[data-qm-suggestion='m-M 7']")?.textContent).toContain("(Kein Betreff)Unbekannt · ");
    fireEvent.keyDown(field(), { key: "ArrowDown" });
    expect(field().getAttribute("aria-activedescendant")).toBe(document.querySelector("[role='option']")?.id);
    fireEvent.keyDown(field(), { key: "Enter" });
    expect(window.location.pathname + window.location.search).toBe("/mail?mail=M+7");
  });

  it("Enter submits; the same text twice raises the counter twice; elsewhere it goes to the mail view", () => {
    movePage(`${api.origin}/tasks`);
    render(<Host />);
    fireEvent.change(field(), { target: { value: "  rechnung " } });
    fireEvent.keyDown(field(), { key: "Enter" });
    expect(seen).toEqual({ submitted: "rechnung", seq: 1 });
    expect(window.location.pathname + window.location.search).toBe("/mail?q=rechnung");
    // another view: the field starts empty
    expect(field().value).toBe("");
    fireEvent.change(field(), { target: { value: "rechnung" } });
    fireEvent.keyDown(field(), { key: "Enter" });
    fireEvent.keyDown(field(), { key: "Enter" });
    expect(seen).toEqual({ submitted: "rechnung", seq: 3 });
    expect(window.location.search).toBe("?q=rechnung");
    fireEvent.click(screen.getByRole("button", { name: "Suche leeren" }));
    expect(seen).toEqual({ submitted: "", seq: 4 });
    expect(field().value).toBe("");
  });

  it("on the contacts view shows no suggestions and Enter starts no mail search", () => {
    vi.useFakeTimers();
    replies(() => undefined);
    movePage(`${api.origin}/contacts`);
    render(<Host />);
    fireEvent.focus(field());
    fireEvent.change(field(), { target: { value: "neu" } });
    expect(options()).toEqual([]);
    fireEvent.keyDown(field(), { key: "Enter" });
    expect(seen.seq).toBe(0);
    act(() => vi.advanceTimersByTime(1_000));
    expect(api.calls("POST /api/jmap")).toHaveLength(0);
  });

  it("arrow keys stop at the ends and Escape closes", () => {
    movePage(`${api.origin}/tasks`);
    render(<Host />);
    fireEvent.focus(field());
    fireEvent.change(field(), { target: { value: "einstellungen" } });
    fireEvent.keyDown(field(), { key: "ArrowDown" });
    fireEvent.keyDown(field(), { key: "ArrowDown" });
    expect(document.querySelector("[aria-selected='true']")?.getAttribute("data-qm-suggestion")).toBe("s-settings");
    fireEvent.keyDown(field(), { key: "ArrowUp" });
    expect(document.querySelector("[aria-selected='true']")).toBeNull();
    expect(field().getAttribute("aria-expanded")).toBe("true");
    fireEvent.keyDown(field(), { key: "Escape" });
    expect(field().getAttribute("aria-expanded")).toBe("false");
  });
});
