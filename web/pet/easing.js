// Timing curves and keyframe sampling for the motions stepped from the motion timer.

// CSS cubic-bezier timing functions as functions of progress.
function cubicBezier(x1, y1, x2, y2) {
  const at = function (a, b, t) { return ((1 - 3 * b + 3 * a) * t + (3 * b - 6 * a)) * t * t + 3 * a * t; };
  const slope = function (a, b, t) { return 3 * (1 - 3 * b + 3 * a) * t * t + 2 * (3 * b - 6 * a) * t + 3 * a; };
  return function (x) {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    let t = x;
    for (let i = 0; i < 8; i++) {
      const d = slope(x1, x2, t);
      if (Math.abs(d) < 1e-6) break;
      t -= (at(x1, x2, t) - x) / d;
    }
    return at(y1, y2, Math.min(1, Math.max(0, t)));
  };
}

// CSS "ease-in-out" and "ease-out".
export const easeInOut = cubicBezier(0.42, 0, 0.58, 1);
export const easeOut = cubicBezier(0, 0, 0.58, 1);

// Keyframes: [offset, values...]; the easing applies within each interval.
export function sample(frames, p, easing) {
  let i = 0;
  while (i < frames.length - 2 && p >= frames[i + 1][0]) i++;
  const a = frames[i];
  const b = frames[i + 1];
  const k = easing((p - a[0]) / (b[0] - a[0]));
  const out = [];
  for (let j = 1; j < a.length; j++) out.push(a[j] + (b[j] - a[j]) * k);
  return out;
}
