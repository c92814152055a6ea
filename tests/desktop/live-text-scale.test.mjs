// The desktop's text scale changed while the program runs: a settings daemon
// (xsettingsd) reloads Xft/DPI, the web view zooms the page anew, and the pet window's
// sizes and the smallest size it tells the X server (WM_NORMAL_HINTS) follow the new
// zoom, with the chat open or closed, through opening and closing the chat and
// changing the pet size.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { minimumOf, startDisplay, startProgram, startSettingsDaemon, waitFor, windowInfo, windowProperty } from './harness.mjs';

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

test('after a live change of the text scale the pet window takes the new zoom\'s sizes', async () => {
  // Large enough for the chat at 1.5 (540 x 780) with no clamping to the screen.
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
  } finally {
    await program?.stop();
    await daemon?.stop();
    await display.stop();
  }
});
