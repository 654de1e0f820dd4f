import { afterEach, describe, expect, it } from "vitest";
import { FeaturesContext } from "../../lib/contexts";
import { DEFAULT_FEATURES } from "../../lib/model";
import { readPrefs, writePrefs } from "../../lib/prefs";
import { $, click, mount, typeInto, type Mounted } from "../../test/dom";
import { CalendarPrefsPanel, RailPanel } from "./PrefsPanels";

let page: Mounted | undefined;
afterEach(() => {
  page?.unmount();
  page = undefined;
  localStorage.clear();
});

const railItems = () => [...document.querySelectorAll("[data-qm-rail-item]")].map((e) => e.getAttribute("data-qm-rail-item"));

describe("rail tab", () => {
  it("moves areas and hides them; mail cannot be hidden", () => {
    page = mount(<RailPanel />);
    expect(railItems()).toEqual(["mail", "calendar", "contacts", "tasks", "archive", "files", "admin"]);
    expect($("[data-qm-rail-shown=mail]")).toBeNull();
    click($("[data-qm-rail-up=contacts]"));
    expect(railItems()).toEqual(["mail", "contacts", "calendar", "tasks", "archive", "files", "admin"]);
    expect(readPrefs().railOrder).toEqual(["mail", "contacts", "calendar", "tasks", "archive", "files", "admin"]);
    click($("[data-qm-rail-shown=files]"));
    expect(readPrefs().railHidden).toEqual(["files"]);
    expect(($("[data-qm-rail-up=mail]") as HTMLButtonElement).disabled).toBe(true);
  });

  it("leaves out calendar, contacts and tasks in device-only mode", () => {
    page = mount(
      <FeaturesContext.Provider value={{ ...DEFAULT_FEATURES, local: true }}>
        <RailPanel />
      </FeaturesContext.Provider>,
    );
    expect(railItems()).toEqual(["mail", "archive", "files", "admin"]);
  });
});

describe("calendar tab", () => {
  it("keeps the last work day and stores only https meeting links", () => {
    writePrefs({ workDays: [3], meetProvider: "zoom", meetLink: "" });
    page = mount(<CalendarPrefsPanel />);
    click($("[data-qm-work-day='3']"));
    expect(readPrefs().workDays).toEqual([3]);
    expect($("[data-qm-work-day='3']")?.getAttribute("aria-pressed")).toBe("true");
    typeInto($("[data-qm-meet-link]"), "http://zoom.example/j/1");
    expect($("[data-qm-meet-link-bad]")?.textContent).toBe("Bitte einen Link mit https:// angeben.");
    expect(readPrefs().meetLink).toBe("");
    typeInto($("[data-qm-meet-link]"), "https://zoom.example/j/1");
    expect($("[data-qm-meet-link-bad]")).toBeNull();
    expect(readPrefs().meetLink).toBe("https://zoom.example/j/1");
  });
});
