// The page's borders as the lint rules hold them: a view that imports the
// frame and a call of fetch outside src/lib are errors; the same code in
// src/lib, and a view importing from src/lib, pass.
// @vitest-environment node
import { ESLint } from "eslint";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const web = fileURLToPath(new URL("..", import.meta.url));
const eslint = new ESLint({ cwd: web, overrideConfigFile: `${web}eslint.config.js` });

async function rulesHit(code: string, file: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath: file });
  return result.messages.map((message) => message.ruleId ?? message.message);
}

describe("page borders", () => {
  it.each([
    ["a view importing the frame", 'import { x } from "../../app/shell-logic";\nexport const y = x;\n', "src/views/mail/a.ts", ["no-restricted-imports"]],
    ["a deeper view importing the frame", 'import { x } from "../../../app";\nexport const y = x;\n', "src/views/mail/list/a.ts", ["no-restricted-imports"]],
    ["a view importing src/lib", 'import { x } from "../../lib/mail-ref";\nexport const y = x;\n', "src/views/mail/a.ts", []],
    ["the frame importing a view", 'import { x } from "../views/mail/a";\nexport const y = x;\n', "src/app/a.ts", []],
    ["fetch in a view", 'export const r = fetch("/api/x");\n', "src/views/settings/a.ts", ["no-restricted-globals"]],
    ["window.fetch in the frame", 'export const r = window.fetch("/api/x");\n', "src/app/a.ts", ["no-restricted-properties"]],
    ["fetch in src/lib", 'export const r = fetch("/api/x");\n', "src/lib/a.ts", []],
  ])("%s", async (_name, code, file, rules) => {
    expect(await rulesHit(code, file)).toEqual(rules);
    // The first lint loads the TypeScript parser.
  }, 60_000);
});
