import { expect, it } from "vitest";
import { outsideFiles, outsideRequest } from "./outside-files";

it("reads a request from outside strictly and escapes its text body", () => {
  const raw = { to: ["a@x.de", 3], subject: "Hallo", body: "<b>1</b>\r\n2", files: [{ name: "a.txt", base64: "YQ==" }, { name: 1 }] };
  expect(outsideFiles(raw)).toEqual([{ name: "a.txt", base64: "YQ==" }]);
  const request = outsideRequest(raw, []);
  expect(request.to).toEqual([{ name: null, email: "a@x.de" }]);
  expect(request.html).toBe("&lt;b&gt;1&lt;/b&gt;<br>2");
  expect(request.fromOutside).toBe(true);
  expect(request.signature).toBe(true);
  expect(outsideRequest({}, []).subject).toBe("");
});
