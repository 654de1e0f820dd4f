// @vitest-environment node
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { build } from "vite";
import { afterAll, describe, expect, it } from "vitest";
import { entryLoader, loadEntryAfterDocument } from "./entry-loader";

const SCRIPT = '<script type="module" crossorigin src="/assets/index-A1.js"></script>';
const SHEET = '<link rel="stylesheet" crossorigin href="/assets/index-B2.css">';
const loaderOf = (html: string) => /<script type="module">(.*)<\/script>/.exec(html)?.[1] ?? "";
const page = (head: string) => `<!doctype html><html><head><title>t</title>\n${head}\n</head><body><div id="root"></div></body></html>`;

describe("loadEntryAfterDocument", () => {
  it("loads the sheet from the document and the script once the sheet is in or failed", () => {
    const out = loadEntryAfterDocument(page(`${SCRIPT}\n${SHEET}`));
    expect(out).not.toContain(SCRIPT);
    expect(out).not.toContain(SHEET);
    const loader = loaderOf(out);
    expect(loader).toContain('sheet.href = "/assets/index-B2.css"');
    expect(loader).toContain('sheet.onload = sheet.onerror = () => import("/assets/index-A1.js")');
    expect(loader.indexOf("onload")).toBeLessThan(loader.indexOf("appendChild"));
    expect(out).toContain('<div id="root"></div>');
  });

  it("imports the script at once when there is no sheet", () => {
    expect(loadEntryAfterDocument(page(SCRIPT))).toContain('<script type="module">import("/assets/index-A1.js");</script>');
  });

  it.each([
    ["no entry script", page(SHEET), /0 entry scripts/],
    ["two entry scripts", page(`${SCRIPT}${SCRIPT.replace("A1", "C3")}`), /2 entry scripts/],
    ["two sheets", page(`${SCRIPT}${SHEET}${SHEET.replace("B2", "D4")}`), /2 style sheets/],
  ])("refuses a page with %s", (_name, html, message) => {
    expect(() => loadEntryAfterDocument(html)).toThrow(message);
  });

  it.each([
    ["/assets/index-$&.js", "/assets/index-$1.css"],
    ["/assets/a$$b-$'.js", "/assets/a$`b.css"],
  ])("takes the names %s and %s literally", (script, sheet) => {
    const html = page(`${SCRIPT.replace("/assets/index-A1.js", () => script)}\n${SHEET.replace("/assets/index-B2.css", () => sheet)}`);
    const loader = loaderOf(loadEntryAfterDocument(html));
    expect(loader).toContain(`sheet.href = ${JSON.stringify(sheet)}`);
    expect(loader).toContain(`import(${JSON.stringify(script)})`);
  });

  it("keeps the document's own inline scripts", () => {
    const own = "<script>document.documentElement.classList.add('x');</script>";
    expect(loadEntryAfterDocument(page(`${own}${SCRIPT}${SHEET}`))).toContain(own);
  });
});

describe("entryLoader in a build", () => {
  let root = "";
  afterAll(() => rmSync(root, { recursive: true, force: true }));

  it("rewrites the document Vite wrote, with the built names", async () => {
    root = mkdtempSync(join(tmpdir(), "qm-entry-loader-"));
    const write = (path: string, text: string) => {
      mkdirSync(dirname(join(root, path)), { recursive: true });
      writeFileSync(join(root, path), text);
    };
    write("index.html", '<!doctype html><html><head></head><body><script type="module" src="/main.js"></script></body></html>');
    write("main.js", 'import "./style.css";\ndocument.body.append("da");\n');
    write("style.css", "body { color: red; }\n");
    await build({ root, logLevel: "silent", configFile: false, plugins: [entryLoader()], build: { outDir: "dist", emptyOutDir: true } });
    const html = readFileSync(join(root, "dist/index.html"), "utf8");
    expect(html).not.toMatch(/<script type="module" crossorigin src=|<link rel="stylesheet"/);
    expect(html).toMatch(/sheet\.href = "\/assets\/index-[\w-]+\.css"/);
    expect(html).toMatch(/import\("\/assets\/index-[\w-]+\.js"\)/);
  });
});
