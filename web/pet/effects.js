// Effects around the whale: rising bubbles and a sleeper's Z's, painted from the
// motion timer. The layer holds a handful of elements at most.
import { byId } from "../lib/dom.js";
import { state } from "../lib/page_state.js";
import { headPoint, whaleWrap } from "./drawing.js";
import { easeOut } from "./easing.js";
import { stepEffect } from "./motion.js";

const fx = byId("fx");
const root = byId("root");

function addEffect(el, life, removeAfter, paint) {
  fx.appendChild(el);
  stepEffect(el, life, removeAfter, paint);
}

// Opacity keyframes: in by `inAt`, out to 0 at the end.
function fadeInOut(p, inAt, peak) {
  return p < inAt ? peak * (p / inAt) : peak * (1 - (p - inAt) / (1 - inAt));
}

export function spawnBubble(x, y) {
  while (fx.childElementCount > 8) fx.firstElementChild.remove();
  const size = 6 + Math.floor(Math.random() * 7);
  const b = document.createElement("div");
  b.className = "fx-bubble";
  b.style.width = size + "px";
  b.style.height = size + "px";
  b.style.left = (x - size / 2) + "px";
  b.style.top = (y - size / 2) + "px";
  addEffect(b, 1400, 1500, function (p) {
    const k = easeOut(p);
    b.style.transform = "translateY(" + (-46 * k).toFixed(1) + "px) scale(" + (0.6 + 0.45 * k).toFixed(3) + ")";
    b.style.opacity = fadeInOut(p, 0.15, 0.95).toFixed(3);
  });
}

export function spawnZ() {
  const p0 = headPoint();
  const z = document.createElement("span");
  z.className = "fx-z";
  z.textContent = Math.random() < 0.5 ? "Z" : "z";
  z.style.left = (p0.x + (Math.random() * 10 - 5)) + "px";
  z.style.top = (p0.y - 7) + "px";
  addEffect(z, 2200, 2300, function (p) {
    const k = easeOut(p);
    z.style.transform = "translate(" + (14 * k).toFixed(1) + "px, " + (-34 * k).toFixed(1) + "px) rotate(" + (-8 + 18 * k).toFixed(1) + "deg)";
    z.style.opacity = fadeInOut(p, 0.2, 0.9).toFixed(3);
  });
}

// Bubbles follow the pointer over the whale, at most one per 250 ms.
export function mountEffects() {
  let lastPointerBubble = -Infinity;
  whaleWrap.addEventListener("pointermove", function (ev) {
    if (state.chatOpen) return;
    const now = Date.now();
    if (now - lastPointerBubble < 250) return;
    lastPointerBubble = now;
    const o = root.getBoundingClientRect();
    spawnBubble(ev.clientX - o.left, ev.clientY - o.top);
  });
}
