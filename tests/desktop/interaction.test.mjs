// The pet on a real X display: the input shape follows the pointer (the whole window
// over the whale, only the pet's own regions elsewhere), a click beside the whale
// reaches the window below, a tap on the whale opens the chat, and the controls of a
// memory panel that scrolls take clicks over their whole box.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { appIdentifier, petOverSettings, pointTo, startPet, waitFor, windowInfo, x11 } from './harness.mjs';

let pet;
let display;
let program;

// More memories than the memory panel shows at once: its list scrolls.
const MEMORIES = 10;
function seedMemories(folders) {
  const folder = join(folders.data, appIdentifier, 'tidemote');
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  const at = '2024-05-01T08:00:00Z';
  const items = Array.from({ length: MEMORIES }, (_, i) => ({
    id: `seed-${i}`, text: `记住的第 ${i + 1} 件小事`, kind: 'fact', created_at: at, updated_at: at, source: 'chat',
  }));
  writeFileSync(join(folder, 'memory.json'), JSON.stringify({ version: 1, items }));
}

before(async () => {
  pet = await startPet({ prepare: seedMemories });
  ({ display, program } = pet);
});

after(() => pet?.stop());

const audit = () => {
  const path = join(program.folders.data, appIdentifier, 'audit.log');
  return existsSync(path) ? readFileSync(path, 'utf8') : '';
};
const covers = (shape, x, y) => shape.some(([sx, sy, w, h]) => sx <= x && x < sx + w && sy <= y && y < sy + h);
const pointer = (...args) => x11(display.display, 'xdotool', args);

test('clicks pass beside the whale and the whale takes them where it is drawn', async () => {
  // The page has said where the whale is: {22, 3, 191, 181} and the gear.
  await waitFor(() => /\[CLICK_REGIONS\] n=2 \[22,3,191,181\] \[193,193,20,20\]/.test(audit()),
    { what: 'the pet page to report its regions' });

  // The settings window lies below the pet.
  const { pet, below, main } = await petOverSettings(display, program);
  const shape = async () => (await program.window('main')).input_shape;

  // Over the whale: the whole window catches the pointer.
  await pointer('mousemove', '--sync', String(pet.x + 100), String(pet.y + 100));
  await waitFor(async () => JSON.stringify(await shape()) === JSON.stringify([[0, 0, 216, 216]]),
    { what: 'the whole window to catch the pointer' });

  // In the band below the whale: only the pet's regions catch it.
  await pointer('mousemove', '--sync', String(pet.x + 100), String(pet.y + 205));
  const passing = await waitFor(async () => {
    const now = await shape();
    return !covers(now, 100, 205) && now;
  }, { what: 'the window to let the pointer through beside the whale' });
  assert.ok(covers(passing, 100, 100) && covers(passing, 22, 3) && covers(passing, 200, 200),
    'the whale and the gear still catch it: ' + JSON.stringify(passing));
  assert.equal(covers(passing, 21, 100), false);
  assert.match(audit(), /\[CLICK_THROUGH\] ignore=false cx=100 cy=100\n/);

  await pointer('click', '1');
  const clicks = await waitFor(() => program.evaluate('settings', 'return window.__clicks.length ? window.__clicks : null'),
    { what: 'the click to reach the window below' });
  assert.deepEqual(clicks, [[pet.x + 100 - below.x, pet.y + 205 - below.y]]);
  assert.match(audit(), /\[CLICK_THROUGH\] ignore=true cx=100 cy=205\n/);

  // A tap on the whale, straight after the pointer arrives: the pet's own shape takes
  // it, and the chat opens half a second later.
  await pointer('mousemove', '--sync', String(pet.x + 110), String(pet.y + 110), 'click', '1');
  await waitFor(() => program.evaluate('main', "return document.getElementById('root').classList.contains('chat-open')"),
    { what: 'the chat panel to open' });
  const grown = await waitFor(async () => {
    const info = await windowInfo(display.display, main.xid);
    return info.width === 360 && info.height === 520 && info;
  }, { what: 'the pet window to grow for the chat' });
  assert.ok(grown);
  assert.equal(await program.evaluate('settings', 'return window.__clicks.length'), 1, 'the tap stayed with the pet');
  // Chat open: the whole window is one region, so it catches everywhere.
  await waitFor(async () => JSON.stringify(await shape()) === JSON.stringify([[0, 0, 360, 520]]),
    { what: 'the grown window to catch the pointer' });
});

test('the menu opened at the window edge stays whole at the size WebKitGTK draws it', async () => {
  const placed = await program.evaluate('main', `
    const wrap = document.getElementById('whale-wrap');
    const menu = document.getElementById('menu');
    const rightClick = () => wrap.dispatchEvent(new MouseEvent('contextmenu',
      { bubbles: true, cancelable: true, button: 2, clientX: innerWidth - 1, clientY: innerHeight - 1 }));
    rightClick();
    const box = menu.getBoundingClientRect();
    const shown = !menu.hidden;
    rightClick();
    return { shown, left: box.left, top: box.top, right: box.right, bottom: box.bottom, innerWidth, innerHeight };`);
  assert.ok(placed.shown, 'the menu opened');
  assert.ok(placed.left >= 0 && placed.top >= 0 && placed.right <= placed.innerWidth && placed.bottom <= placed.innerHeight,
    'inside the window: ' + JSON.stringify(placed));
});

test('the controls of a memory panel that scrolls take real clicks up to their right edge', async () => {
  const chatOpen = "return document.getElementById('root').classList.contains('chat-open')";
  if (!(await program.evaluate('main', chatOpen))) {
    await program.evaluate('main', "await window.__SHELL__.core.invoke('open_chat'); return true");
    await waitFor(() => program.evaluate('main', chatOpen), { what: 'the chat panel to open' });
  }
  const main = await program.window('main');
  const frame = await waitFor(async () => {
    const info = await windowInfo(display.display, main.xid);
    return info.width === 360 && info.height === 520 && info;
  }, { what: 'the pet window grown for the chat' });

  // The memory panel opened afresh: every row shown, none armed.
  const openPanel = async () => {
    await program.evaluate('main', `
      if (!document.getElementById('memory-panel').hidden) document.getElementById('memory-btn').click();
      document.getElementById('memory-btn').click();
      return true;`);
    await waitFor(() => program.evaluate('main', `
      return !document.getElementById('memory-panel').hidden &&
        document.querySelectorAll('#memory-list .memory-forget').length === ${MEMORIES} &&
        !document.querySelector('#memory-list .memory-forget.armed');`), { what: 'the memory panel with every row' });
  };
  const closed = "return document.getElementById('memory-panel').hidden";
  const armed = "return document.querySelector('#memory-list .memory-forget').classList.contains('armed')";

  await openPanel();
  const panel = await program.evaluate('main', `
    const panel = document.getElementById('memory-panel');
    return { scrollHeight: panel.scrollHeight, clientHeight: panel.clientHeight };`);
  assert.ok(panel.scrollHeight > panel.clientHeight, 'the list scrolls: ' + JSON.stringify(panel));

  // Each point clicked in a panel opened afresh; a share of the box's width, or two
  // pixels in from its right edge.
  const taken = {};
  for (const [name, selector, done] of [['×', '#memory-close', closed], ['忘记', '#memory-list .memory-forget', armed]]) {
    for (const [where, share] of [['left quarter', 0.25], ['middle', 0.5], ['right quarter', 0.75], ['right edge', null]]) {
      await openPanel();
      const box = await program.evaluate('main', `
        const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
        return { left: r.left, right: r.right, width: r.width, y: r.top + r.height / 2 };`);
      const x = share === null ? Math.ceil(box.right) - 2 : Math.round(box.left + box.width * share);
      await pointTo(display.display, frame.x + x, frame.y + Math.round(box.y));
      await x11(display.display, 'xdotool', ['click', '1']);
      taken[`${name} at its ${where} (x ${x})`] = await waitFor(() => program.evaluate('main', done),
        { what: `${name} to take the click`, timeout: 3000 }).then(() => true, () => false);
    }
  }
  assert.deepEqual(taken, Object.fromEntries(Object.keys(taken).map((point) => [point, true])));

  // The wheel over the list still scrolls it.
  await openPanel();
  const middle = await program.evaluate('main', `
    const r = document.getElementById('memory-list').getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + 30 };`);
  await pointTo(display.display, frame.x + middle.x, frame.y + middle.y);
  await x11(display.display, 'xdotool', ['click', '5']);
  await waitFor(() => program.evaluate('main', "return document.getElementById('memory-panel').scrollTop > 0"),
    { what: 'the wheel to scroll the memory list' });
});
