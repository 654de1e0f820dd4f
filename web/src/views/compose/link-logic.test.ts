import { expect, it } from "vitest";
import { isRefusedLink, normaliseLink } from "./link-logic";

it.each([
  ["javascript:alert(1)", true],
  [" JavaScript:alert(1)", true],
  ["java\tscript:alert(1)", true],
  ["java\r\nscript:alert(1)", true],
  ["\u0001javascript:x", true],
  ["data:text/html,x", true],
  ["vbscript:x", true],
  ["file:///etc/passwd", true],
  ["https://x.de", false],
  ["mailto:a@x.de", false],
  ["javascripts.de", false],
])("link %j refused: %s", (href, refused) => expect(isRefusedLink(href)).toBe(refused));

it.each([
  ["", null],
  ["   ", null],
  ["example.org", "https://example.org"],
  ["HTTP://example.org", "HTTP://example.org"],
  ["anna@x.de", "mailto:anna@x.de"],
  ["MailTo:anna@x.de", "MailTo:anna@x.de"],
  ["a/b@x.de", "https://a/b@x.de"],
  ["javascript:alert(1)", null],
  ["java\tscript:alert(1)", null],
])("dialog input %j becomes %j", (input, expected) => expect(normaliseLink(input)).toBe(expected));
