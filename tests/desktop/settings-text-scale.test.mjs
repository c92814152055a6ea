// The settings window when the desktop's text scale (Xft/DPI from a settings daemon)
// changes while the program runs, and when the program starts at another scale: the
// window takes its configured size (400 x 600 of its page's CSS pixels) at the new zoom,
// within the screen's work area and never below its zoomed minimum (360 x 480); a size
// the user gave it by hand is kept, raised to that minimum where needed. Either way it
// stays whole on the screen, moved no further than that takes, and its save button
// can be reached.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  minimumOf,
  startDisplay,
  startProgram,
  startSettingsDaemon,
  waitFor,
  windowInfo,
  windowProperty,
  x11,
} from './harness.mjs';

// The display, and without a window manager the work area too.
const screen = { width: 1920, height: 1080 };
const minimum = [360, 480];

// How the settings window stands: its X geometry, the smallest size it tells the X
// server, its page's viewport, and where the save button lies on the screen with the
// page scrolled to its end.
async function settingsState(display, program, xid) {
  const info = await windowInfo(display.display, xid);
  const hints = await windowProperty(display.display, xid, 'WM_NORMAL_HINTS');
  const page = await program.evaluate('settings', `
    scrollTo(0, document.documentElement.scrollHeight);
    const box = document.getElementById('save').getBoundingClientRect();
    return { viewport: [innerWidth, innerHeight], save: [box.left, box.top, box.right, box.bottom] };`);
  // The page's CSS pixels on the screen: the window against the page's viewport.
  const drawn = info.width / page.viewport[0];
  const save = page.save.map((value, i) => (i % 2 === 0 ? info.x : info.y) + value * drawn);
  return {
    position: [info.x, info.y],
    size: [info.width, info.height],
    minimum: minimumOf(hints),
    viewport: page.viewport,
    save,
    mapped: info.mapState === 'IsViewable',
  };
}

const describe = (state) => state && `window ${state.size.join('x')} at ${state.position.join(',')}, minimum ` +
  `${state.minimum?.join('x') ?? 'none'}, page ${state.viewport.map(Math.round).join('x')}, save button ` +
  `${state.save.map(Math.round).join(',')}`;

// Waits until the window has `size` with the zoomed minimum and a page zoomed to
// match, lies at `position` (when given) and is whole on the screen with its save
// button on it; fails naming what it saw last.
async function expectSettings(display, program, xid, { what, dpi, size, position }) {
  const zoom = dpi / 96;
  const wantedMinimum = minimum.map((length) => Math.trunc(length * zoom));
  let last;
  const problems = (state) => {
    const found = [];
    if (!state.mapped) found.push('not shown');
    if (String(state.size) !== String(size)) found.push(`size not ${size.join('x')}`);
    if (String(state.minimum) !== String(wantedMinimum)) found.push(`minimum not ${wantedMinimum.join('x')}`);
    if (state.viewport.some((length, i) => Math.abs(length * zoom - size[i]) > 1)) found.push(`page not zoomed by ${zoom}`);
    if (position && String(state.position) !== String(position)) found.push(`not at ${position.join(',')}`);
    const [x, y] = state.position;
    if (x < 0 || y < 0 || x + state.size[0] > screen.width || y + state.size[1] > screen.height) {
      found.push('not whole on the screen');
    }
    const [left, top, right, bottom] = state.save;
    if (left < 0 || top < 0 || right > screen.width || bottom > screen.height) found.push('save button off the screen');
    return found;
  };
  try {
    return await waitFor(async () => {
      last = await settingsState(display, program, xid);
      return problems(last).length === 0 && last;
    }, { what, timeout: 30000 });
  } catch (error) {
    throw new Error(`${error.message}; ${last ? problems(last).join(', ') : 'nothing seen'}; last seen: ${describe(last)}`);
  }
}

// Where the window must be after a step changed its size to `size`: where it was,
// pushed back onto the screen on the right and bottom, its left and top edges first.
const keptOnScreen = ([x, y], [width, height]) => [
  Math.max(0, Math.min(x, screen.width - width)),
  Math.max(0, Math.min(y, screen.height - height)),
];

// Each step acts and then names the window's size at the DPI then in force. At 192 the
// configured 800 x 1200 is bounded by the screen's 1080; the hand-made 600 x 650 is
// kept, but raised to the minimum 540 x 720 at 144 and 720 x 960 at 192.
const steps = [
  { what: 'shown at the usual scale', dpi: 96, size: [400, 600] },
  { what: 'the text scale doubled', setDpi: 192, dpi: 192, size: [800, 1080] },
  { what: 'the text scale back to the usual', setDpi: 96, dpi: 96, size: [400, 600] },
  { what: 'resized and moved by hand', hand: { size: [600, 650], position: [1300, 400] }, dpi: 96, size: [600, 650] },
  { what: 'the text scale raised by half after the hand resize', setDpi: 144, dpi: 144, size: [600, 720] },
  { what: 'the text scale back to the usual after the hand resize', setDpi: 96, dpi: 96, size: [600, 650] },
  { what: 'the text scale doubled while the window was hidden', hidden: true, setDpi: 192, dpi: 192, size: [720, 960] },
];

// Runs `body` with the settings window shown on a display of `screen`'s size, its text
// scale at `dpi` from a settings daemon.
async function withSettingsShown(dpi, what, body) {
  const display = await startDisplay(screen);
  let daemon;
  let program;
  try {
    daemon = await startSettingsDaemon(display, dpi);
    program = await startProgram({ display });
    await program.waitForPages(['main', 'settings'], { timeout: 60000 });
    await program.control({ op: 'show', window: 'settings' });
    const { xid } = await waitFor(async () => {
      const window = await program.window('settings');
      return window?.mapped && window.xid && window;
    }, { what: `the settings window shown (${what})` });
    await body({ display, daemon, program, xid });
  } finally {
    await program?.stop();
    await daemon?.stop();
    await display.stop();
  }
}

test('after a live change of the text scale the settings window takes its size at the new zoom, whole on the screen',
  () => withSettingsShown(96, 'at the usual scale', async ({ display, daemon, program, xid }) => {
    const main = await program.window('main');

    let state = await expectSettings(display, program, xid, steps[0]);
    for (const step of steps.slice(1)) {
      const before = state.position;
      let position = keptOnScreen(before, step.size);
      if (step.hand) {
        // As a user's drag on the frame would, without the program asking.
        await x11(display.display, 'xdotool', ['windowsize', String(xid), ...step.hand.size.map(String)]);
        await x11(display.display, 'xdotool', ['windowmove', String(xid), ...step.hand.position.map(String)]);
        position = step.hand.position;
      }
      if (step.hidden) await program.control({ op: 'hide', window: 'settings' });
      if (step.setDpi) daemon.setDpi(step.setDpi);
      if (step.hidden) {
        // The pet window takes the new zoom in the same turn of the program's loop.
        const pet = Math.trunc(216 * step.dpi / 96);
        await waitFor(async () => {
          const info = await windowInfo(display.display, main.xid);
          return info.width === pet && info.height === pet;
        }, { what: `the pet window at the new zoom (${pet}x${pet}) while the settings window is hidden` });
        await program.control({ op: 'show', window: 'settings' });
      }
      state = await expectSettings(display, program, xid, { ...step, position });
    }
  }));

// Started at another text scale, the window opens at its configured size zoomed, not
// at its zoomed minimum.
const starts = [
  { what: 'started at a text scale of one and a half', dpi: 144, size: [600, 900] },
  { what: 'started at a doubled text scale', dpi: 192, size: [800, 1080] },
];

test('started at another text scale the settings window opens at its zoomed size, whole on the screen', async () => {
  for (const start of starts) {
    await withSettingsShown(start.dpi, start.what, ({ display, program, xid }) => expectSettings(display, program, xid, start));
  }
});
