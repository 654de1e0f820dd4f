// @vitest-environment node
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { licenses, packageDirOfModule, readPackageLicense, renderLicenses } from "./licenses";

// A small project on disk: three packages in node_modules (one with a nested
// copy of a fourth), of which the entry uses two.
let root: string;

function write(path: string, text: string): void {
  mkdirSync(dirname(join(root, path)), { recursive: true });
  writeFileSync(join(root, path), text);
}

beforeAll(() => {
  root = mkdtempSync(join(tmpdir(), "qm-licenses-"));
  write("node_modules/alpha/package.json", '{"name":"alpha","version":"1.2.0","license":"MIT","main":"dist/esm/index.js"}');
  write("node_modules/alpha/LICENSE", "MIT License\n\nCopyright (c) Alpha\n");
  write("node_modules/alpha/dist/esm/package.json", '{"type":"module"}');
  write("node_modules/alpha/dist/esm/index.js", 'export function alpha() { return "alpha-code"; }');
  write("node_modules/@team/beta/package.json", '{"name":"@team/beta","version":"2.0.0","license":"ISC","main":"index.js"}');
  write("node_modules/@team/beta/LICENSE.md", "ISC License (beta)");
  write("node_modules/@team/beta/index.js", 'import { gamma } from "gamma"; export const beta = () => "beta-" + gamma();');
  write("node_modules/@team/beta/node_modules/gamma/package.json", '{"name":"gamma","version":"0.1.0","license":"Apache-2.0","main":"index.js"}');
  write("node_modules/@team/beta/node_modules/gamma/index.js", 'export const gamma = () => "gamma";');
  write("node_modules/unused/package.json", '{"name":"unused","version":"9.9.9","license":"GPL-3.0","main":"index.js","sideEffects":false}');
  write("node_modules/unused/LICENSE", "should not appear");
  write("node_modules/unused/index.js", 'export const unused = () => "unused";');
  write("src/main.js", 'import { alpha } from "alpha";\nimport { beta } from "@team/beta";\nimport { unused } from "unused";\nvoid unused;\ndocument.title = alpha() + beta();\n');
  write("src/styled.js", 'import "./styled.css";\nimport { alpha } from "alpha";\ndocument.title = alpha();\n');
  write("src/styled.css", "body { color: red; }");
  write("styled.html", '<!doctype html><html><body><script type="module" src="/src/styled.js"></script></body></html>');
  write("index.html", '<!doctype html><html><body><script type="module" src="/src/main.js"></script></body></html>');
});

afterAll(() => rmSync(root, { recursive: true, force: true }));

describe("packageDirOfModule", () => {
  it.each([
    ["a file below a folder that only sets the module type", "node_modules/alpha/dist/esm/index.js", "node_modules/alpha"],
    ["a scoped package with a query", "node_modules/@team/beta/index.js?commonjs-proxy", "node_modules/@team/beta"],
    ["a nested copy", "node_modules/@team/beta/node_modules/gamma/index.js", "node_modules/@team/beta/node_modules/gamma"],
    ["the project's own code", "src/main.js", null],
  ])("%s", (_, file, dir) => {
    expect(packageDirOfModule(join(root, file), root)).toBe(dir && join(root, dir));
  });

  it.each([
    ["\0alpha/runtime.js", "node_modules/alpha"],
    ["\0@team/beta/helper.js", "node_modules/@team/beta"],
    ["\0virtual:nothing", null],
  ])("virtual id %j", (id, dir) => {
    expect(packageDirOfModule(id, root)).toBe(dir && join(root, dir));
  });
});

it("renders one block per package, sorted, without repeats, noting a missing licence file", () => {
  const gamma = readPackageLicense(join(root, "node_modules/@team/beta/node_modules/gamma"));
  const alpha = readPackageLicense(join(root, "node_modules/alpha"));
  expect(gamma).toEqual({ name: "gamma", version: "0.1.0", license: "Apache-2.0", text: "" });
  expect(renderLicenses([gamma, alpha, gamma])).toBe(
    "alpha@1.2.0\nLicense: MIT\n\nMIT License\n\nCopyright (c) Alpha\n\n" +
      "-".repeat(80) +
      "\n\ngamma@0.1.0\nLicense: Apache-2.0\n\n(The package ships no licence file.)\n",
  );
});

async function bundledLicenses(page: string, stylePackages: string[]): Promise<string> {
  const outDir = join(root, "out", page);
  await build({
    root,
    configFile: false,
    logLevel: "silent",
    plugins: [licenses({ stylePackages })],
    build: { outDir, minify: false, rolldownOptions: { input: join(root, page) } },
  });
  return readFileSync(join(outDir, "licenses.txt"), "utf8");
}

const packageLines = (text: string) => text.split("\n").filter((line) => /^\S+@\d/.test(line));

it("emits licenses.txt for exactly the packages whose code is in the bundle", async () => {
  // "unused" is named as a style package, but this page has no style sheet.
  const text = await bundledLicenses("index.html", ["unused"]);
  expect(packageLines(text)).toEqual(["@team/beta@2.0.0", "alpha@1.2.0", "gamma@0.1.0"]);
  expect(text).toContain("ISC License (beta)");
  expect(text).not.toContain("should not appear");
});

it("adds the style packages when a style sheet is emitted", async () => {
  const text = await bundledLicenses("styled.html", ["unused"]);
  expect(packageLines(text)).toEqual(["alpha@1.2.0", "unused@9.9.9"]);
});
