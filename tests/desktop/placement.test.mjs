// Where the real program puts the whale at start on screens smaller than the one its
// place was chosen for: the window keeps its place where it fits and is pulled in
// where it does not, so the whole whale shows.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { startDisplay, startProgram, waitFor, windowInfo } from './harness.mjs';

const screens = [
  // 1200 + 216 is beyond 1280 and 700 + 216 beyond 900: pulled in on both axes.
  { width: 1280, height: 900, expected: { x: 1064, y: 684 } },
  // 1200 + 216 is beyond 1366 too; 768 leaves room for the whale only up to 552.
  { width: 1366, height: 768, expected: { x: 1150, y: 552 } },
];

for (const { width, height, expected } of screens) {
  test(`on a ${width} x ${height} screen the whale starts whole on it`, async () => {
    const display = await startDisplay({ width, height });
    let program;
    try {
      program = await startProgram({ display });
      await program.waitForPages(['main'], { timeout: 60000 });
      const main = await program.window('main');
      const frame = async () => {
        const info = await windowInfo(display.display, main.xid);
        return { x: info.x, y: info.y, width: info.width, height: info.height };
      };
      const want = { ...expected, width: 216, height: 216 };
      // The server may show the move a moment after the page has loaded.
      const info = await waitFor(async () => {
        const seen = await frame();
        return seen.x === want.x && seen.y === want.y && seen.width === want.width && seen.height === want.height && seen;
      }, { what: `the whale at ${JSON.stringify(want)}`, timeout: 10000 }).catch(async (error) => {
        const seen = await frame();
        assert.deepEqual(seen, want, error.message);
        return seen;
      });
      assert.ok(info.x + info.width <= width && info.y + info.height <= height, 'inside the screen');
    } finally {
      await program?.stop();
      await display.stop();
    }
  });
}
