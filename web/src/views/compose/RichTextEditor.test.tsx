import { act, cleanup, render, screen } from "@testing-library/react";
import { createRef } from "react";
import { afterEach, expect, it } from "vitest";

afterEach(cleanup);
import { RichTextEditor, type EditorApi } from "./RichTextEditor";

async function mount(html: string) {
  const api = createRef<EditorApi>();
  render(<RichTextEditor apiRef={api} initialHtml={html} ariaLabel="Nachricht" />);
  await screen.findByRole("toolbar", { name: "Formatierung" });
  return api;
}

it("removes the own signature with the empty paragraph before it", async () => {
  const api = await mount('<p>Text</p><p></p><div data-qm-own-signature="a1"><p>Gruß</p></div>');
  expect(api.current!.ownSignatureId()).toBe("a1");
  act(() => api.current!.setOwnSignature(null));
  expect(api.current!.html()).toBe("<p>Text</p>");
  expect(api.current!.ownSignatureId()).toBeUndefined();
});

it("appends a signature after an empty paragraph, then replaces it", async () => {
  const api = await mount("<p>Text</p>");
  act(() => api.current!.setOwnSignature("<p>Eins</p>", "Sig 1"));
  expect(api.current!.html()).toBe('<p>Text</p><p></p><div data-qm-own-signature="sig1"><p>Eins</p></div>');
  act(() => api.current!.setOwnSignature("<p>Zwei</p>", null));
  expect(api.current!.html()).toBe('<p>Text</p><p></p><div data-qm-own-signature="1"><p>Zwei</p></div>');
});

it("the toolbar buttons keep the selection and the content is a multi-line textbox", async () => {
  await mount("<p>x</p>");
  const bold = screen.getByRole("button", { name: "Fett" });
  const event = new MouseEvent("mousedown", { bubbles: true, cancelable: true });
  bold.dispatchEvent(event);
  expect(event.defaultPrevented).toBe(true);
  const box = screen.getByRole("textbox", { name: "Nachricht" });
  expect(box.getAttribute("aria-multiline")).toBe("true");
  expect(box.classList.contains("qm-editor")).toBe(true);
});
