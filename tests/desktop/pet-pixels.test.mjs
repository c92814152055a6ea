// The real program draws the whale into its transparent pet window: the whale's
// colours where the drawing is, fully transparent pixels everywhere else.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { startPet, waitFor, x11 } from './harness.mjs';

let pet;
let display;
let program;

before(async () => {
  pet = await startPet();
  ({ display, program } = pet);
});

after(() => pet?.stop());

// The window's own pixels with their alpha, read from an X window dump: ImageMagick's
// window import drops the alpha of a 32-bit visual, xwd keeps it.
async function grab(xid, file) {
  await x11(display.display, 'xwd', ['-id', String(xid), '-silent', '-out', file]);
  const dump = readFileSync(file);
  const field = (i) => dump.readUInt32BE(i * 4);
  const [headerSize, , , depth, width, height] = [0, 1, 2, 3, 4, 5].map(field);
  const byteOrder = field(7);
  const bitsPerPixel = field(11);
  const bytesPerLine = field(12);
  const colours = field(19);
  assert.equal(depth, 32, 'a 32-bit window');
  assert.equal(bitsPerPixel, 32);
  const data = headerSize + colours * 12;
  return {
    width,
    height,
    // [r, g, b, a]; the pixel is ARGB in the dump's byte order.
    at(x, y) {
      const offset = data + y * bytesPerLine + x * 4;
      const value = byteOrder === 0 ? dump.readUInt32LE(offset) : dump.readUInt32BE(offset);
      return [(value >>> 16) & 255, (value >>> 8) & 255, value & 255, (value >>> 24) & 255];
    },
  };
}

const near = (pixel, [r, g, b], tolerance = 12) =>
  pixel[3] === 255 && Math.abs(pixel[0] - r) <= tolerance && Math.abs(pixel[1] - g) <= tolerance && Math.abs(pixel[2] - b) <= tolerance;

test('the pet window shows the whale in its colours and nothing but transparency around it', async () => {
  const main = await program.window('main');
  // Boxes of what else may be visible besides the whale: the gear and a greeting bubble.
  const boxes = await program.evaluate('main', `
    const box = (id) => { const el = document.getElementById(id); if (el.hidden) return null;
      const r = el.getBoundingClientRect(); return r.width ? [r.left, r.top, r.right, r.bottom] : null; };
    await new Promise((done) => setTimeout(done, 500));
    return { gear: box('gear'), speech: box('speech'), wrap: box('whale-wrap') };`);
  assert.deepEqual(boxes.wrap.map(Math.round).slice(2).map((v, i) => v - Math.round(boxes.wrap[i])), [200, 200],
    'the whale container is the window less 16 px each way');

  // The compositor's first frame may follow the page's load by a moment.
  const bodyAt = [Math.round(8 + (48 * 200) / 160), Math.round(8 + (72 * 200) / 160)];
  const shot = await waitFor(async () => {
    const picture = await grab(main.xid, join(program.folders.root, 'pet.xwd'));
    return near(picture.at(...bodyAt), [0x2e, 0x7d, 0x7b]) && picture;
  }, { what: 'the whale in the window', timeout: 15000, interval: 200 });
  assert.deepEqual([shot.width, shot.height], [216, 216]);

  // Points well inside the drawing (viewBox units, container at (8, 8), 200 px for 160
  // units), in a neighbourhood wider than the drift and float can move them.
  const toWindow = (u) => 8 + (u * 200) / 160;
  const expectColour = (name, [ux, uy], rgb) => {
    const cx = Math.round(toWindow(ux));
    const cy = Math.round(toWindow(uy));
    const hits = [];
    for (let dy = -3; dy <= 3; dy++) for (let dx = -3; dx <= 3; dx++) hits.push(near(shot.at(cx + dx, cy + dy), rgb));
    assert.ok(hits.filter(Boolean).length >= 40, `${name} at (${cx}, ${cy}) shows its colour: ${shot.at(cx, cy)}`);
  };
  expectColour('body', [48, 72], [0x2e, 0x7d, 0x7b]);
  expectColour('belly', [76, 114], [0xff, 0xf6, 0xe8]);

  // Outside the whale's reach (its box plus the drift, float and leap margins), the gear
  // and a bubble, every pixel is fully transparent.
  const reach = [toWindow(18) - 14, toWindow(21.3) - 36, toWindow(158) + 14, toWindow(138) + 10];
  // The gear and the bubble cast soft shadows a few pixels wide.
  const grow = (box, by) => box && [box[0] - by, box[1] - by, box[2] + by, box[3] + by];
  const allowed = [grow(reach, 1), grow(boxes.gear, 5), grow(boxes.speech, 6)].filter(Boolean);
  const inside = (x, y) => allowed.some(([l, t, r, b]) => x >= l && x <= r && y >= t && y <= b);
  let checked = 0;
  const stray = [];
  for (let y = 0; y < shot.height; y++) {
    for (let x = 0; x < shot.width; x++) {
      if (inside(x, y)) continue;
      checked++;
      if (shot.at(x, y)[3] !== 0) stray.push([x, y, shot.at(x, y)]);
    }
  }
  assert.ok(checked > 2000, `enough of the window lies outside the whale (${checked} pixels)`);
  assert.deepEqual(stray.slice(0, 5), [], `${stray.length} pixels outside the whale are not transparent`);
});
