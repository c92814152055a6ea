// The program's decoding of console output held against Chromium's TextDecoder:
// every GBK two-byte sequence, every four-byte sequence of the BMP part, the edges
// of the supplementary part and malformed runs must come out the same.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const { setup } = require("./harness.js");

const open = setup(test);
const tool = process.env.TIDEMOTE_DECODE_TOOL;

function gbkSamples() {
  const bytes = [];
  // Every lead and trail, each pair after an ASCII "|", so an error re-reads as the
  // standard says and the next pair starts fresh.
  for (let lead = 0x81; lead <= 0xfe; lead++) {
    for (let trail = 0x30; trail <= 0xff; trail++) bytes.push(0x7c, lead, trail);
  }
  // Four-byte sequences: the whole BMP range of pointers and a little past it.
  for (let pointer = 0; pointer < 39430; pointer++) {
    bytes.push(0x7c, 0x81 + Math.floor(pointer / 12600), 0x30 + Math.floor(pointer / 1260) % 10,
      0x81 + Math.floor(pointer / 10) % 126, 0x30 + pointer % 10);
  }
  // The supplementary planes: first and last pointers, and beyond.
  for (const [b1, b2, b3, b4] of [[0x90, 0x30, 0x81, 0x30], [0xe3, 0x32, 0x9a, 0x35], [0xe3, 0x32, 0x9a, 0x36],
    [0x8f, 0x39, 0xfe, 0x39], [0xfe, 0x39, 0xfe, 0x39]]) bytes.push(0x7c, b1, b2, b3, b4);
  // Broken sequences, and one at the very end.
  bytes.push(0x7c, 0x81, 0x30, 0x41, 0x7c, 0x81, 0x30, 0x81, 0x41, 0x7c, 0x80, 0xff, 0x7c, 0x81);
  return bytes;
}

test("GBK output decodes exactly as the browser's gbk TextDecoder", { skip: !tool && "no decode tool" }, async (t) => {
  const pet = await open(t);
  const bytes = gbkSamples();
  const ours = execFileSync(tool, { input: Buffer.from(bytes), maxBuffer: 64 << 20 }).toString("utf8");
  const browsers = await pet.eval((b) => new TextDecoder("gbk").decode(new Uint8Array(b)), bytes);
  const oursParts = ours.split("|");
  const theirParts = browsers.split("|");
  assert.equal(oursParts.length, theirParts.length, "the same number of samples");
  const differ = [];
  for (let i = 0; i < oursParts.length; i++) {
    if (oursParts[i] !== theirParts[i]) {
      differ.push(i + ": ours " + JSON.stringify(oursParts[i]) + " browser " + JSON.stringify(theirParts[i]));
    }
  }
  assert.deepEqual(differ.slice(0, 40), [], differ.length + " samples differ");
});

test("UTF-16 with a mark and malformed UTF-8 after a mark decode as the browser's", { skip: !tool && "no decode tool" },
  async (t) => {
    const pet = await open(t);
    const cases = [
      ["utf-16le", [0xff, 0xfe, 0x60, 0x4f, 0x3d, 0xd8, 0x33, 0xdc, 0x3d, 0xd8, 0x41, 0x00, 0x00, 0xdc, 0x41]],
      ["utf-16be", [0xfe, 0xff, 0x4f, 0x60, 0xd8, 0x3d, 0xdc, 0x33, 0xdc, 0x00]],
      // A lone lead surrogate with an odd byte after it, at the very end.
      ["utf-16le", [0xff, 0xfe, 0x41, 0x00, 0x3d, 0xd8, 0x42]],
      ["utf-16be", [0xfe, 0xff, 0x00, 0x41, 0xd8, 0x3d, 0xdc]],
      ["utf-8", [0xef, 0xbb, 0xbf, 0x61, 0xff, 0xe9, 0xb2, 0x62, 0xf0, 0x9f, 0x90, 0xed, 0xa0, 0x80, 0xc0, 0xaf]],
    ];
    for (const [label, bytes] of cases) {
      const ours = execFileSync(tool, { input: Buffer.from(bytes) }).toString("utf8");
      const browsers = await pet.eval(([l, b]) => new TextDecoder(l).decode(new Uint8Array(b)), [label, bytes]);
      assert.equal(ours, browsers, label);
    }
  });
