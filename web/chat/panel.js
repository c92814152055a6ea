// The chat panel: it opens and closes only through the native side (which resizes the
// window and answers with "open-chat" / "close-chat"), except in a browser preview,
// where it opens at once. The first opening of a page with an empty history shows the
// whale's intro.
import { errorText, IN_SHELL, ignore, invoke } from "../lib/bridge.js";
import { reportClickRegions } from "../lib/click_regions.js";
import { afterLayout, byId, setText } from "../lib/dom.js";
import { CLOSE_CHAT, GET_INTRO, GET_NICKNAME, OPEN_CHAT } from "../lib/names.js";
import { ACCOUNT_CHANGED, CHAT_SHOWN_OR_HIDDEN, loginBlocks, onSignal, signal, state } from "../lib/page_state.js";
import { toast } from "../lib/toast.js";
import { focusLoginEmail, refreshLogin } from "../account/login.js";
import { hideMenu } from "../pet/menu.js";
import { chatHistory, names } from "./chat_state.js";
import { focusInput, mountComposer, paintInput } from "./composer.js";
import { loadHistory, retryHistory } from "./history.js";
import { addMessage, scrollToBottom } from "./messages.js";
import { send } from "./send.js";
import { mountStatus, refreshStatus } from "./status.js";

const PREVIEW_NOTICE = "聊天需要在桌面应用内使用（这个页面没有在潮粒桌面应用里运行）。";
const INTRO = "你好呀主人，我是潮粒。";
const root = byId("root");
let introShown = false;

export function openChat() {
  if (!IN_SHELL) {
    showChatPanel();
    return;
  }
  invoke(OPEN_CHAT).catch(function (err) { toast("打开聊天失败：" + errorText(err), true); });
}

export function closeChat() {
  if (!IN_SHELL) {
    hideChatPanel();
    return;
  }
  invoke(CLOSE_CHAT).catch(function (err) { toast("关闭聊天失败：" + errorText(err), true); });
}

function showIntro() {
  introShown = true;
  if (!IN_SHELL) {
    addMessage("whale", INTRO);
    return;
  }
  invoke(GET_INTRO).then(function (text) {
    addMessage("whale", text == null || text === "" ? INTRO : String(text));
  }, function () {
    addMessage("whale", INTRO);
  });
}

export function showChatPanel() {
  state.chatOpen = true;
  root.classList.add("chat-open");
  afterLayout(scrollToBottom);
  reportClickRegions();
  signal(CHAT_SHOWN_OR_HIDDEN);
  refreshStatus();
  refreshLogin();
  // The intro looks at the history as it stands now: a load still on its way
  // means there may be turns to show, so no intro this time.
  const introDue = !introShown && chatHistory.loaded && chatHistory.count === 0 && chatHistory.inFlight === 0;
  if (!chatHistory.loaded || chatHistory.failed || chatHistory.count === 0) loadHistory();
  if (introDue) showIntro();
  paintInput();
  if (loginBlocks()) focusLoginEmail(); else focusInput();
}

export function hideChatPanel() {
  state.chatOpen = false;
  root.classList.remove("chat-open");
  signal(CHAT_SHOWN_OR_HIDDEN);
  reportClickRegions();
}

export function mountChat() {
  mountComposer(send, function () {
    hideMenu();
    closeChat();
  });
  mountStatus(retryHistory);
  byId("chat-close").addEventListener("click", function (ev) {
    ev.stopPropagation();
    closeChat();
  });
  byId("menu-chat").addEventListener("click", function (ev) {
    ev.stopPropagation();
    hideMenu();
    if (state.chatOpen) focusInput(); else openChat();
  });
  onSignal(ACCOUNT_CHANGED, function () {
    paintInput();
    refreshStatus();
  });
}

// At start: the stored history, and in the shell the nickname; a preview says why the
// chat cannot send.
export function startChat() {
  if (!IN_SHELL) {
    const notice = byId("shell-notice");
    setText(notice, PREVIEW_NOTICE);
    notice.hidden = false;
    loadHistory();
    return;
  }
  loadHistory();
  invoke(GET_NICKNAME).then(function (name) {
    if (name) names.nickname = String(name);
  }, ignore);
}
