import { expect, it } from "vitest";
import { brandedSettingsTexts } from "./texts";

it.each([
  ["de", "Acme", "Acme, Firmenkonto", "Mail-Links und „Senden an“ öffnen in Acme."],
  ["en", "Acme", "Acme, company account", "Mail links and “Send to” open in Acme."],
  ["nl", undefined, "Quelmar Mail, bedrijfsaccount", "Maillinks en ‘Verzenden naar’ openen in Quelmar Mail."],
] as const)("%s with the brand %s names it in place of the product", (language, brand, own, isDefault) => {
  const texts = brandedSettingsTexts(language, brand);
  expect([texts.accounts.own, texts.app.isDefault]).toEqual([own, isDefault]);
});
