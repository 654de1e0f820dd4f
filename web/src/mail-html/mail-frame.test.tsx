import { cleanup, render, waitFor } from "@testing-library/react";
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { forgetAddressSuggestions } from "../lib/address-suggestions";
import { readPrefs, writePrefs } from "../lib/prefs";
import { buttonWithText, click, mount, type Mounted } from "../test/dom";
import { fakeCheckWorkers, type FakeCheckWorker } from "../test/check-worker";
import { markFine, resetCheck } from "./check";
import { MailFrame, MAIL_FRAME_SANDBOX, type MailFrameProps } from "./mail-frame";

const REMOTE = '<p>Hallo</p><img src="https://tracker.example/pixel.gif">';

let shown: Mounted | undefined;
let fetched: string[] = [];

beforeEach(() => {
  fetched = [];
  vi.stubGlobal("fetch", async (url: string) => {
    fetched.push(String(url));
    return new Response("{}", { status: 200, headers: { "content-type": "application/json" } });
  });
  writePrefs({ extImages: "ask", trustedSenders: [], theme: "light" });
});

afterEach(() => {
  shown?.unmount();
  shown = undefined;
  resetCheck();
  vi.unstubAllGlobals();
});

function show(props: Partial<MailFrameProps> & { html: string | null }) {
  if (props.html) markFine(props.html);
  shown = mount(<MailFrame text="" {...props} />);
  return shown;
}

const frame = () => document.querySelector<HTMLIFrameElement>("iframe[data-mail-frame]");
const frameDoc = () => new DOMParser().parseFromString(frame()!.getAttribute("srcdoc")!, "text/html");

describe("the mail frame", () => {
  it("is a sandboxed frame without scripts, titled, with its document in srcdoc", () => {
    show({ html: "<p>Hallo</p><script>alert(1)</script>" });
    const element = frame()!;
    expect(element.getAttribute("sandbox")).toBe("allow-same-origin allow-popups allow-popups-to-escape-sandbox");
    expect(MAIL_FRAME_SANDBOX).toBe(element.getAttribute("sandbox"));
    expect(element.getAttribute("title")).toBe("Nachricht");
    expect(element.getAttribute("data-mail-frame")).toBe("light");
    expect(element.getAttribute("srcdoc")).toContain("<p>Hallo</p>");
    expect(element.getAttribute("srcdoc")).not.toContain("alert");
  });

  it("is dark in a dark page unless the light view is forced", () => {
    show({ html: '<td style="background:#fff">x</td>', dark: true });
    expect(frame()!.getAttribute("data-mail-frame")).toBe("dark");
    shown!.unmount();
    show({ html: '<td style="background:#fff">x</td>', dark: true, light: true });
    expect(frame()!.getAttribute("data-mail-frame")).toBe("light");
  });

  it("holds remote content back until asked for this view", () => {
    show({ html: REMOTE, sender: "Anna@Example.com" });
    expect(document.body.textContent).toContain("Externe Inhalte wurden zum Schutz der Privatsphäre blockiert.");
    expect(frameDoc().querySelector("img")!.hasAttribute("src")).toBe(false);
    click(buttonWithText("Externe Inhalte laden"));
    expect(frameDoc().querySelector("img")!.getAttribute("src")).toBe("https://tracker.example/pixel.gif");
    expect(document.querySelector("[data-qm-remote-banner]")).toBe(null);
    expect(readPrefs().trustedSenders).toEqual([]);
  });

  it("loads remote content for that mail only", () => {
    markFine(REMOTE);
    markFine(REMOTE + "<p>2</p>");
    const view = render(<MailFrame html={REMOTE} text="" sender="a@x.example" />);
    click(buttonWithText("Externe Inhalte laden"));
    expect(frameDoc().querySelector("img")!.getAttribute("src")).toBe("https://tracker.example/pixel.gif");
    view.rerender(<MailFrame html={REMOTE + "<p>2</p>"} text="" sender="a@x.example" />);
    expect(frameDoc().querySelector("img")!.hasAttribute("src")).toBe(false);
    cleanup();
  });

  it("trusting the sender stores the address in lower case and loads the next mail at once", () => {
    show({ html: REMOTE, sender: "Anna@Example.com" });
    click(buttonWithText("Absender vertrauen"));
    expect(readPrefs().trustedSenders).toEqual(["anna@example.com"]);
    expect(frameDoc().querySelector("img")!.getAttribute("src")).toBe("https://tracker.example/pixel.gif");
    shown!.unmount();
    show({ html: REMOTE + "<p>2</p>", sender: "anna@example.com" });
    expect(frameDoc().querySelector("img")!.getAttribute("src")).toBe("https://tracker.example/pixel.gif");
  });

  it("with \"known\" loads remote content of senders in the address suggestions", async () => {
    vi.stubGlobal("fetch", async (url: string) =>
      String(url) === "/api/directory"
        ? new Response('{"people":[{"email":"Bekannt@x.example","name":"B"}]}', { status: 200, headers: { "content-type": "application/json" } })
        : new Response("{}", { status: 500 }),
    );
    forgetAddressSuggestions();
    writePrefs({ extImages: "known" });
    show({ html: REMOTE, sender: "bekannt@x.example" });
    await waitFor(() => expect(frameDoc().querySelector("img")!.getAttribute("src")).toBe("https://tracker.example/pixel.gif"));
    shown!.unmount();
    show({ html: REMOTE, sender: "fremd@x.example" });
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(frameDoc().querySelector("img")!.hasAttribute("src")).toBe(false);
  });

  it("never trusts for junk or message files", () => {
    writePrefs({ trustedSenders: ["anna@example.com"] });
    show({ html: REMOTE, sender: "anna@example.com", untrusted: true });
    expect(frameDoc().querySelector("img")!.hasAttribute("src")).toBe(false);
    expect(buttonWithText("Absender vertrauen")).toBe(undefined);
    expect(buttonWithText("Externe Inhalte laden")).not.toBe(undefined);
  });

  it("shows no banner when remote content is never wanted, or quiet", () => {
    writePrefs({ extImages: "never" });
    show({ html: REMOTE, sender: "a@x.example" });
    expect(document.querySelector("[data-qm-remote-banner]")).toBe(null);
    shown!.unmount();
    writePrefs({ extImages: "ask" });
    show({ html: REMOTE, quiet: true });
    expect(document.querySelector("[data-qm-remote-banner]")).toBe(null);
  });

  it("stands a 60 px placeholder in while the check runs", () => {
    resetCheck(fakeCheckWorkers([], "never"));
    shown = mount(<MailFrame html="<p>ungeprüft</p>" text="" />);
    const placeholder = document.querySelector<HTMLElement>("[data-qm-checking]");
    expect(placeholder?.style.height).toBe("60px");
    expect(frame()).toBe(null);
  });

  it("shows a body with too many elements simplified, and in full on request", async () => {
    const made: FakeCheckWorker[] = [];
    resetCheck(fakeCheckWorkers(made, "tags"));
    shown = mount(<MailFrame html="<p>viele</p><p>Elemente</p>" text="" saveUrl="/api/blob/b?name=m.eml" />);
    await waitFor(() => expect(frame()).not.toBe(null));
    expect(document.body.textContent).toContain("Vereinfachte Ansicht: Diese Mail ist für die volle Darstellung zu komplex aufgebaut.");
    expect(document.querySelector("a[download]")?.textContent).toBe("Als Datei speichern");
    expect(frameDoc().querySelector(".plain")!.textContent).toBe("viele\n\nElemente");
    resetCheck(fakeCheckWorkers(made, null));
    click(buttonWithText("Vollständig anzeigen"));
    await waitFor(() => expect(frame()).not.toBe(null));
    expect(made.map((m) => m.posted.map((p) => (p as { full: boolean }).full))).toEqual([[false], [true]]);
    expect(frameDoc().body.innerHTML).toBe("<p>viele</p><p>Elemente</p>");
  });

  it("decides every link click itself: web addresses outside, mailto to the composer, nothing else", async () => {
    const onLink = vi.fn();
    const onMailto = vi.fn();
    show({ html: "<p>x</p>", onLink, onMailto });
    const element = frame()!;
    await act(async () => {
      element.dispatchEvent(new Event("load"));
    });
    const inner = element.contentDocument!;
    inner.body.innerHTML =
      '<a id="web" href="https://x.example/a"><b>web</b></a><a id="mail" href="mailto:b@x.example">m</a><a id="app" href="/window/compose/neu">app</a><a id="js" href="javascript:alert(1)">js</a><p id="text">t</p>';
    const clickOn = (id: string, init: MouseEventInit = {}) => {
      const event = new MouseEvent(init.button === 1 ? "auxclick" : "click", { bubbles: true, cancelable: true, ...init });
      const link = inner.getElementById(id)!;
      (link.querySelector("b") ?? link).dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(clickOn("web")).toBe(true);
    expect(onLink).toHaveBeenCalledWith("https://x.example/a");
    expect(clickOn("web", { button: 1 })).toBe(true);
    expect(onLink).toHaveBeenCalledTimes(2);
    expect(clickOn("mail")).toBe(true);
    expect(onMailto).toHaveBeenCalledWith("mailto:b@x.example");
    expect(clickOn("app")).toBe(true);
    expect(clickOn("js")).toBe(true);
    expect(onLink).toHaveBeenCalledTimes(2);
    expect(clickOn("text")).toBe(false);
  });

  it("opens web addresses through the native side when no handler is given", async () => {
    show({ html: "<p>x</p>" });
    const element = frame()!;
    await act(async () => {
      element.dispatchEvent(new Event("load"));
    });
    const inner = element.contentDocument!;
    inner.body.innerHTML = '<a id="web" href="https://x.example/">w</a>';
    inner.getElementById("web")!.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
    await vi.waitFor(() => expect(fetched).toContain("/app/open-link"));
  });

  it("passes key presses on to the page, except select-all and copy", async () => {
    show({ html: "<p>x</p>" });
    const element = frame()!;
    await act(async () => {
      element.dispatchEvent(new Event("load"));
    });
    const seen: string[] = [];
    element.addEventListener("keydown", (event) => {
      seen.push(event.key);
      if (event.key === "Delete") event.preventDefault();
    });
    const press = (key: string, ctrlKey = false) => {
      const event = new KeyboardEvent("keydown", { key, ctrlKey, bubbles: true, cancelable: true });
      element.contentDocument!.body.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(press("j")).toBe(false);
    expect(press("Delete")).toBe(true);
    expect(press("a", true)).toBe(false);
    expect(press("c", true)).toBe(false);
    expect(seen).toEqual(["j", "Delete"]);
  });
});
