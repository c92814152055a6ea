// The toast: one short line near the bottom of the page for 3 s; a newer one replaces it.
// It sits 22 px above the bottom edge unless that would cover something the user reads
// or works with there (the result strip, the chat's input and the controls of an open
// panel): then it rises just above it, and moves again when those show, hide or resize
// while it is up.
import { reportClickRegions } from "./click_regions.js";
import { byId, setText } from "./dom.js";

const GAP_PX = 6;
const TOP_PX = 4;
// What a toast leaves visible when shown, by selector.
const KEEP_CLEAR = [
  "#result-strip",
  "#chat .input-row",
  "#chat .chat-foot",
  "#image-preview",
  "#quota-panel .quota-actions",
  "#memory-panel .memory-actions",
  "#login-card .login-row",
  "#login-resend-row",
  "#approval .approval-actions",
];

let toastTimer = 0;
let watcher = null;

// The part of an element's box that shows: cut by every ancestor that clips its
// content (a scrolling panel), empty when it or an ancestor is not displayed.
function shownBox(el) {
  const r = el.getBoundingClientRect();
  if (!(r.width > 0 && r.height > 0)) return null;
  let box = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  for (let node = el.parentElement; node && node !== document.body; node = node.parentElement) {
    if (getComputedStyle(node).overflow === "visible") continue;
    const c = node.getBoundingClientRect();
    box = { left: Math.max(box.left, c.left), top: Math.max(box.top, c.top),
      right: Math.min(box.right, c.right), bottom: Math.min(box.bottom, c.bottom) };
    if (box.left >= box.right || box.top >= box.bottom) return null;
  }
  return box;
}

function keptClear() {
  const boxes = [];
  KEEP_CLEAR.forEach(function (selector) {
    const el = document.querySelector(selector);
    const box = el && !el.hidden ? shownBox(el) : null;
    if (box) boxes.push(box);
  });
  return boxes;
}

// Starting at its own place, the toast climbs above each box it would cover until it
// covers none (or reaches the top of the window).
function place() {
  const toastEl = byId("toast");
  if (toastEl.hidden) return;
  const before = toastEl.style.bottom;
  toastEl.style.bottom = "";
  const own = toastEl.getBoundingClientRect();
  const height = own.height;
  const boxes = keptClear();
  let bottom = own.bottom;
  for (let moved = true; moved;) {
    moved = false;
    const top = bottom - height;
    for (const b of boxes) {
      if (b.left < own.right && own.left < b.right && b.top < bottom && top < b.bottom) {
        bottom = b.top - GAP_PX;
        moved = true;
      }
    }
    if (bottom - height < TOP_PX) {
      bottom = TOP_PX + height;
      break;
    }
  }
  toastEl.style.bottom = bottom === own.bottom ? "" : (window.innerHeight - bottom) + "px";
  if (toastEl.style.bottom !== before) reportClickRegions();
}

// While a toast is up, what it keeps clear of may show, hide or change size (a result
// strip shown after the toast, the chat opening, a panel growing).
function watch() {
  if (watcher || typeof ResizeObserver !== "function") return;
  watcher = new ResizeObserver(place);
  watcher.observe(byId("root"));
  KEEP_CLEAR.forEach(function (selector) {
    const el = document.querySelector(selector);
    if (el) watcher.observe(el);
  });
}

function unwatch() {
  if (watcher) watcher.disconnect();
  watcher = null;
}

export function toast(text, isError) {
  const toastEl = byId("toast");
  setText(toastEl, text);
  toastEl.classList.toggle("error", !!isError);
  toastEl.hidden = false;
  place();
  watch();
  clearTimeout(toastTimer);
  toastTimer = setTimeout(function () {
    toastEl.hidden = true;
    unwatch();
    reportClickRegions();
  }, 3000);
  reportClickRegions();
}
