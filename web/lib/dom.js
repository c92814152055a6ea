// DOM helpers. Every text that comes from the native side or from the user (replies,
// memories, nicknames, commands, file names, error texts) enters the page as text
// (textContent, createTextNode, value), never as HTML: no innerHTML, no inline
// handlers and no style attributes; styles are set through the CSSOM.

export function byId(id) { return document.getElementById(id); }

export function setText(el, text) { el.textContent = text == null ? "" : String(text); }

// Two frames: the first lets the layout run, the second sees its result.
export function afterLayout(fn) {
  requestAnimationFrame(function () { requestAnimationFrame(fn); });
}

// Code points, not UTF-16 units: a cut never splits a character.
export function firstChars(text, n) {
  const chars = Array.from(text);
  return chars.length <= n ? text : chars.slice(0, n).join("");
}
