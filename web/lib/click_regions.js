// The rectangles of the pet window that must stay clickable. The window is a
// transparent square; the native side lets every click outside these rectangles
// through to the desktop. Every place that shows or hides something calls
// reportClickRegions; a list is sent only when it differs from the last one the
// native side took, and a failed send is tried again a few times.
import { errorText, IN_SHELL, invoke } from "./bridge.js";
import { byId } from "./dom.js";
import { logBootstrap } from "./log.js";
import { SET_CLICK_REGIONS } from "./names.js";
import { state } from "./page_state.js";

const RETRY_MS = 500;
const MAX_ATTEMPTS = 4;
// The drawing's visible box in viewBox units when the page cannot measure it.
const FALLBACK_BOX = { x: 18, y: 18, width: 140, height: 120 };
// Shown elements that catch clicks besides the whale, in the order they are reported.
const EXTRA_IDS = ["speech", "gear", "menu", "approval", "result-strip", "toast"];

let drawingBox = null;
let lastSentKey = null;
let inFlightKey = null;
let sequence = 0;

function measureDrawing() {
  if (drawingBox) return drawingBox;
  let box = null;
  try {
    const b = byId("whale").getBBox();
    if (b && b.width > 0 && b.height > 0) box = { x: b.x, y: b.y, width: b.width, height: b.height };
  } catch (err) {
    console.error("whale box:", err);
  }
  drawingBox = box || FALLBACK_BOX;
  return drawingBox;
}

// The element's layout box in the window, without the running animations (offsets
// ignore transforms).
function layoutBox(el) {
  let left = 0;
  let top = 0;
  for (let node = el; node; node = node.offsetParent) {
    left += node.offsetLeft;
    top += node.offsetTop;
  }
  return { left: left, top: top, width: el.offsetWidth, height: el.offsetHeight };
}

export function wholeWindowRegion() {
  return { x: 0, y: 0, w: Math.ceil(window.innerWidth), h: Math.ceil(window.innerHeight) };
}

// The whale with room for its drift (7 px each side), float and leap (26 px up).
function whaleRegion() {
  const box = measureDrawing();
  const c = layoutBox(byId("whale-wrap"));
  const sx = c.width / 160;
  const sy = c.height / 160;
  return {
    x: Math.max(0, Math.floor(c.left + box.x * sx - 8)),
    y: Math.max(0, Math.floor(c.top + box.y * sy - 31)),
    w: Math.ceil(box.width * sx) + 16,
    h: Math.ceil(box.height * sy) + 35,
  };
}

function shownRegion(id) {
  const el = byId(id);
  if (!el || el.hidden) return null;
  const r = el.getBoundingClientRect();
  if (!(r.width > 0)) return null;
  return { x: Math.floor(r.left), y: Math.floor(r.top), w: Math.ceil(r.width), h: Math.ceil(r.height) };
}

export function currentClickRegions() {
  if (state.chatOpen) return [wholeWindowRegion()];
  const regions = [whaleRegion()];
  EXTRA_IDS.forEach(function (id) {
    const region = shownRegion(id);
    if (region) regions.push(region);
  });
  return regions;
}

// Sends `regions` unless the native side already has them (or they are on their way).
export function sendClickRegions(regions) {
  if (!IN_SHELL) return;
  const key = JSON.stringify(regions);
  if (key === lastSentKey || key === inFlightKey) return;
  const mine = ++sequence;
  // Once this list is on its way the native side no longer holds the last one.
  lastSentKey = null;
  inFlightKey = key;
  const attempt = function (n) {
    invoke(SET_CLICK_REGIONS, { regions: regions }).then(function () {
      if (mine !== sequence) return;
      lastSentKey = key;
      inFlightKey = null;
    }, function (err) {
      logBootstrap("CLICK_REGIONS_FAIL", "attempt=" + n + " err=" + errorText(err));
      if (mine !== sequence) return;
      if (n < MAX_ATTEMPTS) {
        setTimeout(function () { if (mine === sequence) attempt(n + 1); }, RETRY_MS);
      } else {
        inFlightKey = null;  // not taken: the next report sends it again
      }
    });
  };
  attempt(1);
}

export function reportClickRegions() {
  if (!IN_SHELL) return;
  sendClickRegions(currentClickRegions());
}

// Window size changes (pet size, chat open and close) move everything.
export function mountClickRegions() {
  window.addEventListener("resize", reportClickRegions);
}
