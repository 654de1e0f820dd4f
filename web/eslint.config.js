// The page's lint rules: the recommended JavaScript and TypeScript rules, the
// rules of React hooks, and the page's borders: the frame (src/app) imports
// views, never the reverse, and every server call goes through src/lib.

import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

const FETCH_OUTSIDE_LIB = "Server calls go through src/lib (api.tsx and its neighbours); a local data: address is read with readLocalAddress.";

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    languageOptions: {
      ecmaVersion: 2022,
      globals: { ...globals.browser, ...globals.node },
    },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_", caughtErrors: "none" }],
    },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/lib/**", "**/*.test.{ts,tsx}"],
    rules: {
      "no-restricted-globals": ["error", { name: "fetch", message: FETCH_OUTSIDE_LIB }],
      "no-restricted-properties": [
        "error",
        ...["window", "globalThis", "self"].map((object) => ({ object, property: "fetch", message: FETCH_OUTSIDE_LIB })),
      ],
    },
  },
  {
    // Tests may put a view inside the frame.
    files: ["src/views/**/*.{ts,tsx}"],
    ignores: ["**/*.test.{ts,tsx}"],
    rules: {
      "no-restricted-imports": ["error", { patterns: [{ regex: "^(\\.\\./)+app(/|$)", message: "Views do not import the frame (src/app); shared parts belong in src/lib." }] }],
    },
  },
);
