import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import BigFileDialog from "./BigFileDialog";
import { readFileConfig } from "./bigfile-logic";

afterEach(cleanup);

it("keeps the transfer's password hidden until the user asks to see it", () => {
  const config = readFileConfig({ defaultRetentionDays: 14, rule: { canSend: true, requirePassword: true } });
  const none = () => undefined;
  render(<BigFileDialog files={[new File(["x"], "plan.pdf")]} config={config} pageLang="de" fitAsAttachments={false} onUpload={none} onAsAttachment={none} onClose={none} />);
  const field = screen.getByLabelText("Kennwort") as HTMLInputElement;
  expect(field.type).toBe("password");
  const show = screen.getByRole("button", { name: "Anzeigen" });
  expect(show.getAttribute("aria-pressed")).toBe("false");
  fireEvent.click(show);
  expect(field.type).toBe("text");
  expect(screen.getByRole("button", { name: "Verbergen" }).getAttribute("aria-pressed")).toBe("true");
  fireEvent.click(screen.getByRole("button", { name: "Verbergen" }));
  expect(field.type).toBe("password");
});
