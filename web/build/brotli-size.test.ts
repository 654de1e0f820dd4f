// @vitest-environment node
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { brotliSize, sizeTable } from "./brotli-size";

// A small page on disk: an entry that loads one view on demand, and a public file.
let root: string;

function write(path: string, text: string): void {
  mkdirSync(dirname(join(root, path)), { recursive: true });
  writeFileSync(join(root, path), text);
}

beforeAll(() => {
  root = mkdtempSync(join(tmpdir(), "qm-brotli-size-"));
  write("index.html", '<!doctype html><script type="module" src="/main.js"></script>');
  write("main.js", 'document.body.onclick = () => import("./view.js").then((v) => v.show());\n');
  write("view.js", `export function show() { document.body.textContent = ${JSON.stringify("Ansicht ".repeat(200))}; }\n`);
  write("public/robots.txt", "User-agent: *\n");
});
afterAll(() => rmSync(root, { recursive: true, force: true }));

async function buildWith(budget: number): Promise<string> {
  const printed: string[] = [];
  const log = vi.spyOn(console, "log").mockImplementation((...args: unknown[]) => void printed.push(args.join(" ")));
  try {
    await build({ root, logLevel: "silent", configFile: false, plugins: [brotliSize(budget)], build: { outDir: "dist", emptyOutDir: true } });
  } finally {
    log.mockRestore();
  }
  return printed.join("\n");
}

describe("brotliSize", () => {
  it("lists every built file with its Brotli size, the main script first", async () => {
    const table = (await buildWith(400_000)).split("\n");
    expect(table[1]).toMatch(/^\/assets\/index-[\w-]+\.js +[\d,]+ +[\d,]+ {2}main script$/);
    for (const file of [/^\/assets\/view-[\w-]+\.js /, /^\/index\.html /, /^\/robots\.txt /]) {
      expect(table.some((line) => file.test(line))).toBe(true);
    }
    expect(table.at(-1)).toMatch(/^all files +[\d,]+$/);
  });

  it("fails the build when the main script is over its budget", async () => {
    await expect(buildWith(10)).rejects.toThrow(/index-[\w-]+\.js takes [\d,]+ bytes Brotli, over the budget of 10/);
  });
});

describe("sizeTable", () => {
  const files = [
    { path: "/a.js", plain: 900, brotli: 300 },
    { path: "/main.js", plain: 1000, brotli: 400 },
  ];
  it.each([
    [400, undefined],
    [399, "/main.js takes 400 bytes Brotli, over the budget of 399"],
  ])("with a budget of %i", (budget, complaint) => {
    expect(sizeTable(files, "/main.js", budget).overBudget).toBe(complaint);
  });
  it("complains when the main script is missing", () => {
    expect(sizeTable(files, "/gone.js", 1000).overBudget).toBe("the main script /gone.js is not among the built files");
  });
});

