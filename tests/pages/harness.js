// Page test harness: Debian's chromium driven by playwright-core, the pages served by
// tools/page-server (the embedded assets with the shell's policy and a fresh style
// nonce), a fake bridge injected before app.js, and the page clock under test control.
"use strict";

const { spawn } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const assert = require("node:assert/strict");
const readline = require("node:readline");

let chromium;
try {
  ({ chromium } = require("playwright-core"));
} catch {
  throw new Error("playwright-core is missing: run `npm ci` in tests/pages (tools/install-deps.sh does)");
}
const installFakeBridge = require("./fake-bridge.js");

const REPO = path.resolve(__dirname, "..", "..");

function findPageServer() {
  const fromEnv = process.env.TIDEMOTE_PAGE_SERVER;
  if (fromEnv) return fromEnv;
  const candidates = fs.readdirSync(REPO)
    .filter((d) => d === "build" || d.startsWith("build-"))
    .map((d) => path.join(REPO, d, "tools", "page-server", "page-server"))
    .filter((p) => fs.existsSync(p))
    .sort((a, b) => fs.statSync(b).mtimeMs - fs.statSync(a).mtimeMs);
  if (!candidates.length) throw new Error("page-server not built: set TIDEMOTE_PAGE_SERVER or build the project");
  return candidates[0];
}

function startPageServer() {
  return new Promise((resolve, reject) => {
    const child = spawn(findPageServer(), ["0"], { stdio: ["ignore", "pipe", "inherit"] });
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error("page-server exited with " + code)));
    readline.createInterface({ input: child.stdout }).once("line", (line) => {
      const m = /^listening (\d+)$/.exec(line);
      if (!m) return reject(new Error("page-server said: " + line));
      child.removeAllListeners("exit");
      resolve({ child, origin: "http://127.0.0.1:" + m[1] });
    });
  });
}

const LAUNCH_ARGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];

// What the native side answers when a test does not say otherwise.
function defaultAnswers() {
  const v = (value) => ({ value });
  return {
    log_frontend: v(null),
    log_bootstrap: v(null),
    get_chat_history: v([]),
    get_nickname: v("主人"),
    get_settings: v({ ocean_sound: false }),
    get_activity_status: v({ idle_seconds: 3, mouse_idle_seconds: 3, keys_per_minute: 0, typing_now: false }),
    get_relay_status: v({ relay_url: "http://127.0.0.1:8765", is_mock_relay: true, memory_count: 2, logged_in: true }),
    get_auth_status: v({ logged_in: true, email: "me@example.com",
      sync: { state: "synced", revision: 1, last_synced_at: "", message: "" } }),
    get_intro: v("你好呀主人，我是潮粒。今天也一起加油吧！"),
    get_memories: v([]),
    open_chat: v(null),
    close_chat: v(null),
    open_settings: v(null),
    dismiss_greeting: v(null),
    set_ocean_sound: v(null),
    note_activity: v(null),
    set_click_regions: v(null),
  };
}

const FIXED_TIME = new Date("2026-03-02T10:00:00+08:00");

class Pages {
  async start() {
    this.server = await startPageServer();
    this.browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: LAUNCH_ARGS });
  }

  async stop() {
    if (this.browser) await this.browser.close();
    if (this.server) this.server.child.kill();
  }

  // Opens the pet page, or options.page ("settings.html"). options.shell false: no bridge at all (browser preview).
  // options.answers: overrides of the default answer table. options.before(page):
  // extra init scripts to add before the page loads.
  async open(options = {}) {
    const context = await this.browser.newContext({
      viewport: options.viewport || { width: 216, height: 216 },
      deviceScaleFactor: 1,
    });
    const page = await context.newPage();
    const console = [];
    const errors = [];
    page.on("console", (m) => console.push({ type: m.type(), text: m.text() }));
    page.on("pageerror", (e) => errors.push(String(e)));
    // Installed and paused: page time moves only when a test runs it forward.
    const start = options.time || FIXED_TIME;
    // Installed well before the start: the installed clock runs on until paused, and
    // pausing at a moment it has already passed is refused (a busy machine can take
    // seconds between the two calls). No page is open yet, so the jump fires nothing.
    await context.clock.install({ time: start - 3600 * 1000 });
    await context.clock.pauseAt(start);
    if (options.shell !== false) {
      const answers = Object.assign(defaultAnswers(), options.answers);
      const follow = options.follow === undefined ? { open_chat: "open-chat", close_chat: "close-chat" } : options.follow;
      await page.addInitScript(installFakeBridge, { answers, follow });
    }
    if (options.before) await options.before(page);
    // app.js is deferred: it has run once the load event has fired.
    await page.goto(this.server.origin + "/" + (options.page || "index.html"));
    return new PetPage(context, page, console, errors);
  }
}

class PetPage {
  constructor(context, page, console, errors) {
    this.context = context;
    this.page = page;
    this.console = console;
    this.errors = errors;
  }

  get clock() { return this.context.clock; }
  eval(fn, arg) { return this.page.evaluate(fn, arg); }

  calls(name) { return this.eval((n) => window.__fake.callsOf(n), name); }
  async callNames() { return this.eval(() => window.__fake.calls.map((c) => c.name)); }
  emit(name, payload) { return this.eval(([n, p]) => window.__fake.emit(n, p), [name, payload]); }
  fake(method, ...args) { return this.eval(([m, a]) => window.__fake[m](...a), [method, args]); }
  async logs(command) {
    return (await this.calls(command)).map((c) => c.args.event + " " + c.args.detail);
  }

  text(selector) { return this.page.locator(selector).innerText(); }
  visible(selector) { return this.page.locator(selector).isVisible(); }
  hasClass(selector, name) {
    return this.eval(([s, n]) => document.querySelector(s).classList.contains(n), [selector, name]);
  }
  rootClasses() { return this.eval(() => Array.from(document.getElementById("root").classList).sort()); }
  messages() {
    return this.eval(() => Array.from(document.querySelectorAll("#messages .msg")).map((m) => ({
      kind: m.classList.contains("msg-user") ? "user" : m.classList.contains("msg-note") ? "note" : "whale",
      typing: m.classList.contains("typing"),
      text: m.querySelector(".msg-text") ? m.querySelector(".msg-text").textContent : "",
      image: m.querySelector("img") ? m.querySelector("img").getAttribute("src") : null,
    })));
  }

  // The context menu opens with the pet interaction work; its items are clicked directly.
  menuItem(selector) { return this.page.locator(selector).dispatchEvent("click"); }

  // Lets timers due within ms run (promises in between settle as they would).
  async run(ms) { await this.clock.runFor(ms); }

  // Resolves after the page's next rendering update, once the resize observers due in it
  // have run: the page clock does not drive rendering.
  afterRendering() {
    return this.eval(() => new Promise((resolve) => {
      const observer = new ResizeObserver(() => {
        observer.disconnect();
        resolve();
      });
      observer.observe(document.documentElement);
    }));
  }

  // Waits with real time for work the page clock does not drive (file reading,
  // image decoding).
  async until(fn, arg, what) {
    const deadline = Date.now() + 5000;
    for (;;) {
      const value = await this.eval(fn, arg);
      if (value) return value;
      if (Date.now() > deadline) throw new Error("timed out waiting for " + (what || fn.toString()));
      await new Promise((r) => setTimeout(r, 25));
    }
  }

  // Every page must run under the served policy without a single refusal.
  assertClean() {
    const policy = this.console.filter((m) => /Content Security Policy|Refused to/i.test(m.text));
    assert.deepEqual(policy, [], "policy violations on the console");
    assert.deepEqual(this.errors, [], "uncaught page errors");
  }

  async close() {
    const violations = await this.eval(() => (window.__fake ? window.__fake.violations : [])).catch(() => []);
    await this.context.close();
    assert.deepEqual(violations, [], "securitypolicyviolation events");
    this.assertClean();
  }
}

// One browser and one page server per test file; `page(t, options)` opens a page
// that is closed (and checked for policy violations) when the test ends.
function setup(test) {
  const pages = new Pages();
  test.before(() => pages.start());
  test.after(() => pages.stop());
  return async function open(t, options) {
    const pet = await pages.open(options);
    t.after(() => pet.close());
    return pet;
  };
}

module.exports = { setup, FIXED_TIME };
