// The pet's menu and its gear. The menu opens with the pet interaction work; each item
// is mounted by the panel it acts on (the chat, the ocean sound) and hides the menu
// when clicked.
import { errorText, invoke } from "../lib/bridge.js";
import { reportClickRegions } from "../lib/click_regions.js";
import { byId } from "../lib/dom.js";
import { OPEN_SETTINGS } from "../lib/names.js";
import { toast } from "../lib/toast.js";

export function hideMenu() {
  const menu = byId("menu");
  if (menu.hidden) return;
  menu.hidden = true;
  reportClickRegions();
}

// The gear beside the whale opens the settings window.
export function mountGear() {
  byId("gear").addEventListener("click", function (ev) {
    ev.stopPropagation();
    invoke(OPEN_SETTINGS).catch(function (err) { toast("打开设置失败：" + errorText(err), true); });
  });
}
