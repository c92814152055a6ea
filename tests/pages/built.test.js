// The pages as built from web/ and embedded: each page has one inline style element
// with the nonce placeholder and every style sheet it names, one external script, and
// nothing the policy would refuse; each script is one strict classic script.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");

const REPO = path.resolve(__dirname, "..", "..");
const WEB = path.join(REPO, "web");

function distDir() {
  const fromEnv = process.env.TIDEMOTE_DIST_DIR;
  if (fromEnv) return fromEnv;
  const candidates = fs.readdirSync(REPO)
    .filter((d) => d === "build" || d.startsWith("build-"))
    .map((d) => path.join(REPO, d, "dist"))
    .filter((p) => fs.existsSync(path.join(p, "index.html")))
    .sort((a, b) => fs.statSync(b).mtimeMs - fs.statSync(a).mtimeMs);
  if (!candidates.length) throw new Error("the pages are not built: set TIDEMOTE_DIST_DIR or build the project");
  return candidates[0];
}

const DIST = distDir();
const built = (name) => fs.readFileSync(path.join(DIST, name), "utf8");

for (const [page, script] of [["index.html", "app.js"], ["settings.html", "settings.js"]]) {
  test(`${page}: one nonced style element holding its sheets, one external script`, () => {
    const html = built(page);
    const styles = [...html.matchAll(/<style\b([^>]*)>([\s\S]*?)<\/style>/g)];
    assert.equal(styles.length, 1, "one style element");
    assert.equal(styles[0][1], ' nonce="__TIDEMOTE_STYLE_NONCE__"', "the nonce placeholder as the native side expects it");
    assert.doesNotMatch(html, /@styles/, "the list of sheets was replaced");

    const source = fs.readFileSync(path.join(WEB, page), "utf8");
    const named = /\/\* @styles ([^*]*)\*\//.exec(source);
    const sheets = named ? named[1].trim().split(/\s+/) : [];
    if (page === "index.html") assert.ok(sheets.length > 0, "the pet page names its style sheets");
    for (const sheet of sheets) {
      assert.ok(styles[0][2].includes(fs.readFileSync(path.join(WEB, sheet), "utf8")), sheet + " is in the style element");
    }

    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    assert.deepEqual(scripts.map((s) => [s[1], s[2]]), [[` src="${script}" defer`, ""]], "one external script, nothing inline");
    assert.doesNotMatch(html, /\sstyle\s*=/i, "no style attributes");
    assert.doesNotMatch(html, /<[^>]*\son[a-z]+\s*=/i, "no inline handlers");
  });

  test(`${script}: one strict classic script with its modules inside`, () => {
    const js = built(script);
    assert.ok(js.startsWith('"use strict";\n'), "strict from its first line");
    assert.doesNotMatch(js, /^\s*(import|export)\b/m, "no module syntax left");
  });
}
