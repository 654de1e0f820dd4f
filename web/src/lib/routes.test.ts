import { expect, it } from "vitest";
import { viewOfPath } from "./routes";

it.each([
  ["/mail", "mail"],
  ["/calendar", "calendar"],
  ["/admin", "admin"],
  ["/calendar/2025", "mail"],
  ["/mail/inbox", "mail"],
  ["/", "mail"],
  ["/toString", "mail"],
  ["/constructor", "mail"],
])("%s shows the %s view", (path, view) => expect(viewOfPath(path)).toBe(view));
