// Drift (the container), float and leap (the drawing) and the effects are stepped
// from one timer. Every frame the page shows costs about a millisecond of processor
// time in each of the window's and the web view's processes, whatever moved (on a
// software renderer several), so the whale moves in few, small steps: the slow motions
// show a frame only once they have moved a step's worth, and everything that moves at
// that moment shares the frame. Each motion keeps the timing curve of its keyframes.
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

// Ticks are cheap; frames are not. A calm tick paints only when the float has moved a
// step (1.5 px, or 0.75 degrees, about as far at the tail; a sleeper breathes in 2 px
// steps) or the drift has fallen 2 px behind, so a swing of the float is four to six
// steps. Effects and the leap take ticks of their own while they last, and the float
// rides along on their frames.
const CALM_STEP = { px: 1.5, degrees: 0.75 };
const SLEEPY_STEP = { px: 2, degrees: 1 };
const LEAP_STEP = { px: 1, degrees: 0.5 };
const DRIFT_STEP_PX = 2;
const CALM_TICK_MS = 125;
const EFFECT_TICK_MS = 250;
const SLEEPY_EFFECT_TICK_MS = 600;
const LEAP_TICK_MS = 80;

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

// A sleeping pet's Z's drift slowly; they take the slower effect ticks.
function effectTickMs() {
  return currentFace() === "sleeping" ? SLEEPY_EFFECT_TICK_MS : EFFECT_TICK_MS;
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
  // A leap moves fast and takes every tick of its own with a visible step; a calm tick
  // paints once the float has moved a step or the drift has fallen behind. Any frame
  // this tick paints anyway (an effect's step) carries the whale along.
  const sleeping = currentFace() === "sleeping";
  const effectTick = effectTickMs();
  const effectFrame = motion.effects.length > 0;
  const step = leaping ? LEAP_STEP : sleeping ? SLEEPY_STEP : CALM_STEP;
  const moved = !was || effectFrame ||
    Math.abs(w[0] - was[2]) >= step.px || Math.abs(w[1] - was[3]) >= step.degrees ||
    Math.abs(d[0] - was[0]) >= DRIFT_STEP_PX || Math.abs(d[1] - was[1]) >= DRIFT_STEP_PX ||
    (chatOpen && (was[0] !== 0 || was[1] !== 0));
  if (moved) {
    motion.shown = [d[0], d[1], w[0], w[1]];
    whaleWrap.style.transform = chatOpen ? "none" : "translate(" + d[0].toFixed(2) + "px, " + d[1].toFixed(2) + "px)";
    whale.style.transform = "translateY(" + w[0].toFixed(2) + "px) rotate(" + w[1].toFixed(2) + "deg)";
  }

  // Each effect steps until its time is up, and leaves the page at the first tick after.
  motion.effects = motion.effects.filter(function (fx) {
    if (!fx.el.isConnected) return false;
    const age = now - fx.born;
    if (age >= fx.removeAfter) {
      fx.el.remove();
      return false;
    }
    fx.paint(Math.min(1, age / fx.life));
    return true;
  });

  const next = leaping ? LEAP_TICK_MS : motion.effects.length ? effectTick : CALM_TICK_MS;
  if (!document.hidden) motion.timer = setTimeout(stepMotion, next);
}

// Restarts the stepping at once, for a motion that must not wait for the next slow step.
function kickMotion() {
  if (document.hidden) return;
  clearTimeout(motion.timer);
  stepMotion();
}

// An effect painted from the motion timer: paint(progress 0..1) on each effect tick for
// `life` ms; its element, already on the page, leaves at the first tick `removeAfter` ms
// into its life, or sooner if something else removed it. The element is on the page from
// the start, all but faded out: the engine draws no layer at opacity 0, and one drawn
// only in the frame that first shows it appears only with the next frame, which for a Z
// is more than half a second later.
export function stepEffect(el, life, removeAfter, paint) {
  paint(0);
  if (Number(el.style.opacity) === 0) el.style.opacity = "0.01";
  const first = motion.effects.length === 0;
  motion.effects.push({ el: el, born: Date.now(), life: life, removeAfter: removeAfter, paint: paint });
  // The motion timer stops while the page is hidden; this takes the element off then.
  setTimeout(function () { el.remove(); }, removeAfter + 1000);
  // Its first visible step comes one effect tick from now (a leap keeps its own ticks).
  if (first && motion.timer && motion.leapStart < 0) {
    clearTimeout(motion.timer);
    motion.timer = setTimeout(stepMotion, effectTickMs());
  }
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
