// The desktop's text scale changed while the program runs: a settings daemon
// (xsettingsd) reloads Xft/DPI, the web view zooms the page anew, and the pet window's
// sizes and the smallest size it tells the X server (WM_NORMAL_HINTS) follow the new
// zoom, with the chat open or closed, through opening and closing the chat and
// changing the pet size.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import {
  appIdentifier, minimumOf, pointTo, startDisplay, startProgram, startSettingsDaemon, waitFor, windowInfo,
  windowProperty, x11,
} from './harness.mjs';

// Each step acts and then names where the pet window must be: its page's size in CSS
// pixels at the zoom of the DPI then in force.
const steps = [
  { what: 'at start', dpi: 96, page: [216, 216] },
  { what: 'the chat opened', act: 'open_chat', dpi: 96, page: [360, 520] },
  { what: 'the text scale raised with the chat open', setDpi: 144, dpi: 144, page: [360, 520] },
  { what: 'the chat closed at the raised scale', act: 'close_chat', dpi: 144, page: [216, 216] },
  { what: 'the text scale lowered with the chat closed', setDpi: 96, dpi: 96, page: [216, 216] },
  { what: 'the chat opened at the first scale', act: 'open_chat', dpi: 96, page: [360, 520] },
  { what: 'the chat closed at the first scale', act: 'close_chat', dpi: 96, page: [216, 216] },
  { what: 'the text scale raised with the chat closed', setDpi: 144, dpi: 144, page: [216, 216] },
  { what: 'the pet made larger at the raised scale', act: 'set_pet_size', size: 280, dpi: 144, page: [296, 296] },
  { what: 'the text scale lowered with the larger pet', setDpi: 96, dpi: 96, page: [296, 296] },
  { what: 'the pet made smaller at the first scale', act: 'set_pet_size', size: 160, dpi: 96, page: [176, 176] },
  { what: 'the pet back to its usual size', act: 'set_pet_size', size: 200, dpi: 96, page: [216, 216] },
];

// Runs `body` with the pet shown on a display large enough for the chat at 2 (720 x
// 1040) with no clamping to the screen, its text scale at 96 DPI from a settings daemon.
async function withScaledPet(body) {
  const display = await startDisplay({ width: 1600, height: 1200 });
  let daemon;
  let program;
  try {
    daemon = await startSettingsDaemon(display, 96);
    program = await startProgram({ display });
    await program.waitForPages(['main'], { timeout: 60000 });
    const main = await waitFor(async () => {
      const window = await program.window('main');
      return window?.mapped && window.xid && window;
    }, { what: 'the pet window shown' });
    await body({ display, daemon, program, main });
  } finally {
    await program?.stop();
    await daemon?.stop();
    await display.stop();
  }
}

test('after a live change of the text scale the pet window takes the new zoom\'s sizes', () =>
  withScaledPet(async ({ display, daemon, program, main }) => {

    const state = async () => {
      const info = await windowInfo(display.display, main.xid);
      const hints = await windowProperty(display.display, main.xid, 'WM_NORMAL_HINTS');
      const viewport = await program.evaluate('main', 'return [innerWidth, innerHeight]');
      return { size: [info.width, info.height], minimum: minimumOf(hints), viewport };
    };

    for (const step of steps) {
      if (step.setDpi) daemon.setDpi(step.setDpi);
      if (step.act === 'set_pet_size') {
        const answer = await program.evaluate('main', `return await window.__SHELL__.core.invoke('set_pet_size', { size: ${step.size} })`);
        assert.equal(answer, step.size, `set_pet_size answers with the size (${step.what})`);
      } else if (step.act) {
        await program.evaluate('main', `await window.__SHELL__.core.invoke('${step.act}'); return true`);
      }
      const zoom = step.dpi / 96;
      const wanted = step.page.map((length) => Math.trunc(length * zoom));
      let last;
      await waitFor(async () => {
        last = await state();
        return String(last.size) === String(wanted) && String(last.minimum) === String(wanted) &&
          last.viewport.every((length, i) => Math.abs(length - step.page[i]) < 1);
      }, {
        what: `${step.what}: the pet window ${wanted.join('x')} with that minimum and a page of ` +
          `${step.page.join('x')} CSS pixels`,
        timeout: 30000,
      }).catch((error) => {
        throw new Error(`${error.message}; last seen: window ${last?.size.join('x')}, minimum ` +
          `${last?.minimum?.join('x') ?? 'none'}, page ${last?.viewport.join('x')}`);
      });
    }
  }));

// The page's sizes stay the same across a change of the text scale, so it sends no new
// regions: the window must zoom the last ones itself, or clicks land where nothing is
// drawn any more. Real clicks, through the input shape the X server holds. Each point is
// clicked only once the activity sampler has switched the window to what that point
// asks for, from the opposite state, so a click never lands before the switch.
test('after a live change of the text scale clicks land where the pet is drawn', () =>
  withScaledPet(async ({ display, daemon, program, main }) => {
    // Room for the chat at 2 (720 x 1040) below and right of it, and screen beside it.
    await program.control({ op: 'window_call', window: 'main', call: 'set_outer_position', x: 100, y: 100 });
    const outside = [1550, 1180];

    const auditPath = join(program.folders.data, appIdentifier, 'audit.log');
    // The regions the page sent last, in its CSS pixels.
    const lastRegions = () => {
      const lines = (existsSync(auditPath) ? readFileSync(auditPath, 'utf8') : '').match(/\[CLICK_REGIONS\] n=\d+ .*/g);
      return [...(lines?.at(-1) ?? '').matchAll(/\[(-?\d+),(-?\d+),(-?\d+),(-?\d+)\]/g)]
        .map((found) => found.slice(1).map(Number));
    };
    const shape = async () => (await program.window('main')).input_shape;
    const covers = (regions, x, y) => regions.some(([rx, ry, w, h]) => rx <= x && x < rx + w && ry <= y && y < ry + h);
    const chatOpen = () => program.evaluate('main', "return document.getElementById('root').classList.contains('chat-open')");
    const sized = (width, height, what) => waitFor(async () => {
      const info = await windowInfo(display.display, main.xid);
      return info.width === width && info.height === height && info;
    }, { what, timeout: 30000 });
    // The pointer at a point of the window, and the window's input shape as the sampler
    // sets it there: the whole window when it catches the pointer, else the regions.
    const pointAt = async (frame, [x, y], catches, what) => {
      await pointTo(display.display, frame.x + x, frame.y + y);
      let seen;
      await waitFor(async () => {
        seen = await shape();
        const whole = JSON.stringify(seen) === JSON.stringify([[0, 0, frame.width, frame.height]]);
        return catches ? whole : !whole && !covers(seen, x, y);
      }, { what: `${what}: the pet window to ${catches ? 'catch' : 'let through'} the pointer at (${x},${y})` })
        .catch((error) => {
          throw new Error(`${error.message}; its input shape: ${JSON.stringify(seen)}`);
        });
    };
    const invoke = (command) => program.evaluate('main', `await window.__SHELL__.core.invoke('${command}'); return true`);

    await waitFor(() => JSON.stringify(lastRegions()) === JSON.stringify([[22, 3, 191, 181], [193, 193, 20, 20]]),
      { what: 'the pet page to report its regions at the first scale' });

    // Scaled up with the chat closed: the whale is drawn half as large again, and a tap
    // on its right part, beyond the first scale's shape, is the pet's.
    daemon.setDpi(144);
    let frame = await sized(324, 324, 'the pet window at 1.5 (324x324)');
    await pointAt(frame, [150, 305], false, 'below the whale at 1.5');
    await pointAt(frame, [280, 150], true, 'on the whale\'s right part at 1.5');
    await x11(display.display, 'xdotool', ['click', '1']);
    await waitFor(chatOpen, { what: 'the tap on the whale drawn at 1.5 to open the chat' });
    await sized(540, 780, 'the pet window grown for the chat at 1.5 (540x780)');

    // Scaled up while the chat is open: its × lies beyond the chat's window at 1.5. The
    // pointer waits beside the pet, letting clicks through, until the × is there.
    await invoke('close_chat');
    frame = await sized(324, 324, 'the pet square at 1.5 again');
    await pointAt(frame, [150, 305], false, 'below the whale before the chat opens');
    await pointTo(display.display, ...outside);
    await invoke('open_chat');
    await waitFor(chatOpen, { what: 'the chat open at 1.5' });
    await sized(540, 780, 'the chat at 1.5 (540x780)');
    daemon.setDpi(192);
    frame = await sized(720, 1040, 'the chat at 2 (720x1040)');
    const [closeX, closeY] = await program.evaluate('main', `
      const r = document.getElementById('chat-close').getBoundingClientRect();
      return [Math.round((r.left + r.width / 2) * 2), Math.round((r.top + r.height / 2) * 2)];`);
    assert.ok(closeX >= 540, `the chat's × (${closeX},${closeY}) lies beyond the window at 1.5`);
    await pointAt(frame, [closeX, closeY], true, 'on the chat\'s × at 2');
    await x11(display.display, 'xdotool', ['click', '1']);
    await waitFor(async () => !(await chatOpen()), { what: 'the chat\'s × at 2 to close the chat' });
    await sized(432, 432, 'the pet square at 2 (432x432)');

    // Back at the first scale: beside the whale the shape is the page's regions as they
    // are at that scale, not the larger ones of the scale before.
    await pointTo(display.display, ...outside);
    daemon.setDpi(96);
    frame = await sized(216, 216, 'the pet window back at 1 (216x216)');
    await pointAt(frame, [100, 205], false, 'below the whale back at 1');
    let seen;
    await waitFor(async () => {
      seen = await shape();
      return JSON.stringify(seen) === JSON.stringify(lastRegions());
    }, { what: 'the input shape to be the page\'s regions at 1' }).catch((error) => {
      throw new Error(`${error.message}; shape ${JSON.stringify(seen)}, the page's regions ${JSON.stringify(lastRegions())}`);
    });
    assert.ok(covers(seen, 22, 3) && covers(seen, 212, 183) && !covers(seen, 21, 100) && !covers(seen, 100, 205),
      `the whale's first shape again: ${JSON.stringify(seen)}`);
  }));
