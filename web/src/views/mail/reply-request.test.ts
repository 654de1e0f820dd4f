import { beforeEach, expect, it } from "vitest";
import { movePage, setUpLocalApi } from "../../test/local-api";
import type { OpenMail } from "./reading";
import { draftRequest } from "./reply-request";

const api = setUpLocalApi();
beforeEach(() => movePage(`${api.origin}/mail`));

// A draft whose HTML names its own image's content id also as text and as an
// attribute value; the part's type (the server's word) carries a quote.
function draft(type: string): OpenMail {
  return {
    id: "d1",
    subject: "Entwurf",
    htmlBody: [{ partId: "1", type: "text/html" }],
    textBody: [],
    bodyValues: { "1": { value: '<p title="cid:qmimg-1">cid:qmimg-1</p><img src="cid:qmimg-1"><img src="cid:qmimg-2">' } },
    attachments: [
      { partId: "2", blobId: "b1", cid: "qmimg-1", type, disposition: "inline" },
      { partId: "3", blobId: "b2", cid: "qmimg-2", type: "image/png", disposition: "inline" },
    ],
  } as unknown as OpenMail;
}

it.each([
  ["a plain type", "image/png"],
  ["a quote in its type", 'image/png" onmouseover="window.__hit=1'],
])("a draft's own images come back as data addresses on their elements only, with %s", async (_name, type) => {
  api.on("GET /api/blob/b1", { text: "PNG" });
  api.on("GET /api/blob/b2", { status: 404, json: { error: "not_found" } });
  const request = await draftRequest(draft(type), null);
  const body = new DOMParser().parseFromString(request.html, "text/html").body;
  const handlers = Array.from(body.querySelectorAll("*")).flatMap((e) => e.getAttributeNames().filter((n) => n.startsWith("on")));
  expect(handlers).toEqual([]);
  // The text and the title keep the content id; the image that could not be fetched is gone.
  expect(body.querySelector("p")!.getAttribute("title")).toBe("cid:qmimg-1");
  expect(body.querySelector("p")!.textContent).toBe("cid:qmimg-1");
  const images = body.querySelectorAll("img");
  expect(images).toHaveLength(1);
  expect(images[0].getAttribute("src")).toMatch(/^data:[^;]*;base64,/);
});
