// The line under the save button: "已保存" for 2.5 s after a success, and the red
// error line that stays until the next success.
import { byId, setText } from "../lib/dom.js";

const savedNotice = byId("saved-notice");
const errorLine = byId("settings-error");
let savedTimer = 0;

export function showError(text) {
  setText(errorLine, text);
  errorLine.hidden = false;
}

export function hideError() {
  errorLine.hidden = true;
  setText(errorLine, "");
}

export function showSaved() {
  savedNotice.hidden = false;
  clearTimeout(savedTimer);
  savedTimer = setTimeout(function () { savedNotice.hidden = true; }, 2500);
}
