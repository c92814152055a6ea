// The memory panel in the chat: the small things the whale has learned about the user,
// newest first, each with a two-step "忘记", and the two-step buttons that clear all
// memories and the chat history. Its button sits in the chat's foot; it closes with
// the chat. A failed forget or clear says so in a toast.
import { errorText, IN_SHELL, invoke } from "../lib/bridge.js";
import { byId } from "../lib/dom.js";
import { CLEAR_CHAT_HISTORY, CLEAR_MEMORIES, DELETE_MEMORY, GET_MEMORIES } from "../lib/names.js";
import { CHAT_SHOWN_OR_HIDDEN, FRESH_RELOAD, onSignal, state } from "../lib/page_state.js";
import { toast } from "../lib/toast.js";
import { twoStep } from "../lib/two_step.js";
import { historyCleared } from "../chat/history.js";
import { addNote } from "../chat/messages.js";
import { refreshStatus } from "../chat/status.js";

const BADGES = { fact: "事实", preference: "偏好", event: "小事", state: "状态" };
const memoryPanel = byId("memory-panel");
const memoryList = byId("memory-list");
let memoryPanelOpen = false;
let memoryCount = 0;

function failed(prefix) {
  return function (err) { toast(prefix + errorText(err), true); };
}

// A removal can fail after the store changed (its record for sync not written): the
// list shows what the store holds either way.
function failedRemoval(prefix) {
  const report = failed(prefix);
  return function (err) {
    report(err);
    loadMemoryList();
  };
}

function forget(id) {
  invoke(DELETE_MEMORY, { id: id }).then(function () {
    loadMemoryList();
    refreshStatus();
  }, failedRemoval("没忘掉："));
}

function memoryListText(text) {
  memoryList.textContent = "";
  const el = document.createElement("div");
  el.className = "memory-empty";
  el.textContent = text;
  memoryList.appendChild(el);
}

function loadMemoryList() {
  if (!IN_SHELL) {
    memoryListText("不在桌面应用内，看不到记忆。");
    return;
  }
  invoke(GET_MEMORIES).then(function (items) {
    const list = Array.isArray(items) ? items : [];
    memoryCount = list.length;
    if (!list.length) {
      memoryListText("还没记住什么小事，和我多聊聊吧。");
      return;
    }
    memoryList.textContent = "";
    list.slice().reverse().forEach(function (item) {
      const row = document.createElement("div");
      row.className = "memory-row";
      const kind = item && Object.prototype.hasOwnProperty.call(BADGES, item.kind) ? item.kind : "fact";
      const badge = document.createElement("span");
      badge.className = "memory-badge " + kind;
      badge.textContent = BADGES[kind];
      const text = document.createElement("span");
      text.className = "memory-text";
      text.textContent = item && item.text != null ? String(item.text) : "";
      const forgetBtn = document.createElement("button");
      forgetBtn.type = "button";
      forgetBtn.className = "memory-forget";
      forgetBtn.title = "忘记这一条";
      forgetBtn.textContent = "忘记";
      const id = item && item.id != null ? String(item.id) : "";
      twoStep(forgetBtn, "再点一次确认删除", 3000, function () { forget(id); });
      row.appendChild(badge);
      row.appendChild(text);
      row.appendChild(forgetBtn);
      memoryList.appendChild(row);
    });
  }, function () {
    memoryListText("记忆读不出来，稍后再试。");
  });
}

function openMemoryPanel() {
  memoryPanelOpen = true;
  memoryPanel.hidden = false;
  loadMemoryList();
}

function closeMemoryPanel() {
  memoryPanelOpen = false;
  memoryPanel.hidden = true;
}

// New memories were learned: an open panel shows them.
export function refreshMemoryPanel() {
  if (memoryPanelOpen) loadMemoryList();
}

export function mountMemory() {
  byId("memory-btn").addEventListener("click", function () {
    if (memoryPanelOpen) closeMemoryPanel(); else openMemoryPanel();
  });
  byId("memory-close").addEventListener("click", closeMemoryPanel);

  twoStep(byId("memory-clear-all"), function () { return "再点一次确认清空（共 " + memoryCount + " 条）"; }, 3000,
    function () {
      if (!IN_SHELL) return;
      invoke(CLEAR_MEMORIES).then(function () {
        loadMemoryList();
        refreshStatus();
        addNote("记忆已经全部清空啦。");
      }, failedRemoval("没清空记忆："));
    });

  twoStep(byId("history-clear"), "再点一次确认清空", 3000, function () {
    if (!IN_SHELL) return;
    invoke(CLEAR_CHAT_HISTORY).then(historyCleared, failed("没清空聊天记录："));
  });

  onSignal(CHAT_SHOWN_OR_HIDDEN, function () {
    if (!state.chatOpen) closeMemoryPanel();
  });
  onSignal(FRESH_RELOAD, refreshMemoryPanel);
}
