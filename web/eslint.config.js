// ESLint for the pages' sources and their tests (run by the pages-lint test):
//   tests/pages/node_modules/.bin/eslint --config web/eslint.config.js web tests/pages
// ESLint and its rule sets are installed with the page tests (tests/pages/package.json),
// so they are loaded from there.
"use strict";

const path = require("node:path");
const { createRequire } = require("node:module");

const fromPageTests = createRequire(path.join(__dirname, "..", "tests", "pages", "package.json"));
const js = fromPageTests("@eslint/js");
const globals = fromPageTests("globals");

// Texts enter the pages as text only; markup from strings and code from strings are out.
const htmlSinks = [
  { property: "innerHTML", message: "Set textContent or build elements; texts never enter as HTML." },
  { property: "outerHTML", message: "Build elements; texts never enter as HTML." },
  { property: "insertAdjacentHTML", message: "Use insertAdjacentText or build elements." },
  { property: "createContextualFragment", message: "Build elements; texts never enter as HTML." },
  { object: "document", property: "write", message: "Build elements; texts never enter as HTML." },
  { object: "document", property: "writeln", message: "Build elements; texts never enter as HTML." },
];
const safety = {
  "no-eval": "error",
  "no-implied-eval": "error",
  "no-new-func": "error",
  "no-script-url": "error",
  "no-restricted-properties": ["error", ...htmlSinks],
  "no-restricted-syntax": ["error", {
    // Style attributes are refused by the policy and inline handlers are not ours.
    selector: "CallExpression[callee.property.name='setAttribute'][arguments.0.value=/^(style$|on)/i]",
    message: "Set styles through element.style and handlers with addEventListener.",
  }],
};
const common = {
  ...js.configs.recommended.rules,
  ...safety,
  "no-unused-vars": ["error", { args: "after-used", caughtErrors: "all" }],
  "no-var": "error",
  "prefer-const": "error",
  "eqeqeq": ["error", "always", { null: "ignore" }],
};

module.exports = [
  {
    files: ["web/**/*.js"],
    languageOptions: { ecmaVersion: 2022, sourceType: "module", globals: { ...globals.browser } },
    rules: {
      ...common,
      // lib/bridge.js is the one reader of the shell's bridge.
      "no-restricted-properties": ["error", ...htmlSinks,
        { object: "window", property: "__SHELL__", message: "Use invoke and listen from lib/bridge.js." }],
    },
  },
  {
    files: ["web/lib/bridge.js"],
    rules: { "no-restricted-properties": ["error", ...htmlSinks] },
  },
  {
    files: ["web/eslint.config.js"],
    languageOptions: { ecmaVersion: 2022, sourceType: "commonjs", globals: { ...globals.node } },
    rules: common,
  },
  {
    // Test code runs in node and, inside page.evaluate, in the page.
    files: ["tests/pages/**/*.js"],
    languageOptions: { ecmaVersion: 2022, sourceType: "commonjs", globals: { ...globals.node, ...globals.browser } },
    rules: common,
  },
];
