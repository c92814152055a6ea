// Two-step confirmation: a dangerous button's first click arms it (red, asks for a
// second click); a second click within `ms` runs the action; otherwise it returns to
// its own text. Returns a function that disarms it.
export function twoStep(button, armedText, ms, action) {
  let timer = 0;
  let normalText = null;
  function disarm() {
    clearTimeout(timer);
    timer = 0;
    if (normalText !== null) button.textContent = normalText;
    normalText = null;
    button.classList.remove("armed");
  }
  button.addEventListener("click", function (ev) {
    ev.stopPropagation();
    if (timer) {
      disarm();
      action();
      return;
    }
    normalText = button.textContent;
    button.textContent = typeof armedText === "function" ? armedText() : armedText;
    button.classList.add("armed");
    timer = setTimeout(disarm, ms);
  });
  return disarm;
}
