import { act, cleanup, render } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { DEFAULT_FEATURES } from "../lib/model";
import { TextsProvider } from "../lib/texts/provider";
import { allowBusyMachine } from "../test/local-api";
import { WindowFrame } from "./WindowFrame";

allowBusyMachine();

afterEach(cleanup);

it("a message or compose window opens the shortcut overview on ?", () => {
  render(
    <TextsProvider locale="de">
      <WindowFrame bootstrap={{ user: "anna@example.org", features: DEFAULT_FEATURES, mfaSetup: false, pwExpired: false, pwTemporary: false, minLength: 12 }}>
        <p>Nachricht</p>
      </WindowFrame>
    </TextsProvider>,
  );
  expect(document.querySelector("[data-qm-shortcuts]")).toBeNull();
  act(() => void document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "?", bubbles: true })));
  expect(document.querySelector("[data-qm-shortcuts]")).not.toBeNull();
  expect(document.querySelectorAll("[data-qm-shortcuts] [data-qm-shortcut]").length).toBeGreaterThan(0);
});
