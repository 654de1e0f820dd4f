import { afterEach, beforeEach, expect, it } from "vitest";
import { movePage, setUpLocalApi } from "../../test/local-api";
import { applyTemplate, loadSignatures, localSignatures, saveSignatures, startSignature } from "./signature-store";

const api = setUpLocalApi();
beforeEach(() => movePage(`${api.origin}/mail`));
afterEach(() => localStorage.clear());

const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==";

it("cleans a company signature like a personal one and points its images at uploaded parts", async () => {
  api.on("POST /api/upload", { json: { blobId: "Bsig", size: 68, type: "image/png" } });
  const applied = await applyTemplate(
    { id: "T1", html: '<p onclick="x()">Firma</p><img src="logo.png" onerror="alert(1)"><script>alert(2)</script><a href="javascript:alert(3)">x</a>', inlineImages: [{ src: "logo.png", base64: PNG }] },
    "de",
    null,
  );
  expect(applied.html).not.toMatch(/onclick|onerror|<script|javascript:/);
  expect(applied.html).toContain('src="cid:qmsig1.png"');
  expect(applied.parts).toEqual([{ blobId: "Bsig", name: "qmsig1.png", type: "image/png", cid: "qmsig1.png" }]);
});

it.each([
  ["a quote", '<p title="x onmouseover=window.__hit=1 y">Firma</p><img src="&quot;">', '"'],
  ["markup text", '<p>&lt;img src=x onerror=window.__hit=1&gt; logo</p><img src="logo">', "logo"],
  ["an attribute value", '<p class="logo.png onmouseover=window.__hit=1">Firma</p><img src="logo.png">', "logo.png"],
])("an image source that is also %s of the template never becomes markup", async (_name, html, src) => {
  api.on("POST /api/upload", { json: { blobId: "Bsig", size: 68, type: "image/png" } });
  const applied = await applyTemplate({ id: "T1", html, inlineImages: [{ src, base64: PNG }] }, "de", null);
  const body = new DOMParser().parseFromString(applied.html, "text/html").body;
  const handlers = Array.from(body.querySelectorAll("*")).flatMap((e) => e.getAttributeNames().filter((n) => n.startsWith("on")));
  expect(handlers).toEqual([]);
  expect(body.querySelectorAll("img")).toHaveLength(1);
  expect(body.querySelector("img")!.getAttribute("src")).toBe("cid:qmsig1.png");
  expect(applied.parts.map((p) => p.cid)).toEqual(["qmsig1.png"]);
});

it("builds a local set from the identity when the server has no signature service, and saving there counts as saved", async () => {
  api.on("POST /api/workspace", { status: 404, json: { error: "not_found" } });
  api.on("POST /api/jmap", { json: { methodResponses: [] } });
  const { store, source } = await loadSignatures("anna@x.de", { id: "i1", email: "anna@x.de", textSignature: "Anna\nBerg" }, "");
  expect(source).toBe("local");
  expect(store.items.map((i) => i.name)).toEqual(["Signatur"]);
  expect(store.defaultNew).toBe(store.defaultReply);
  expect(localSignatures("ANNA@x.de")).toEqual(store);
  expect(startSignature("anna@x.de", "reply", { id: "i1", email: "anna@x.de" }, "")?.html).toBe("<p>Anna</p><p>Berg</p>");

  const long = { ...store, items: [{ ...store.items[0], html: `<p>${"x".repeat(3000)}</p>` }] };
  expect(await saveSignatures("anna@x.de", long, "i1")).toEqual({ saved: true, problem: null });
  const identity = JSON.parse(api.calls("POST /api/jmap").at(-1)!.body).calls[0][1].update.i1;
  expect(identity.htmlSignature).toBe("");
  expect(identity.textSignature).toHaveLength(2047);
});
