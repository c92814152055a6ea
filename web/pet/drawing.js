// The whale's drawing (the SVG in index.html) and the points on it that effects start from.
import { byId } from "../lib/dom.js";

export const whaleWrap = byId("whale-wrap");
export const whale = byId("whale");
const root = byId("root");

// The whale's box in page coordinates (relative to #root).
export function whaleBox() {
  const r = whaleWrap.getBoundingClientRect();
  const o = root.getBoundingClientRect();
  return { left: r.left - o.left, top: r.top - o.top, width: r.width, height: r.height };
}

export function mouthPoint() {
  const b = whaleBox();
  return { x: b.left + 0.7 * b.width, y: b.top + 0.62 * b.height };
}

export function headPoint() {
  const b = whaleBox();
  return { x: b.left + 0.75 * b.width, y: b.top + 0.15 * b.height };
}

// A brief squash and bounce; the only motion that CSS eases (the scale transition).
let squishGeneration = 0;
export function squish() {
  const generation = ++squishGeneration;
  whale.style.scale = "0.86";
  setTimeout(function () {
    if (generation !== squishGeneration) return;
    whale.style.scale = "1.06";
    setTimeout(function () {
      if (generation === squishGeneration) whale.style.scale = "1";
    }, 120);
  }, 110);
}
