// The whale's face, shown as one class on #root: sleeping outranks thinking, thinking
// outranks happy, happy outranks the closed eyes of petting.
import { byId } from "../lib/dom.js";
import { state } from "../lib/page_state.js";

const FACE_CLASSES = ["face-sleeping", "face-thinking", "face-happy", "face-closed"];
const root = byId("root");
let face = "normal";
let happyUntil = 0;
let closedUntil = 0;
let sleepSwitch = false;

function faceAt(now) {
  if (sleepSwitch || (state.idleSeconds !== null && state.idleSeconds >= 300)) return "sleeping";
  if (state.sending) return "thinking";
  if (now < happyUntil) return "happy";
  if (now < closedUntil) return "closed";
  return "normal";
}

// The face as last shown: "normal", "sleeping", "thinking", "happy" or "closed".
export function currentFace() { return face; }

export function recomputeFace() {
  const next = faceAt(Date.now());
  if (next === face) return;
  face = next;
  FACE_CLASSES.forEach(function (c) { root.classList.remove(c); });
  if (next !== "normal") root.classList.add("face-" + next);
}

// Happy for `ms` (after a reply).
export function beHappy(ms) {
  happyUntil = Date.now() + ms;
  setTimeout(recomputeFace, ms + 100);
}

// Petting: closed eyes for 2 s after a press on the whale.
export function petFace() {
  closedUntil = Date.now() + 2000;
  recomputeFace();
  setTimeout(recomputeFace, 2100);
}

export function endPetFace() {
  closedUntil = 0;
  recomputeFace();
}

export function setSleepSwitch(on) {
  if (sleepSwitch === on) return;
  sleepSwitch = on;
  recomputeFace();
}

export function mountFaces() {
  // Any press or key in the page wakes the pet (the native do-not-disturb stays as set).
  window.addEventListener("pointerdown", function () { setSleepSwitch(false); }, true);
  window.addEventListener("keydown", function () { setSleepSwitch(false); }, true);
}
