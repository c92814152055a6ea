// The pet window on a compositing desktop, read from the root window as a user sees it:
// what the page stops painting (the whale's last position, a closed bubble, menu,
// approval dialog or toast) is see-through again at the next frame and stays so, and
// the whale's soft shadow never piles up as it moves. Without a compositor the window's
// own pixels go back to fully transparent the same way.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { startCompositor, startDisplay, startPet, startProgram, waitFor, x11 } from './harness.mjs';

const WINDOW_X = 100;
const WINDOW_Y = 100;
const EDGE = 216; // the pet window at the default pet size

let display;
let compositor;
let program;
let background; // the desktop's colour around the window

before(async () => {
  display = await startDisplay({ width: 640, height: 480 });
  compositor = startCompositor(display);
  program = await startProgram({ display });
  await program.waitForPages(['main', 'settings'], { timeout: 60000 });
  await program.control({ op: 'window_call', window: 'main', call: 'set_outer_position', x: WINDOW_X, y: WINDOW_Y });
  // Leaps are counted so that a picture taken during one is not held against the test.
  await program.evaluate('main', `
    const root = document.getElementById('root');
    window.__leaps = 0;
    new MutationObserver(() => { if (root.classList.contains('leap')) window.__leaps++; })
      .observe(root, { attributes: true, attributeFilter: ['class'] });
    return true;`);
});

after(async () => {
  await program?.stop();
  await compositor?.stop();
  await display?.stop();
});

// An X window dump (xwd keeps a 32-bit window's alpha) read as pixels.
async function dump(args, file) {
  await x11(display.display, 'xwd', [...args, '-silent', '-out', file]);
  const data = readFileSync(file);
  const field = (i) => data.readUInt32BE(i * 4);
  const [headerSize, , , depth, width, height] = [0, 1, 2, 3, 4, 5].map(field);
  const byteOrder = field(7);
  const bitsPerPixel = field(11);
  const bytesPerLine = field(12);
  const colours = field(19);
  assert.ok(bitsPerPixel === 24 || bitsPerPixel === 32, `a dump of 24 or 32 bits a pixel, not ${bitsPerPixel}`);
  const bytes = bitsPerPixel / 8;
  assert.deepEqual([field(14), field(15), field(16)], [0xff0000, 0xff00, 0xff], 'RGB in the usual places');
  const start = headerSize + colours * 12;
  return {
    width,
    height,
    depth,
    // [r, g, b, a]; a is 0 in a dump without alpha
    at(x, y) {
      const offset = start + y * bytesPerLine + x * bytes;
      const value = byteOrder === 0 ? data.readUIntLE(offset, bytes) : data.readUIntBE(offset, bytes);
      return [(value >>> 16) & 255, (value >>> 8) & 255, value & 255, (value >>> 24) & 255];
    },
  };
}

// The screen inside the pet window's box, in window coordinates, as the compositor shows
// it (ImageMagick's import reads the composited root; xwd reads the windows' own pixels).
async function screen(left = WINDOW_X, top = WINDOW_Y) {
  const file = join(program.folders.root, 'screen.rgb');
  await x11(display.display, 'import', ['-window', 'root', '-crop', `${EDGE}x${EDGE}+${left}+${top}`, '+repage', '-depth', '8', `rgb:${file}`]);
  const data = readFileSync(file);
  assert.equal(data.length, EDGE * EDGE * 3, 'a picture of the window\'s box');
  return {
    at(x, y) {
      const offset = (y * EDGE + x) * 3;
      return [data[offset], data[offset + 1], data[offset + 2], 255];
    },
  };
}

// Where the page paints right now: the whale's shapes and the gear, the effects (each a
// box in window pixels), the boxes of the overlays shown, and the leap count.
const paintedNow = () => program.evaluate('main', `
  const box = (el) => { const r = el.getBoundingClientRect(); return r.width && r.height ? [r.left, r.top, r.right, r.bottom] : null; };
  const boxes = (selector) => [...document.querySelectorAll(selector)].map(box).filter(Boolean);
  const shown = {};
  for (const id of ['speech', 'menu', 'approval', 'result-strip', 'toast']) {
    const el = document.getElementById(id);
    shown[id] = el.hidden ? null : box(el);
  }
  return { whale: [...boxes('#whale > *'), ...boxes('#gear')], effects: boxes('#fx > *'), shown,
    leaps: window.__leaps, leaping: document.getElementById('root').classList.contains('leap'),
    transform: document.getElementById('whale').style.transform + ' ' + document.getElementById('whale-wrap').style.transform };`);

const grow = ([l, t, r, b], by) => [l - by, t - by, r + by, b + by];
const inside = (x, y, boxes) => boxes.some(([l, t, r, b]) => x >= l && x <= r && y >= t && y <= b);

// One picture with what the page painted around it; null when the whale leapt meanwhile
// (its shapes then passed where neither box shows them).
async function picture(take = screen) {
  const before = await paintedNow();
  const shot = await take();
  const after = await paintedNow();
  if (before.leaping || after.leaping || before.leaps !== after.leaps) return null;
  return { shot, before, after, others: [...before.whale, ...after.whale, ...before.effects, ...after.effects].map((b) => grow(b, 8)) };
}

// Pixels of `area` (window pixels) that the page does not paint now and that differ
// from what lies under the window.
function stray({ shot, others }, area, { near = background, skip = [] } = {}) {
  const [l, t, r, b] = area.map(Math.round);
  const found = [];
  for (let y = Math.max(0, t); y < Math.min(EDGE, b); y++) {
    for (let x = Math.max(0, l); x < Math.min(EDGE, r); x++) {
      if (inside(x, y, others) || inside(x, y, skip)) continue;
      const p = shot.at(x, y);
      if (near.some((c, i) => Math.abs(p[i] - c) > 3)) found.push([x, y, p]);
    }
  }
  return found;
}

// Waits until the overlay `id` shows on the desktop; its box. `skip(view)` gives boxes
// that may rightly show meanwhile.
function shownOnScreen(id, skip = () => []) {
  return waitFor(async () => {
    const view = await picture();
    const box = view?.after.shown[id];
    return box && stray(view, box, { skip: skip(view) }).length > 200 && box;
  }, { what: `${id} to show on the desktop`, timeout: 15000, interval: 200 });
}

// Checks that `area` (an overlay's box with its shadow) is see-through again soon after
// the page hides the overlay `id`, and stays so. The next frame comes within some
// 100 ms here; the bound leaves room for a loaded machine, and a picture kept from
// before the overlay was hidden lasts for seconds, if not until the next repaint.
async function clearedOnScreen(id, area, skip = () => []) {
  await waitFor(async () => !(await paintedNow()).shown[id], { what: `the page to hide ${id}`, timeout: 10000, interval: 50 });
  let last = [];
  await waitFor(async () => {
    const view = await picture();
    if (!view) return false;
    last = stray(view, area, { skip: skip(view) });
    return last.length === 0;
  }, { what: `the closed ${id}'s area to show the desktop again`, timeout: 3000, interval: 50 })
    .catch((error) => { throw new Error(`${error.message}; still showing: ${last.length} pixels, e.g. ${JSON.stringify(last.slice(0, 3))}`); });
  for (let kept = 0, tries = 0; kept < 3; tries++) {
    assert.ok(tries < 12, `no picture of ${id}'s area without a leap`);
    await new Promise((done) => setTimeout(done, 400));
    const view = await picture();
    if (!view) continue;
    const again = stray(view, area, { skip: skip(view) });
    assert.deepEqual(again.slice(0, 3), [], `${again.length} pixels of the closed ${id} came back`);
    kept++;
  }
}

test('the desktop shows through the pet window around the whale', async () => {
  // The desktop beside the window.
  background = (await screen(WINDOW_X + EDGE + 20, WINDOW_Y)).at(10, 10).slice(0, 3);
  // A corner of the window that the whale never reaches: the desktop's colour once the
  // compositor shows the window see-through (black without one).
  await waitFor(async () => {
    const shot = await screen();
    const corner = shot.at(2, EDGE - 2);
    return corner.slice(0, 3).every((c, i) => Math.abs(c - background[i]) <= 3) && stray({ shot, others: [] }, [0, 0, EDGE, EDGE]).length > 2000;
  }, { what: 'the pet window to show the desktop around the whale', timeout: 20000 });
});

test('the moving whale\'s soft shadow stays one layer deep', async () => {
  // One layer of 12 % black over the desktop, and a little for rounding.
  const oneLayer = background.map((c) => c * 0.88 - 6);
  const first = await paintedNow();
  let darkest = 255;
  let shadowSeen = 0;
  for (let i = 0; i < 12; i++) {
    const view = await picture();
    if (!view) continue;
    // The band below the body, where only the shadow is drawn; the gear aside.
    const gear = await program.evaluate('main', 'const r = document.getElementById("gear").getBoundingClientRect(); return [r.left - 6, r.top - 6, r.right + 6, r.bottom + 6]');
    for (let y = 150; y < EDGE; y++) {
      for (let x = 0; x < EDGE; x++) {
        if (inside(x, y, [gear])) continue;
        const [r, g, b] = view.shot.at(x, y);
        if (Math.max(r, g, b) - Math.min(r, g, b) > 6) continue; // whale colours, not shade
        const mean = (r + g + b) / 3;
        if (mean < background[0] - 8) shadowSeen++;
        darkest = Math.min(darkest, mean);
        assert.ok(mean >= oneLayer[0], `the shadow has piled up at (${x}, ${y}): ${[r, g, b]} over the desktop's ${background} (picture ${i})`);
      }
    }
    await new Promise((done) => setTimeout(done, 500));
  }
  const last = await paintedNow();
  assert.notEqual(last.transform, first.transform, 'the whale moved meanwhile');
  assert.ok(shadowSeen > 100, `the shadow is drawn (${shadowSeen} shaded pixels, darkest ${darkest})`);
});

test('a closed bubble, menu, approval dialog and toast leave the desktop as it was', async () => {
  // The pointer stays still and off the window: the whale's bubbles do not rise meanwhile.
  await x11(display.display, 'xdotool', ['mousemove', '--sync', '630', '470']);

  await program.control({ op: 'emit', event: 'greet', payload: { text: '你好呀，今天也要加油～', kind: 'test' } });
  const bubble = await shownOnScreen('speech');
  await program.evaluate('main', "document.getElementById('speech-close').click(); return true");
  await clearedOnScreen('speech', grow(bubble, 6));

  await program.evaluate('main', `
    const wrap = document.getElementById('whale-wrap').getBoundingClientRect();
    document.getElementById('whale-wrap').dispatchEvent(new MouseEvent('contextmenu',
      { bubbles: true, cancelable: true, clientX: wrap.left + 60, clientY: wrap.top + 60 }));
    return true;`);
  const menu = await shownOnScreen('menu');
  await program.evaluate('main', 'document.body.click(); return true');
  await clearedOnScreen('menu', grow(menu, 20));

  const id = await program.evaluate('main', "return await window.__SHELL__.core.invoke('cmd_request', { command: 'true', purpose: '看看' })");
  assert.ok(id);
  const dialog = await shownOnScreen('approval');
  // Refusing shows a toast where the dialog was; it hides itself after 3 s.
  await program.evaluate('main', "document.getElementById('approval-deny').click(); return true");
  const toast = await waitFor(async () => (await paintedNow()).shown.toast, { what: 'the refusal toast', timeout: 5000, interval: 50 });
  const toastArea = grow(toast, 4);
  await clearedOnScreen('approval', grow(dialog, 22), (view) => (view.after.shown.toast || view.before.shown.toast ? [toastArea] : []));
  await clearedOnScreen('toast', toastArea);
});

test('a sleeping pet\'s Z leaves the desktop as it was once it has floated away', async () => {
  await x11(display.display, 'xdotool', ['mousemove', '--sync', '630', '470']);
  // The next Z that the sleeping pet sends up is followed until it leaves the page.
  await program.evaluate('main', `
    window.__z = null;
    window.__zGone = false;
    new MutationObserver((records) => {
      for (const r of records) {
        for (const n of r.addedNodes) if (!window.__z && n.classList && n.classList.contains('fx-z')) window.__z = n;
        for (const n of r.removedNodes) if (n === window.__z) window.__zGone = true;
      }
    }).observe(document.getElementById('fx'), { childList: true });
    document.getElementById('menu-sleep').click();
    return true;`);
  // The area the Z passed over, and a picture of it on the desktop while it shows well.
  // A loaded machine may take its pictures too late for one Z; the pet sends more.
  let area = null;
  let seen = 0;
  for (let z = 0; z < 3 && seen <= 10; z++) {
    if (z > 0) await program.evaluate('main', 'window.__z = null; window.__zGone = false; return true');
    area = null;
    seen = 0;
    await followZ();
  }
  assert.ok(seen > 10, `the Z showed on the desktop (${seen} pixels from the last of up to 3 Zs)`);
  async function followZ() {
    await waitFor(async () => {
      const now = await program.evaluate('main', `
        const z = window.__z;
        if (!z) return null;
        const r = z.getBoundingClientRect();
        return { gone: window.__zGone, box: [r.left, r.top, r.right, r.bottom], opacity: Number(getComputedStyle(z).opacity) };`);
      if (!now) return false;
      if (now.gone) return true;
      area = area ? [Math.min(area[0], now.box[0]), Math.min(area[1], now.box[1]), Math.max(area[2], now.box[2]), Math.max(area[3], now.box[3])] : now.box;
      // Its first two steps show it well.
      if (now.opacity > 0.4 && seen <= 10) {
        const view = await picture();
        if (view) seen = Math.max(seen, stray({ shot: view.shot, others: [...view.before.whale, ...view.after.whale].map((b) => grow(b, 8)) }, now.box).length);
      }
      return false;
    }, { what: 'a Z to rise and leave the sleeping pet\'s page', timeout: 20000, interval: 80 });
  }
  // Its soft shadow reaches a few pixels past its box.
  area = grow(area, 4);
  let last = [];
  await waitFor(async () => {
    const view = await picture();
    if (!view) return false;
    last = stray(view, area);
    return last.length === 0;
  }, { what: 'the Z\'s path to show the desktop again', timeout: 3000, interval: 50 })
    .catch((error) => { throw new Error(`${error.message}; still showing: ${last.length} pixels, e.g. ${JSON.stringify(last.slice(0, 3))}`); });
  await program.evaluate('main', "window.dispatchEvent(new PointerEvent('pointerdown')); return true");
});

test('without a compositor the window\'s own pixels go back to transparent', async () => {
  // A desktop that never had a compositor, with a pet of its own.
  const pet = await startPet();
  const shared = { display, program };
  ({ display, program } = pet);
  try {
    await program.evaluate('main', 'window.__leaps = 0; return true');
    const main = await program.window('main');
    const own = async () => {
      const shot = await dump(['-id', String(main.xid)], join(program.folders.root, 'window.xwd'));
      assert.equal(shot.depth, 32, 'a window with alpha');
      return { at: (x, y) => shot.at(x, y).slice(3) }; // its alpha alone
    };
    await program.control({ op: 'emit', event: 'greet', payload: { text: '你好呀，今天也要加油～', kind: 'test' } });
    const shown = await waitFor(async () => {
      const view = await picture(own);
      const box = view?.after.shown.speech;
      return box && stray(view, box, { near: [0] }).length > 200 && box;
    }, { what: 'the bubble in the window', timeout: 15000, interval: 200 });
    await program.evaluate('main', "document.getElementById('speech-close').click(); return true");
    let left = [];
    await waitFor(async () => {
      const view = await picture(own);
      if (!view || view.after.shown.speech) return false;
      left = stray(view, grow(shown, 6), { near: [0] });
      return left.length === 0;
    }, { what: 'the closed bubble\'s area to be fully transparent in the window', timeout: 3000, interval: 50 })
      .catch((error) => { throw new Error(`${error.message}: ${left.length} pixels keep alpha, e.g. ${JSON.stringify(left.slice(0, 3))}`); });
  } finally {
    ({ display, program } = shared);
    await pet.stop();
  }
});
