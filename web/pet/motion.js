// Drift (the container), float and leap (the drawing) and the effects are stepped
// from one timer. Under software rendering every frame the page shows costs about as
// much as repainting the window, so the slow motions run at a few frames a second
// (their steps stay under a pixel or two) and faster ones at film rates only while
// they last. Each motion keeps the timing curve of its keyframes.
import { byId } from "../lib/dom.js";
import { state } from "../lib/page_state.js";
import { whale, whaleWrap } from "./drawing.js";
import { easeInOut, sample } from "./easing.js";
import { currentFace } from "./faces.js";
import { pressPending } from "./press.js";

const DRIFT = [[0, 0, 0], [0.25, 6, -4], [0.5, -4, 3], [0.75, -7, -5], [1, 0, 0]];  // x px, y px
const FLOAT = [[0, 0, -2], [0.5, -8, 2], [1, 0, -2]];                                // y px, degrees
const LEAP = [[0, 0, 0], [0.35, -26, -6], [0.6, -4, 3], [1, 0, 0]];                  // y px, degrees
const LEAP_MS = 1100;

// Ticks are cheap; frames are not. A tick only paints when the whale has moved by
// a pixel (or half a degree) since the last frame, so the slow ends of each swing
// cost almost nothing and every frame shows a step of the same small size.
const CALM_TICK_MS = 125;
const EFFECT_TICK_MS = 200;
const SLEEPY_EFFECT_TICK_MS = 400;
const LEAP_TICK_MS = 40;

const root = byId("root");

const motion = {
  timer: 0,
  last: 0,
  driftPhase: 0,
  floatPhase: 0,
  leapStart: -1,
  effects: [],
  shown: null,  // [drift x, drift y, whale y, whale degrees] as last written
};

function cycleSeconds() {
  if (root.classList.contains("face-sleeping")) return { drift: 44, float: 10 };
  if (root.classList.contains("typing")) return { drift: 12, float: 3 };
  return { drift: 26, float: 6 };
}

function stepMotion() {
  motion.timer = 0;
  const now = Date.now();
  const dt = Math.min(1000, Math.max(0, now - motion.last)) / 1000;
  motion.last = now;
  const cycle = cycleSeconds();
  motion.driftPhase = (motion.driftPhase + dt / cycle.drift) % 1;
  motion.floatPhase = (motion.floatPhase + dt / cycle.float) % 1;

  const chatOpen = state.chatOpen;
  const d = chatOpen ? [0, 0] : sample(DRIFT, motion.driftPhase, easeInOut);
  const leaping = motion.leapStart >= 0 && now - motion.leapStart < LEAP_MS;
  const w = leaping ? sample(LEAP, (now - motion.leapStart) / LEAP_MS, easeInOut) : sample(FLOAT, motion.floatPhase, easeInOut);
  const was = motion.shown;
  // The drift rides along with the float's frames (a few a second); it paints a frame of
  // its own only when it has fallen two pixels behind, at the float's slow ends.
  const moved = !was || leaping || Math.abs(w[0] - was[2]) >= 1 || Math.abs(w[1] - was[3]) >= 0.5 ||
    Math.abs(d[0] - was[0]) >= 2 || Math.abs(d[1] - was[1]) >= 2 || (chatOpen && (was[0] !== 0 || was[1] !== 0));
  if (moved) {
    motion.shown = [d[0], d[1], w[0], w[1]];
    whaleWrap.style.transform = chatOpen ? "none" : "translate(" + d[0].toFixed(2) + "px, " + d[1].toFixed(2) + "px)";
    whale.style.transform = "translateY(" + w[0].toFixed(2) + "px) rotate(" + w[1].toFixed(2) + "deg)";
  }

  motion.effects = motion.effects.filter(function (fx) {
    if (!fx.el.isConnected) return false;
    fx.paint(Math.min(1, (now - fx.born) / fx.life));
    return now - fx.born < fx.life;
  });

  // A sleeping pet's Z's drift slowly; they take the slower effect ticks.
  const effectTick = currentFace() === "sleeping" ? SLEEPY_EFFECT_TICK_MS : EFFECT_TICK_MS;
  const next = leaping ? LEAP_TICK_MS : motion.effects.length ? effectTick : CALM_TICK_MS;
  if (!document.hidden) motion.timer = setTimeout(stepMotion, next);
}

// Restarts the stepping at once, for a motion that must not wait for the next slow step.
function kickMotion() {
  if (document.hidden) return;
  clearTimeout(motion.timer);
  stepMotion();
}

// An effect painted from the motion timer: paint(progress 0..1) until `life` ms have
// passed or its element has left the page; the element leaves after `removeAfter` ms.
export function stepEffect(el, life, removeAfter, paint) {
  motion.effects.push({ el: el, born: Date.now(), life: life, paint: paint });
  paint(0);
  setTimeout(function () { el.remove(); }, removeAfter);
  kickMotion();
}

export function leap() {
  if (root.classList.contains("leap")) return;
  root.classList.add("leap");
  motion.leapStart = Date.now();
  kickMotion();
  setTimeout(function () {
    root.classList.remove("leap");
    motion.leapStart = -1;
    motion.shown = null;
  }, 1200);
}

// Now and then, while the pet is awake and alone, it leaps.
export function startLeapTimer() {
  setInterval(function () {
    if (!state.chatOpen && currentFace() !== "sleeping" && !pressPending() && Math.random() < 0.4) leap();
  }, 25000);
}

export function startMotion() {
  document.addEventListener("visibilitychange", function () {
    clearTimeout(motion.timer);
    motion.timer = 0;
    if (!document.hidden) {
      motion.last = Date.now();
      stepMotion();
    }
  });
  motion.last = Date.now();
  stepMotion();
}
