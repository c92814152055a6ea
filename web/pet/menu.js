// The pet's menu (a right click on the whale) and its gear. The chat and ocean items
// are mounted by the panels they act on; sleeping and the settings are mounted here.
// Every item hides the menu first.
import { errorText, IN_SHELL, invoke } from "../lib/bridge.js";
import { reportClickRegions } from "../lib/click_regions.js";
import { byId } from "../lib/dom.js";
import { OPEN_SETTINGS, SET_DND } from "../lib/names.js";
import { toast } from "../lib/toast.js";
import { hideBubble } from "./bubble.js";
import { setSleepSwitch } from "./faces.js";

// The least room kept for the menu; a menu drawn larger (fonts differ between
// engines: WebKitGTK draws it 170 px wide) keeps its measured size inside the window.
const MENU_ROOM_X = 160;
const MENU_ROOM_Y = 120;

export function hideMenu() {
  const menu = byId("menu");
  if (menu.hidden) return;
  menu.hidden = true;
  reportClickRegions();
}

// A right click on the whale: hides an open menu, else opens it at the pointer, kept
// inside the window.
export function toggleMenuAt(x, y) {
  const menu = byId("menu");
  if (!menu.hidden) {
    hideMenu();
    return;
  }
  // Measured at the top left corner, where nothing narrows it.
  menu.style.left = "0px";
  menu.style.top = "0px";
  menu.hidden = false;
  const size = menu.getBoundingClientRect();
  const roomX = Math.max(MENU_ROOM_X, Math.ceil(size.width));
  const roomY = Math.max(MENU_ROOM_Y, Math.ceil(size.height));
  menu.style.left = Math.max(0, Math.min(x, window.innerWidth - roomX)) + "px";
  menu.style.top = Math.max(0, Math.min(y, window.innerHeight - roomY)) + "px";
  reportClickRegions();
}

export function openSettings() {
  invoke(OPEN_SETTINGS).catch(function (err) { toast("打开设置失败：" + errorText(err), true); });
}

function sleepUntilMorning() {
  if (!IN_SHELL) {
    toast("不在桌面应用内", true);
    return;
  }
  invoke(SET_DND).then(function () {
    hideBubble();
    setSleepSwitch(true);
    toast("好，我睡到明早 8 点再叫你");
  }, function (err) {
    toast("设置免打扰失败：" + errorText(err), true);
  });
}

export function mountMenu() {
  const menu = byId("menu");
  byId("menu-sleep").addEventListener("click", function (ev) {
    ev.stopPropagation();
    hideMenu();
    sleepUntilMorning();
  });
  byId("menu-settings").addEventListener("click", function (ev) {
    ev.stopPropagation();
    hideMenu();
    openSettings();
  });
  // A click anywhere outside the open menu closes it.
  document.addEventListener("click", function (ev) {
    if (!menu.hidden && !menu.contains(ev.target)) hideMenu();
  }, true);
}

// The gear beside the whale opens the settings window.
export function mountGear() {
  byId("gear").addEventListener("click", function (ev) {
    ev.stopPropagation();
    openSettings();
  });
}
