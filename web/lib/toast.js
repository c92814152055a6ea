// The toast: one short line at the bottom of the page for 3 s; a newer one replaces it.
import { reportClickRegions } from "./click_regions.js";
import { byId, setText } from "./dom.js";

let toastTimer = 0;

export function toast(text, isError) {
  const toastEl = byId("toast");
  setText(toastEl, text);
  toastEl.classList.toggle("error", !!isError);
  toastEl.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(function () {
    toastEl.hidden = true;
    reportClickRegions();
  }, 3000);
  reportClickRegions();
}
