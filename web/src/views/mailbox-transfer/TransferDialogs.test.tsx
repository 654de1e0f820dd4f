import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { $, mount, type Mounted } from "../../test/dom";
import { movePage, setUpLocalApi, until } from "../../test/local-api";
import { ImportDialog } from "./TransferDialogs";

const api = setUpLocalApi();
let page: Mounted | undefined;

beforeEach(() => movePage(`${api.origin}/mail`));
afterEach(() => {
  page?.unmount();
  page = undefined;
  vi.restoreAllMocks();
});

const tile = (key: string) => $(`[data-qm-import-source='${key}']`) as HTMLElement;
const press = (key: string) =>
  act(() => void (document.activeElement as HTMLElement).dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true })));

describe("import dialog", () => {
  it("offers the sources as one radio group: one Tab stop, the arrow keys choose", async () => {
    api.on("POST /api/workspace", { json: { jobs: [], microsoft: false } });
    page = mount(<ImportDialog onClose={() => undefined} />);
    await until(() => expect(tile("microsoft")).not.toBeNull());
    const stops = () => [...document.querySelectorAll<HTMLElement>("[data-qm-import-source]")].filter((b) => b.tabIndex === 0).map((b) => b.dataset.qmImportSource);
    expect(stops()).toEqual(["microsoft"]);
    act(() => tile("microsoft").focus());
    press("ArrowRight");
    expect(document.activeElement).toBe(tile("google"));
    expect(tile("google").getAttribute("aria-checked")).toBe("true");
    expect(stops()).toEqual(["google"]);
    // The chosen source's form follows at once.
    expect($("[data-qm-import-dialog] input[type=email]")).not.toBeNull();
    press("ArrowLeft");
    press("ArrowUp");
    expect(document.activeElement).toBe(tile("file"));
    expect(stops()).toEqual(["file"]);
    expect($("[data-qm-pst-button]")).not.toBeNull();
  });

  it("asks for the jobs again at the next interval after a failed read", async () => {
    const timers = vi.spyOn(globalThis, "setTimeout");
    let failing = true;
    api.on("POST /api/workspace", () => {
      if (failing) return { status: 500, json: { error: "server" } };
      return { json: { jobs: [{ id: "i1", status: "running", fileName: "old.pst" }], microsoft: false } };
    });
    page = mount(<ImportDialog onClose={() => undefined} />);
    const next = async () => {
      let poll: (() => void) | undefined;
      await until(() => {
        poll = timers.mock.calls.find((call) => call[1] === 15_000)?.[0] as (() => void) | undefined;
        expect(poll).toBeDefined();
      });
      timers.mockClear();
      return poll!;
    };
    const retry = await next();
    expect($("[data-qm-import-job]")).toBeNull();
    failing = false;
    act(() => retry());
    await until(() => expect($("[data-qm-import-job='i1']")).not.toBeNull());
    // A running job keeps the polling going as before.
    await next();
  });
});
