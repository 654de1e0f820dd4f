import { describe, expect, it } from "vitest";
import { freshMails, nextMark, notificationId, notificationText, splitNotificationId, type NotifyMail } from "./notify-check";

const mail = (id: string, minute: number, seen = false): NotifyMail => ({
  id,
  receivedAt: new Date(Date.UTC(2026, 11, 9, 10, minute)).toISOString(),
  keywords: seen ? { $seen: true } : {},
});

describe("new-mail check", () => {
  it("sets the mark on the first run and announces the newest 3 unseen mails later", () => {
    const first = [mail("a", 0), mail("b", 1)];
    const mark = nextMark(undefined, first)!;
    expect(mark).toEqual({ at: first[1].receivedAt, ids: ["b"] });
    const later = [...first, mail("c", 2), mail("d", 3), mail("e", 4, true), mail("f", 5), mail("g", 6)];
    expect(freshMails(mark, later).map((m) => m.id)).toEqual(["g", "f", "d"]);
  });

  it("counts a mail at the mark's time with another id as new", () => {
    const mark = { at: mail("a", 5).receivedAt, ids: ["a"] };
    expect(freshMails(mark, [mail("a", 5), mail("b", 5), mail("c", 4)]).map((m) => m.id)).toEqual(["b"]);
    expect(nextMark(mark, [mail("b", 5)])).toEqual({ at: mark.at, ids: ["a", "b"] });
  });
});

describe("notification ids", () => {
  it.each([
    [null, "m1", "m1"],
    ["ext:work|x", "m1", "ext:work|x|m1"],
  ])("account %s and mail %s give %s and split back", (account, mailId, id) => {
    expect(notificationId(account, mailId)).toBe(id);
    expect(splitNotificationId(id)).toEqual({ account, mailId });
  });

  it("names the sender, else the address, else unknown", () => {
    expect(notificationText({ ...mail("a", 0), from: [{ name: " Bea ", email: "b@x.de" }], subject: "Hi" }, "Unbekannt", "(Kein Betreff)")).toEqual({
      title: "Bea",
      body: "Hi",
    });
    expect(notificationText({ ...mail("a", 0), from: [{ email: "b@x.de" }] }, "Unbekannt", "(Kein Betreff)").title).toBe("b@x.de");
    expect(notificationText(mail("a", 0), "Unbekannt", "(Kein Betreff)")).toEqual({ title: "Unbekannt", body: "(Kein Betreff)" });
  });
});
