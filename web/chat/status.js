// The status line at the chat's foot: the relay and the memory count, the day's
// remaining messages once a reply has told them, or a failed history (click to retry).
import { IN_SHELL, invoke } from "../lib/bridge.js";
import { byId, setText } from "../lib/dom.js";
import { GET_RELAY_STATUS } from "../lib/names.js";
import { state } from "../lib/page_state.js";
import { chatHistory } from "./chat_state.js";

const NOT_IN_SHELL = "不在桌面应用内";
const statusLine = byId("status-line");
let statusSeq = 0;

function setStatus(text, failed) {
  setText(statusLine, text);
  statusLine.classList.toggle("failed", !!failed);
  statusLine.title = failed ? text : "";
}

export function refreshStatus() {
  const seq = ++statusSeq;
  if (!IN_SHELL) return setStatus(NOT_IN_SHELL, false);
  if (chatHistory.failed) return setStatus("聊天记录读失败，点这里重试", true);
  const quota = state.quota;
  if (quota && Number(quota.daily_limit) > 0) {
    return setStatus("今日剩余 " + quota.remaining + " / " + quota.daily_limit + " 次", false);
  }
  invoke(GET_RELAY_STATUS).then(function (status) {
    if (seq !== statusSeq) return;
    const s = status || {};
    const count = s.memory_count == null ? 0 : s.memory_count;
    setStatus((s.is_mock_relay ? "本地 mock 中继" : "中继已连接") + " · 已记 " + count + " 件小事", false);
  }, function () {
    if (seq === statusSeq) setStatus("状态未知", false);
  });
}

// A click on the line of a failed history reads it again.
export function mountStatus(retryHistory) {
  statusLine.addEventListener("click", function () {
    if (chatHistory.failed) retryHistory();
  });
}
