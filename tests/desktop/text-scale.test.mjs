// The pet at the desktop's text scales: the web view zooms its page by the screen's
// font resolution (GDK_DPI_SCALE here, as a settings daemon's Xft/DPI does), and the
// window still takes real clicks where the whale and the chat are drawn and lets them
// through beside the whale, at every window scale.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';

import { appIdentifier, petOverSettings, startPet, waitFor, windowInfo, x11 } from './harness.mjs';

const scales = [
  { name: 'text scale 1.25', env: { GDK_DPI_SCALE: '1.25' }, zoom: 1.25 },
  { name: 'text scale 1.5', env: { GDK_DPI_SCALE: '1.5' }, zoom: 1.5 },
  { name: 'window scale 2 and text scale 0.5', env: { GDK_SCALE: '2', GDK_DPI_SCALE: '0.5' }, zoom: 0.5 },
];

const covers = (shape, x, y) => shape.some(([sx, sy, w, h]) => sx <= x && x < sx + w && sy <= y && y < sy + h);

// Points of the page in CSS pixels, each the body of a function run in the page.
const belowTheWhale = `
  const wrap = document.getElementById('whale-wrap');
  const box = document.getElementById('whale').getBBox();
  let top = 0;
  for (let node = wrap; node; node = node.offsetParent) top += node.offsetTop;
  const bottom = top + (box.y + box.height) * wrap.offsetHeight / 160;
  return { x: innerWidth / 2, y: (bottom + innerHeight) / 2 };`;
// Where the body meets the tail fin, drawn on every side for more than the whale's drift.
const theTail = `
  const whale = document.getElementById('whale');
  const point = new DOMPoint(138, 80).matrixTransform(whale.getScreenCTM());
  if (!document.elementFromPoint(point.x, point.y)?.closest('#whale')) return null;
  return { x: point.x, y: point.y };`;
const theCloseButton = `
  const box = document.getElementById('chat-close').getBoundingClientRect();
  return { x: box.left + box.width / 2, y: box.top + box.height / 2 };`;

for (const { name, env, zoom } of scales) {
  test(`at ${name} the whale and the chat take clicks where they are drawn`, async () => {
    const pet = await startPet({ env });
    try {
      const { display, program } = pet;
      const audit = () => {
        const path = join(program.folders.data, appIdentifier, 'audit.log');
        return existsSync(path) ? readFileSync(path, 'utf8') : '';
      };
      const pointer = (...args) => x11(display.display, 'xdotool', args);
      await waitFor(() => /\[CLICK_REGIONS\] n=2 /.test(audit()), { what: 'the pet page to report its regions' });

      // The settings window lies below the pet and counts the clicks that pass through.
      const { below, main } = await petOverSettings(display, program);
      const settingsClicks = () => program.evaluate('settings', 'return window.__clicks');
      const scale = await program.control({ op: 'window_call', window: 'main', call: 'scale_factor' });
      const chatOpen = () => program.evaluate('main', "return document.getElementById('root').classList.contains('chat-open')");

      // A point of the page on the screen, in the X server's pixels: the window's size
      // there against the page's viewport is how large the page is drawn.
      const onScreen = async (script, what) => {
        const info = await windowInfo(display.display, main.xid);
        const page = await waitFor(() => program.evaluate('main', `
          const point = (() => { ${script} })();
          return point && { ...point, viewport: visualViewport.width };`), { what });
        const drawn = info.width / page.viewport;
        assert.ok(Math.abs(drawn / scale - zoom) < 0.01, `the page is drawn at ${zoom}: ${drawn / scale}`);
        const x = Math.round(page.x * drawn);
        const y = Math.round(page.y * drawn);
        return { x, y, screenX: info.x + x, screenY: info.y + y };
      };
      // Each point is approached from beside the window, where the window lets clicks
      // through, so no shape left from the pointer's last place answers for this one.
      const letsThrough = () => (audit().match(/\[CLICK_THROUGH\] [^\n]*/g) ?? []).at(-1)?.includes('ignore=true');
      const moveTo = async (point, catches, what) => {
        const info = await windowInfo(display.display, main.xid);
        await pointer('mousemove', '--sync', String(info.x - 10), String(info.y + 10));
        await waitFor(letsThrough, { what: 'the window to let the pointer through beside it' });
        await pointer('mousemove', '--sync', String(point.screenX), String(point.screenY));
        await waitFor(async () => {
          const shape = (await program.window('main')).input_shape;
          if (covers(shape, point.x, point.y) !== catches) throw new Error(`input shape ${JSON.stringify(shape)}`);
          return true;
        }, { what: `the window to ${catches ? 'take' : 'let through'} a click ${what} at ${point.x},${point.y}` });
      };
      // The window is sized for the page's own size, zoomed as the page is, and the page
      // has laid itself out for it.
      const sizedFor = async (width, height) => {
        const info = await windowInfo(display.display, main.xid);
        const viewport = await program.evaluate('main', 'return [visualViewport.width, visualViewport.height]');
        return info.width === Math.trunc(width * zoom) * scale && info.height === Math.trunc(height * zoom) * scale &&
          Math.abs(viewport[0] - width) < 1 && Math.abs(viewport[1] - height) < 1;
      };
      await waitFor(() => sizedFor(216, 216), { what: 'the pet window sized for the page' });

      // Just below the whale the click reaches the window below.
      const empty = await onScreen(belowTheWhale, 'the band below the whale');
      await moveTo(empty, false, 'below the whale');
      await pointer('click', '1');
      const passed = await waitFor(async () => {
        const clicks = await settingsClicks();
        return clicks.length && clicks;
      }, { what: 'the click below the whale to reach the window below' });
      // The settings page is zoomed as well.
      const expected = [empty.screenX - below.x, empty.screenY - below.y].map((v) => v / scale / zoom);
      assert.equal(passed.length, 1);
      assert.ok(passed[0].every((v, i) => Math.abs(v - expected[i]) <= 1), `at ${passed[0]}, not ${expected}`);

      // The chat's close button, at the far corner of the grown window, closes it.
      await program.evaluate('main', "document.getElementById('menu-chat').click(); return true");
      await waitFor(async () => await chatOpen() && sizedFor(360, 520), { what: 'the chat open in the grown window' });
      const close = await onScreen(theCloseButton, 'the close button');
      await moveTo(close, true, "on the chat's close button");
      await pointer('click', '1');
      await waitFor(async () => !(await chatOpen()) && sizedFor(216, 216), { what: 'the close button to close the chat' });

      // The tail, on the far side of the whale, takes the tap that opens the chat.
      const tail = await onScreen(theTail, "the whale's tail");
      await moveTo(tail, true, "on the whale's tail");
      await pointer('click', '1');
      await waitFor(chatOpen, { what: 'the tap on the tail to open the chat' });
      assert.equal((await settingsClicks()).length, 1, 'only the click below the whale passed through');
    } finally {
      await pet.stop();
    }
  });
}
