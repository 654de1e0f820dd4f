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

/**
 * Runs a built loader against a stand-in window and records what it does: the
 * listeners it adds, the tasks it queues, the sheets it appends and the
 * modules it imports.
 */
function runLoader(loader: string) {
  const seen: string[] = [];
  const listeners = new Map<string, () => void>();
  const tasks: (() => void)[] = [];
  const sheets: { rel: string; href: string; onload?: () => void; onerror?: () => void }[] = [];
  const document = {
    createElement: () => ({ rel: "", href: "", crossOrigin: null as string | null }),
    head: { appendChild: (sheet: (typeof sheets)[number]) => (seen.push(`sheet ${sheet.href}`), sheets.push(sheet)) },
  };
  const run = new Function("addEventListener", "setTimeout", "document", "importModule", loader.replaceAll("import(", "importModule("));
  run(
    (name: string, listener: () => void) => listeners.set(name, listener),
    (task: () => void) => tasks.push(task),
    document,
    (path: string) => seen.push(`import ${path}`),
  );
  return {
    seen,
    sheets,
    fire: (name: string) => listeners.get(name)?.(),
    runTasks: () => tasks.splice(0).forEach((task) => task()),
  };
}

describe("loadEntryAfterDocument", () => {
  it("starts nothing before the load event, then the sheet one task later and the script once the sheet is in", () => {
    const out = loadEntryAfterDocument(page(`${SCRIPT}\n${SHEET}`));
    expect(out).not.toContain(SCRIPT);
    expect(out).not.toContain(SHEET);
    expect(out).toContain('<div id="root"></div>');
    const win = runLoader(loaderOf(out));
    win.runTasks();
    expect(win.seen).toEqual([]);
    win.fire("load");
    expect(win.seen).toEqual([]);
    win.runTasks();
    expect(win.seen).toEqual(["sheet /assets/index-B2.css"]);
    expect(win.sheets[0].rel).toBe("stylesheet");
    win.sheets[0].onload?.();
    expect(win.seen).toEqual(["sheet /assets/index-B2.css", "import /assets/index-A1.js"]);
  });

  it("imports the script also when the sheet failed", () => {
    const win = runLoader(loaderOf(loadEntryAfterDocument(page(`${SCRIPT}\n${SHEET}`))));
    win.fire("load");
    win.runTasks();
    win.sheets[0].onerror?.();
    expect(win.seen).toEqual(["sheet /assets/index-B2.css", "import /assets/index-A1.js"]);
  });

  it("imports the script one task after the load event when there is no sheet", () => {
    const win = runLoader(loaderOf(loadEntryAfterDocument(page(SCRIPT))));
    win.fire("load");
    expect(win.seen).toEqual([]);
    win.runTasks();
    expect(win.seen).toEqual(["import /assets/index-A1.js"]);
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
