// The stored chat history: read at start, shown once, retried three times on failure
// (500, 1000 and 2000 ms apart) with each try in the audit log.
import { errorText, IN_SHELL, invoke } from "../lib/bridge.js";
import { afterLayout } from "../lib/dom.js";
import { logBootstrap, logFrontend } from "../lib/log.js";
import { GET_CHAT_HISTORY } from "../lib/names.js";
import { chatHistory } from "./chat_state.js";
import { addMessage, addNote, clearMessages, scrollToBottom } from "./messages.js";
import { refreshStatus } from "./status.js";

function renderHistory(items) {
  items.forEach(function (item) {
    if (!item || typeof item !== "object") return;
    if (item.role === "user") addMessage("user", item.text);
    else if (item.role === "assistant") addMessage("whale", item.text);
  });
}

export function loadHistory() {
  if (!IN_SHELL) {
    chatHistory.loaded = true;
    return;
  }
  chatHistory.inFlight++;
  invoke(GET_CHAT_HISTORY).then(function (result) {
    chatHistory.inFlight--;
    const items = Array.isArray(result) ? result : [];
    if (chatHistory.attempts > 0) {
      logBootstrap("CHAT_HISTORY_LOADED", "retry ok after " + chatHistory.attempts + " failed attempt(s), count=" + items.length);
    }
    clearTimeout(chatHistory.retryTimer);
    chatHistory.loaded = true;
    chatHistory.failed = false;
    chatHistory.attempts = 0;
    chatHistory.count = items.length;
    if (!chatHistory.rendered) {
      chatHistory.rendered = true;
      renderHistory(items);
      afterLayout(scrollToBottom);
    }
    refreshStatus();
  }, function (err) {
    chatHistory.inFlight--;
    if (chatHistory.rendered) return;
    chatHistory.loaded = false;
    chatHistory.failed = true;
    chatHistory.attempts++;
    const n = chatHistory.attempts;
    const text = errorText(err);
    logBootstrap("CHAT_HISTORY_LOAD", "get_chat_history failed (attempt " + n + "): " + text);
    logFrontend("CHAT_HISTORY_LOAD", "get_chat_history failed: " + text);
    refreshStatus();
    if (n <= 3) {
      clearTimeout(chatHistory.retryTimer);
      chatHistory.retryTimer = setTimeout(loadHistory, 500 * Math.pow(2, n - 1));
    }
  });
}

// A new round of tries, asked for by the user.
export function retryHistory() {
  chatHistory.attempts = 0;
  clearTimeout(chatHistory.retryTimer);
  loadHistory();
}

// After the native side cleared the stored history.
export function historyCleared() {
  clearMessages();
  chatHistory.count = 0;
  addNote("聊天记录已清空啦。");
}
