import { describe, expect, it, vi } from "vitest";
import { beforeSend, checkRecipients, composeLine, raceAnswer, summarise, warningText } from "./recipient-check-logic";
import { CHECK_TEXTS } from "./texts";

describe("warning texts", () => {
  it.each<[string, Record<string, unknown>, string | null]>([
    ["placeholders from detail", { kind: "lookalike_domain", recipient: "a@examp1e.org", detail: { similarTo: "example.org" } }, "a@examp1e.org: Die Adresse ähnelt example.org, wurde aber noch nie angeschrieben. Bitte prüfen Sie sie auf Tippfehler."],
    ["numbers", { kind: "usual_recipient_missing", recipient: "b@x.example", detail: { together: 9, total: 10 } }, "b@x.example fehlt: Bei Mails an diese Runde ist die Adresse sonst fast immer dabei (9 von 10)."],
    ["missing detail is empty", { kind: "many_external_visible", detail: { externalCount: 5 } }, "5 Empfänger aus  Firmen sehen gegenseitig ihre Adressen. Nutzen Sie dafür besser Bcc."],
    ["no detail at all", { kind: "salutation_mismatch" }, "Die Anrede nennt , aber niemand in An oder Kopie heißt so."],
    ["recipient never from detail", { kind: "first_contact_mailbox", detail: { recipient: "x" } }, ": Dieses Postfach hat die Adresse noch nie angeschrieben."],
    ["unknown kind", { kind: "new_kind", recipient: "a@b" }, null],
    ["inherited name is no kind", { kind: "toString" }, null],
  ])("%s", (_name, warning, text) => {
    expect(warningText(warning)).toBe(text);
  });
});

const hint = { kind: "first_contact_mailbox", level: "hint", recipient: "neu@x.example" };
const ask = { kind: "lookalike_domain", level: "warn", recipient: "a@examp1e.org", detail: { similarTo: "example.org" } };
const ask2 = { kind: "external_among_internal", level: "warn", recipient: "c@ext.example" };

describe("summary", () => {
  it.each<[string, unknown, string, string[], number]>([
    ["no answer", null, "none", [], 0],
    ["switched off", { enabled: false, warnings: [ask] }, "none", [], 0],
    ["no warnings", { enabled: true, warnings: [] }, "none", [], 0],
    ["only unknown kinds", { enabled: true, action: "block", warnings: [{ kind: "x", level: "warn" }] }, "none", [], 0],
    ["only hints", { enabled: true, action: "block", warnings: [hint, hint] }, "hint", [], 1],
    ["asking, not blocking", { enabled: true, action: "warn", warnings: [hint, ask, ask] }, "confirm", ["lookalike_domain"], 2],
    ["blocking", { enabled: true, action: "block", warnings: [ask, ask2, { kind: "x" }] }, "block", ["lookalike_domain", "external_among_internal"], 1],
  ])("%s", (_name, answer, action, kinds, moreCount) => {
    const s = summarise(answer);
    expect(s.action).toBe(action);
    expect(s.kinds).toEqual(kinds);
    expect(s.moreCount).toBe(moreCount);
  });

  it("shows a line while writing, also for hints alone", () => {
    expect(composeLine(summarise({ enabled: true, warnings: [hint] }))).toBe("Empfänger prüfen: neu@x.example: Dieses Postfach hat die Adresse noch nie angeschrieben.");
    expect(composeLine(summarise({ enabled: true, warnings: [hint, ask, ask2] }))).toBe(
      "Empfänger prüfen: neu@x.example: Dieses Postfach hat die Adresse noch nie angeschrieben. und 2 weitere Hinweise.",
    );
    expect(composeLine(summarise(null))).toBeNull();
  });

  it.each<[string, unknown, unknown]>([
    ["hints never stop", { enabled: true, action: "block", warnings: [hint] }, { kind: "go" }],
    ["silence reports nothing", null, { kind: "go" }],
    [
      "confirm asks with the asking texts",
      { enabled: true, action: "warn", warnings: [hint, ask2] },
      { kind: "confirm", title: "Bitte Empfänger prüfen", text: "c@ext.example ist der einzige Empfänger außerhalb Ihrer Firma.", action: "Trotzdem senden" },
    ],
    [
      "block stops with the asking texts",
      { enabled: true, action: "block", warnings: [ask2, hint, ask2] },
      {
        kind: "error",
        text: "Senden gesperrt. Bitte Empfänger korrigieren: c@ext.example ist der einzige Empfänger außerhalb Ihrer Firma. c@ext.example ist der einzige Empfänger außerhalb Ihrer Firma.",
      },
    ],
  ])("before sending: %s", (_name, answer, expected) => {
    expect(beforeSend(summarise(answer))).toEqual(expected);
  });
});

describe("in the page's language", () => {
  it.each<["en" | "nl", string, string, string]>([
    ["en", "Check recipients: neu@x.example: this mailbox has never written to this address. (and 2 more notes)", "Please check the recipients", "Sending blocked. Please correct the recipients: c@ext.example is the only recipient outside your company."],
    ["nl", "Ontvangers controleren: neu@x.example: deze mailbox heeft nog nooit naar dit adres gemaild. (en nog 2 opmerkingen)", "Controleer de ontvangers", "Verzenden geblokkeerd. Corrigeer de ontvangers: c@ext.example is de enige ontvanger buiten uw bedrijf."],
  ])("%s", (language, line, title, blocked) => {
    const t = CHECK_TEXTS[language];
    expect(composeLine(summarise({ enabled: true, warnings: [hint, ask, ask2] }, t), t)).toBe(line);
    expect(beforeSend(summarise({ enabled: true, action: "warn", warnings: [ask2] }, t), t)).toMatchObject({ kind: "confirm", title, action: t.recipients.confirmAction });
    expect(beforeSend(summarise({ enabled: true, action: "block", warnings: [ask2] }, t), t)).toEqual({ kind: "error", text: blocked });
  });
});

describe("request and race", () => {
  it("lists recipients in field order with names or null", () => {
    expect(checkRecipients({ to: [{ email: "a@x", name: "A" }], cc: [{ email: "b@x" }], bcc: [{ email: "c@x", name: null }] })).toEqual([
      { address: "a@x", displayName: "A", field: "to" },
      { address: "b@x", displayName: null, field: "cc" },
      { address: "c@x", displayName: null, field: "bcc" },
    ]);
  });

  it("gives the answer in time, null when late or failed", async () => {
    vi.useFakeTimers();
    try {
      const quick = raceAnswer(Promise.resolve(1), 2_500);
      await expect(quick).resolves.toBe(1);
      const never = raceAnswer(new Promise<number>(() => undefined), 2_500);
      vi.advanceTimersByTime(2_500);
      await expect(never).resolves.toBeNull();
      await expect(raceAnswer(Promise.reject(new Error("x")), 2_500)).resolves.toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});
