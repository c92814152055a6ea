// Sending a message: the reply streams into one message as "chat-chunk" events arrive
// and ends with the final record, which may carry a nickname, the day's limits or an
// error code. A line starting "/run " asks for a console command instead and never
// reaches the relay.
import { errorText, IN_SHELL, invoke, listen } from "../lib/bridge.js";
import { firstChars } from "../lib/dom.js";
import { CMD_REQUEST, EVENT_CHAT_CHUNK, SEND_CHAT } from "../lib/names.js";
import { loginBlocks, state } from "../lib/page_state.js";
import { askToLogin, focusLoginEmail, refreshLogin, setLoginMessage } from "../account/login.js";
import { showQuotaPanel } from "../account/quota.js";
import { reloadIfOwed } from "../account/sync_feedback.js";
import { hideBubble } from "../pet/bubble.js";
import { beHappy, recomputeFace } from "../pet/faces.js";
import { leap } from "../pet/motion.js";
import { names } from "./chat_state.js";
import { clearPendingImage, currentImage, focusInput, paintInput, takeTypedText, typedText } from "./composer.js";
import { addMessage, addNote, scrollToBottom, setMessageText } from "./messages.js";
import { refreshStatus } from "./status.js";

const FAILED_REPLY = "刚才那句没听清，主人再说一次，好不好？";
const OFFLINE_REPLY = "哎呀，我现在连不上中继啦，主人稍等一下再和我说，好不好？";

function requestCommandFromChat(text) {
  const command = text.slice(5).trim();
  if (!command) {
    addNote("用法：/run <命令>，例如 /run dir");
    return;
  }
  addMessage("user", text);
  hideBubble();
  invoke(CMD_REQUEST, { command: command, purpose: "聊天里提请" }).then(function () {
    addNote("已提请执行，等你点头：" + command);
  }, function (err) {
    addNote("提请失败：" + errorText(err));
  });
}

export function send() {
  if (!IN_SHELL) return;
  if (loginBlocks()) {
    askToLogin("先登录一下，登录后就能聊啦。");
    return;
  }
  const trimmed = typedText().trim();
  if ((!trimmed && !currentImage()) || state.sending) return;
  const text = firstChars(trimmed, 500);
  takeTypedText();

  if (!currentImage() && text.startsWith("/run ")) {
    requestCommandFromChat(text);
    paintInput();
    return;
  }

  const image = currentImage();
  addMessage("user", text, image);
  hideBubble();
  clearPendingImage();

  state.sending = true;
  recomputeFace();
  paintInput();
  const placeholder = addMessage("typing", "潮粒正在想…");
  let streamed = "";
  let settled = false;
  let unlisten = null;

  function endSubscription() {
    if (unlisten) {
      try { unlisten(); } catch (err) { console.error("chat-chunk unlisten:", err); }
      unlisten = null;
    }
  }

  listen(EVENT_CHAT_CHUNK, function (payload) {
    if (settled) return;
    const delta = payload && payload.delta != null ? String(payload.delta) : "";
    if (!delta) return;
    streamed += delta;
    placeholder.classList.remove("typing");
    setMessageText(placeholder, streamed);
    scrollToBottom();
  }).then(function (fn) {
    unlisten = fn;
    // The call may have settled before the subscription was in place.
    if (settled) endSubscription();
  }, function (err) {
    console.error("chat-chunk listen:", err);
  });

  invoke(SEND_CHAT, { message: text, image: image || null }).then(function (result) {
    settled = true;
    endSubscription();
    const r = result && typeof result === "object" ? result : {};
    placeholder.classList.remove("typing");
    const reply = r.reply ? String(r.reply) : "";
    setMessageText(placeholder, reply || streamed || FAILED_REPLY);

    beHappy(3000);
    if (!state.chatOpen) leap();

    if (r.nickname_confirmed) {
      names.nickname = String(r.nickname_confirmed);
      addNote("好嘞，以后就叫你 " + names.nickname);
    }
    if (r.nickname_declined) addMessage("whale", "好，那还是叫你 " + r.nickname_declined);

    const limits = r.limits && typeof r.limits === "object" ? r.limits : null;
    const hasLimit = !!limits && Number(limits.daily_limit) > 0;
    if (hasLimit) state.quota = limits;
    refreshStatus();

    if (r.error_code === "auth_required") {
      refreshLogin().then(function () {
        setLoginMessage("登录已过期，重新登录一下就能继续聊。", true);
        focusLoginEmail();
      });
    } else if (r.error_code === "daily_quota_exceeded" || (hasLimit && Number(limits.remaining) <= 0)) {
      showQuotaPanel(limits);
    }
  }, function () {
    settled = true;
    endSubscription();
    placeholder.remove();
    addMessage("whale", OFFLINE_REPLY);
  }).then(function () {
    state.sending = false;
    recomputeFace();
    paintInput();
    if (!loginBlocks()) focusInput();
    scrollToBottom();
    reloadIfOwed();
  });
}
