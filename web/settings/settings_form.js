// Loading and saving the settings form, the workspace folder (changed at once, no
// save needed) and closing the window. The page loads at start, after a save, a
// workspace change, a confirmed login, "立即同步" and when the window comes back to
// the user; all but the first two keep what the user has edited but not saved yet.
import { errorText, ignore, IN_SHELL, invoke } from "../lib/bridge.js";
import { byId } from "../lib/dom.js";
import {
  CLOSE_SETTINGS, GET_GREETING_STATUS, GET_SETTINGS, GET_SOUL_PRESETS, GET_WORKSPACE_ROOT, SAVE_SETTINGS,
  SET_PET_SIZE, SET_WORKSPACE_ROOT,
} from "../lib/names.js";
import {
  ageAnswered, editedValues, fieldsOf, mountForm, readForm, showFirstRun, showGreetingStatus, valuesFromSettings,
  writeForm,
} from "./form.js";
import { hideError, showError, showSaved } from "./notice.js";
import { setPresets } from "./persona.js";

const workspaceField = byId("workspace-root");

let loaded = null;       // the record as last loaded
let shown = null;        // the form values as filled from it
let shownRoot = "";      // the workspace folder as last filled in
let loadSeq = 0;
// A saved size the window did not take yet: the next save tries again.
let sizeOwed = false;

function fill(settings, greeting, keepEdits) {
  const edited = keepEdits && shown ? editedValues(shown) : {};
  loaded = settings;
  writeForm(valuesFromSettings(settings));
  shown = readForm();
  writeForm(Object.assign(readForm(), edited));
  // The stored folder, until the folder in force is read (it may not be readable).
  const storedRoot = typeof settings.workspace_root === "string" ? settings.workspace_root : "";
  if (!keepEdits || workspaceField.value === shownRoot) workspaceField.value = storedRoot;
  shownRoot = storedRoot;
  showFirstRun(settings.first_run_done !== true);
  showGreetingStatus(greeting);
}

// Reads the record, the presets, the greeting count and the workspace folder.
export function loadSettings(keepEdits) {
  if (!IN_SHELL) return Promise.resolve();
  const seq = ++loadSeq;
  return invoke(GET_SETTINGS).then(function (settings) {
    return invoke(GET_SOUL_PRESETS).then(setPresets, function () { setPresets([]); })
      .then(function () { return invoke(GET_GREETING_STATUS).catch(function () { return null; }); })
      .then(function (greeting) {
        if (seq === loadSeq) fill(settings && typeof settings === "object" ? settings : {}, greeting, keepEdits);
      });
  }, function (err) {
    if (seq === loadSeq) showError("设置读不出来：" + errorText(err) + "。先关掉窗口，等会儿再试。");
  }).then(function () {
    return invoke(GET_WORKSPACE_ROOT).then(function (root) {
      if (seq !== loadSeq) return;
      const text = root == null ? "" : String(root);
      if (loaded) loaded.workspace_root = text;
      // A path typed but not yet applied stays in the field.
      if (!keepEdits || workspaceField.value === shownRoot) workspaceField.value = text;
      shownRoot = text;
    }, ignore);
  });
}

function applyPetSize(size) {
  invoke(SET_PET_SIZE, { size: size }).then(function () {
    sizeOwed = false;
  }, function (err) {
    sizeOwed = true;
    showError("设置已保存，但大小没换成：" + errorText(err));
  });
}

function save() {
  if (!loaded) return;
  if (loaded.first_run_done !== true && !ageAnswered()) {
    showError("先告诉我你满 18 岁了没有哦，点一下“我已成年”或“我未成年”。");
    return;
  }
  const edited = editedValues(shown);
  const fields = fieldsOf(edited);
  if (loaded.first_run_done !== true) fields.first_run_done = true;
  invoke(SAVE_SETTINGS, { settings: fields }).then(function (saved) {
    hideError();
    showSaved();
    loadSettings(false);
    // Only a changed size touches the window: setting it closes an open chat.
    if (Object.prototype.hasOwnProperty.call(edited, "pet_size") || sizeOwed) {
      applyPetSize(saved && saved.pet_size ? saved.pet_size : fields.pet_size);
    }
  }, function (err) {
    showError("没保存上：" + errorText(err));
  });
}

function changeWorkspace() {
  const path = workspaceField.value.trim();
  if (!path) {
    showError("先填一个文件夹路径，例如 C:\\Users\\你\\Documents\\潮粒工作区。");
    return;
  }
  invoke(SET_WORKSPACE_ROOT, { path: path }).then(function (root) {
    hideError();
    const text = root == null ? "" : String(root);
    workspaceField.value = text;
    shownRoot = text;
    showSaved();
    loadSettings(true);
  }, function (err) {
    showError("工作区没换成：" + errorText(err));
  });
}

function close() {
  invoke(CLOSE_SETTINGS).catch(function () { window.close(); });
}

export function mountSettingsForm() {
  mountForm();
  byId("save").addEventListener("click", save);
  byId("workspace-change").addEventListener("click", changeWorkspace);
  byId("close").addEventListener("click", close);
}
