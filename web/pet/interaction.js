// Touching the whale: a press becomes a tap or a drag; one tap says something (a
// memory of the user's when one fits) and toggles the chat, two taps open the
// settings, a drag moves the window through the shell, a right click opens the menu.
// While a press lasts the whole window stays clickable, so that no click-through
// switches on under the pointer in the middle of it.
import { errorText, IN_SHELL, ignore, invoke } from "../lib/bridge.js";
import { reportClickRegions, sendClickRegions, wholeWindowRegion } from "../lib/click_regions.js";
import { logFrontend } from "../lib/log.js";
import { GET_MEMORIES, GET_NICKNAME, NOTE_ACTIVITY, OPEN_SETTINGS, START_DRAGGING } from "../lib/names.js";
import { state } from "../lib/page_state.js";
import { toast } from "../lib/toast.js";
import { names } from "../chat/chat_state.js";
import { closeChat, openChat } from "../chat/panel.js";
import { showBubble } from "./bubble.js";
import { squish, whale, whaleWrap } from "./drawing.js";
import { endPetFace, petFace } from "./faces.js";
import { toggleMenuAt } from "./menu.js";
import { press } from "./press.js";

const DOUBLE_TAP_MS = 500;
const DRAG_THRESHOLD_PX = 5;
const RECOVERY_MS = 1000;
const BUSY_SIGNAL_MS = 30000;
const RECENT_MS = 7 * 24 * 3600 * 1000;

let lastTapAt = 0;
let singleTapTimer = 0;
let recoveryTimer = 0;
let memoryRotation = 0;
let lastBusySignal = -Infinity;

function fallbackLine() { return names.nickname + "，今天想聊点什么？"; }

function cancelRecovery() {
  clearTimeout(recoveryTimer);
  recoveryTimer = 0;
}

function clearPress() {
  press.pending = false;
  press.dragging = false;
  whale.classList.remove("pressed");
}

// ---------------------------------------------------------------- memory line

// Open memories worth bringing up: the last week's events and states when there are
// any, else everything not resolved.
export function memoryPool(items, now) {
  const eligible = (Array.isArray(items) ? items : []).filter(function (m) {
    return m && m.text != null && String(m.text) !== "" && m.status !== "resolved";
  });
  const recent = eligible.filter(function (m) {
    if (m.kind !== "event" && m.kind !== "state") return false;
    const at = Date.parse(m.created_at);
    return !Number.isNaN(at) && now - at <= RECENT_MS;
  });
  return recent.length ? recent : eligible;
}

function memoryLine() {
  if (!IN_SHELL) return;
  invoke(GET_NICKNAME).then(function (name) {
    if (name) names.nickname = String(name);
  }, ignore).then(function () {
    return invoke(GET_MEMORIES);
  }).then(function (items) {
    const pool = memoryPool(items, Date.now());
    if (!pool.length) {
      logFrontend("MEMORY_LINE", "get_memories ok, pool=0, fallback bubble already shown");
      showBubble(fallbackLine());
      return;
    }
    const index = memoryRotation % pool.length;
    memoryRotation += 1;
    logFrontend("MEMORY_LINE", "get_memories ok, pool=" + pool.length + ", picked index=" + index);
    showBubble("上次你说过「" + String(pool[index].text) + "」，还记得吗？");
  }, function (err) {
    logFrontend("MEMORY_LINE", "get_memories failed: " + errorText(err) + ", fallback bubble already shown");
    showBubble(fallbackLine());
  });
}

// ---------------------------------------------------------------- taps

function singleTap() {
  singleTapTimer = 0;
  logFrontend("CLICK", "single click -> bubble first + toggle chat, chatOpen=" + state.chatOpen);
  showBubble(fallbackLine());
  memoryLine();
  if (state.chatOpen) closeChat(); else openChat();
}

function doubleTap() {
  lastTapAt = 0;
  clearTimeout(singleTapTimer);
  singleTapTimer = 0;
  invoke(OPEN_SETTINGS).catch(function (err) { toast("打开设置失败：" + errorText(err), true); });
}

// ---------------------------------------------------------------- press, move, release

function onWhalePress(ev) {
  if (ev.button !== 0) return;
  sendClickRegions([wholeWindowRegion()]);
  cancelRecovery();
  recoveryTimer = setTimeout(function () {
    recoveryTimer = 0;
    // The release that ends a native drag may never reach the page.
    if (press.dragging) clearPress();
    reportClickRegions();
  }, RECOVERY_MS);
  press.pending = true;
  press.dragging = false;
  press.x = ev.clientX;
  press.y = ev.clientY;
  whale.classList.add("pressed");
  petFace();
}

function onMove(ev) {
  if (!press.pending || press.dragging) return;
  if ((ev.buttons & 1) === 0) {
    clearPress();
    return;
  }
  if (Math.abs(ev.clientX - press.x) <= DRAG_THRESHOLD_PX && Math.abs(ev.clientY - press.y) <= DRAG_THRESHOLD_PX) return;
  press.pending = false;
  press.dragging = true;
  whale.classList.remove("pressed");
  endPetFace();
  invoke(START_DRAGGING).catch(function (err) { console.error("start dragging:", err); });
}

function onRelease(ev) {
  cancelRecovery();
  reportClickRegions();
  if (!press.pending) return;
  clearPress();
  if (ev.button !== 0) return;
  squish();
  const now = Date.now();
  if (lastTapAt && now - lastTapAt <= DOUBLE_TAP_MS) {
    doubleTap();
    return;
  }
  lastTapAt = now;
  logFrontend("MOUSEUP", "mouseup queued single-click timer");
  clearTimeout(singleTapTimer);
  singleTapTimer = setTimeout(singleTap, DOUBLE_TAP_MS);
}

// Focus lost or the pointer gone: whatever press there was is over.
function abandonPress() {
  clearPress();
  cancelRecovery();
  reportClickRegions();
}

// ---------------------------------------------------------------- busy signal

// The user is busy with the pet itself: at most one note every 30 s. Only the page's
// own events count.
function busySignal() {
  if (!IN_SHELL) return;
  const now = Date.now();
  if (now - lastBusySignal < BUSY_SIGNAL_MS) return;
  lastBusySignal = now;
  invoke(NOTE_ACTIVITY).catch(ignore);
}

export function mountInteraction() {
  whaleWrap.addEventListener("mousedown", onWhalePress);
  window.addEventListener("mousemove", onMove);
  window.addEventListener("mouseup", onRelease);
  whaleWrap.addEventListener("contextmenu", function (ev) {
    ev.preventDefault();
    ev.stopPropagation();
    toggleMenuAt(ev.clientX, ev.clientY);
  });
  window.addEventListener("blur", abandonPress);
  window.addEventListener("mouseout", function (ev) {
    if (!ev.relatedTarget) abandonPress();
  });
  ["mousedown", "keydown", "mousemove"].forEach(function (type) {
    window.addEventListener(type, busySignal, true);
  });
  // Dragging the drawing as an image would fight the window drag.
  whaleWrap.addEventListener("dragstart", function (ev) { ev.preventDefault(); });
}
