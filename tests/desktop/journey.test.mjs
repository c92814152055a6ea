// The first-use journey, driven like a user: pointer and keys through xdotool on a
// fresh home with the local test relay; the test channel only reads what the pages
// show. First-run questions answered and saved, a tap on the whale opens the chat,
// an e-mail login that the relay confirms, a streamed reply, the memory it taught
// shown and forgotten, and the pet size changed from the settings window opened at
// the pet.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import { appIdentifier, pointTo, settingsPath, startPet, startTestRelay, waitFor, waitForReply, windowInfo, x11 } from './harness.mjs';

let pet;
let display;
let program;
let relay;
let relayUrl;

const xdotool = (...args) => x11(display.display, 'xdotool', args.map(String));
const readJson = (path) => JSON.parse(readFileSync(path, 'utf8'));
const dataFile = (name) => join(program.folders.data, appIdentifier, 'tidemote', name);

// Reads (never changes) where an element of a window's page sits on the screen.
async function elementOnScreen(label, selector) {
  const window = await program.window(label);
  const frame = await windowInfo(display.display, window.xid);
  const box = await program.evaluate(label, `
    const el = document.querySelector(${JSON.stringify(selector)});
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2, top: r.top, bottom: r.bottom,
      height: innerHeight, shown: r.width > 0 && r.height > 0 };`);
  if (!box || !box.shown) return null;
  return { ...box, screenX: Math.round(frame.x + box.x), screenY: Math.round(frame.y + box.y), frame, xid: window.xid };
}

// Scrolls the page with the wheel until the element is in view, then clicks it.
async function click(label, selector, { clicks = 1 } = {}) {
  let place = await waitFor(() => elementOnScreen(label, selector), { what: `${selector} in ${label}` });
  for (let turns = 0; turns < 40 && (place.top < 0 || place.bottom > place.height); turns += 1) {
    await pointTo(display.display, place.frame.x + 20, place.frame.y + Math.min(place.height, 200) / 2);
    await xdotool('click', place.top < 0 ? 4 : 5);
    await new Promise((done) => setTimeout(done, 60));
    place = await elementOnScreen(label, selector);
  }
  assert.ok(place.top >= 0 && place.bottom <= place.height, `${selector} scrolled into view`);
  await pointTo(display.display, place.screenX, place.screenY);
  await xdotool('click', '--repeat', clicks, '--delay', 120, 1);
}

// Without a window manager nobody hands out the keyboard focus on a click: give it
// to the window, as a manager would, then type.
async function typeInto(label, selector, text) {
  await click(label, selector);
  const window = await program.window(label);
  await xdotool('windowfocus', '--sync', window.xid);
  await waitFor(() => program.evaluate(label, `return document.activeElement === document.querySelector(${JSON.stringify(selector)})`),
    { what: `the focus in ${selector}` });
  const value = () => program.evaluate(label, `return document.querySelector(${JSON.stringify(selector)}).value`);
  // xdotool types other scripts through a key it maps for the moment and unmaps
  // right after; under load the page reads such a key after the unmapping and
  // loses it. So each character is typed and seen in the field before the next,
  // and one that went missing is typed again, as a user fixing a typo would.
  const pieces = [...text].every((character) => character.charCodeAt(0) < 0x80) ? [text] : [...text];
  let typed = '';
  for (const piece of pieces) {
    const want = typed + piece;
    for (let attempt = 1; ; attempt += 1) {
      await xdotool('type', '--delay', 40, piece);
      try {
        await waitFor(async () => (await value()) === want, { what: `"${want}" in ${selector}`, timeout: 5000 });
        break;
      } catch (error) {
        const now = await value();
        if (attempt === 4 || !now.startsWith(typed)) throw new Error(`${error.message} (it holds ${JSON.stringify(now)})`);
        // Whatever came instead of the piece goes before the next try.
        for (let extra = [...now].length - [...typed].length; extra > 0; extra -= 1) await xdotool('key', 'BackSpace');
      }
    }
    typed = want;
  }
}

// A list opens a popup of its own, which under load may open after the keys were
// sent; End picks the last entry whether the popup took the keys or the closed
// list did, so another try never walks past it.
async function chooseLastOption(label, selector, value) {
  const window = await program.window(label);
  const current = () => program.evaluate(label, `return document.querySelector(${JSON.stringify(selector)}).value`);
  for (let attempt = 1; ; attempt += 1) {
    await click(label, selector);
    await xdotool('windowfocus', '--sync', window.xid);
    await new Promise((done) => setTimeout(done, 300));
    await xdotool('key', '--delay', 100, 'End', 'Return');
    try {
      await waitFor(async () => (await current()) === value, { what: `${value} chosen in ${selector}`, timeout: 5000 });
      return;
    } catch (error) {
      if (attempt === 4) throw new Error(`${error.message} (it shows ${JSON.stringify(await current())})`);
      await xdotool('key', 'Escape');
    }
  }
}

const pageText = (label, selector) =>
  program.evaluate(label, `const el = document.querySelector(${JSON.stringify(selector)}); return el ? el.textContent : null`);

before(async () => {
  relay = await startTestRelay();
  relayUrl = relay.url;
  pet = await startPet({ settings: null, env: { TIDEMOTE_RELAY_URL: relayUrl } });
  ({ display, program } = pet);
});

after(async () => {
  await pet?.stop();
  relay?.stop();
});

test('the first use, from the first-run questions to a resized whale', { timeout: 240000 }, async () => {
  // 1. The settings window shows the first-run questions; answered and saved.
  await waitFor(async () => (await program.window('settings'))?.mapped, { what: 'the settings window on the first run' });
  await waitFor(() => program.evaluate('settings', "return !document.getElementById('first-run-card').hidden"),
    { what: 'the first-run card' });
  await click('settings', '#age-adult');
  await click('settings', '#stats-opt-in');
  await click('settings', '#save');
  await waitFor(() => {
    const saved = readJson(settingsPath(program.folders));
    return saved.first_run_done && saved.age_confirmed && saved.is_adult && saved.stats_opt_in;
  }, { what: 'the answers in settings.json' });
  await waitFor(() => program.evaluate('settings', "return document.getElementById('first-run-card').hidden"),
    { what: 'the first-run card to go' });
  await click('settings', '#close');
  await waitFor(async () => !(await program.window('settings')).visible, { what: 'the settings window to hide' });

  // 2. A tap on the whale opens the chat.
  await click('main', '#whale');
  await waitFor(() => program.evaluate('main', "return document.getElementById('root').classList.contains('chat-open')"),
    { what: 'the chat to open after a tap' });

  // 3. The login card takes an address; the test relay confirms the link by itself.
  await waitFor(() => program.evaluate('main', "return !document.getElementById('login-card').hidden"),
    { what: 'the login card' });
  await typeInto('main', '#login-email', 'whale@example.com');
  await xdotool('key', 'Return');
  await waitFor(() => program.evaluate('main', "return document.getElementById('login-card').hidden"),
    { what: 'the login to be confirmed', timeout: 60000 });

  // 4. A message streams back.
  await typeInto('main', '#chat-input', '我喜欢海豚');
  await xdotool('key', 'Return');
  const reply = await waitForReply(program, '我喜欢海豚', { timeout: 60000 });
  assert.ok(reply.length > 0);

  // 5. The memory panel shows what was learned and forgets it.
  await waitFor(() => existsSync(dataFile('memory.json')) && readJson(dataFile('memory.json')).items.length > 0,
    { what: 'a learned memory', timeout: 30000 });
  await click('main', '#memory-btn');
  await waitFor(async () => (await pageText('main', '#memory-list .memory-text'))?.includes('海豚'),
    { what: 'the memory in the panel' });
  // Two clicks: the first arms the button, the second forgets. A list refreshed in
  // between (a sync that just finished) shows a fresh button: then click twice again.
  const forgotten = async () => (await pageText('main', '#memory-list')) === '还没记住什么小事，和我多聊聊吧。';
  for (let attempt = 1; ; attempt += 1) {
    try {
      await click('main', '#memory-list .memory-forget');
      await waitFor(() => program.evaluate('main', "return !!document.querySelector('#memory-list .memory-forget.armed')"),
        { what: 'the forget button armed', timeout: 2000 });
      await click('main', '#memory-list .memory-forget');
      await waitFor(forgotten, { what: 'the memory to be forgotten', timeout: 5000 });
      break;
    } catch (error) {
      if (attempt === 3) throw new Error(`${error.message} (the panel: ${JSON.stringify(await pageText('main', '#memory-list'))})`);
    }
  }
  assert.deepEqual(readJson(dataFile('memory.json')).items, []);

  // 6. The settings window opens from the pet; a larger whale resizes the window
  // around the whale's centre.
  await click('main', '#chat-close');
  await waitFor(() => program.evaluate('main', "return !document.getElementById('root').classList.contains('chat-open')"),
    { what: 'the chat to close' });
  const main = await program.window('main');
  const before = await waitFor(async () => {
    const info = await windowInfo(display.display, main.xid);
    return info.width === 216 && info;
  }, { what: 'the pet window at 216 × 216' });
  await click('main', '#gear');
  await waitFor(async () => (await program.window('settings')).visible, { what: 'the settings window from the gear' });
  await chooseLastOption('settings', '#pet-size', '280');
  await click('settings', '#save');
  await waitFor(() => readJson(settingsPath(program.folders)).pet_size === 280, { what: 'pet_size 280 in settings.json' });
  const grown = await waitFor(async () => {
    const info = await windowInfo(display.display, main.xid);
    return info.width === 296 && info.height === 296 && info;
  }, { what: 'the pet window at 296 × 296' });
  // 80 more pixels each way, half of them on each side.
  assert.deepEqual({ x: grown.x, y: grown.y }, { x: before.x - 40, y: before.y - 40 });
});
