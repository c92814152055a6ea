// The pet page (bundled into app.js): the whale with its moods, motion and effects,
// the speech bubble, the ocean sound, and the chat with its login, quota and memory
// panels. Each panel mounts itself; this module starts them in order and routes the
// native side's events to them. All state that must outlive the page lives on the
// native side.
import { IN_SHELL, listen } from "./lib/bridge.js";
import { mountClickRegions, reportClickRegions } from "./lib/click_regions.js";
import { byId } from "./lib/dom.js";
import { logFrontend } from "./lib/log.js";
import {
  EVENT_AUTH_CHANGED, EVENT_CLOSE_CHAT, EVENT_GREET, EVENT_MEMORY_LEARNED, EVENT_NICKNAME_CONFIRM_REQUEST,
  EVENT_OPEN_CHAT, EVENT_OPEN_CHAT_REQUEST,
} from "./lib/names.js";
import { state } from "./lib/page_state.js";
import { publishPageInterface } from "./lib/published.js";
import { applyAuthStatus, mountLogin } from "./account/login.js";
import { mountQuota } from "./account/quota.js";
import { paintInput } from "./chat/composer.js";
import { addMessage, addNote } from "./chat/messages.js";
import { hideChatPanel, mountChat, openChat, showChatPanel, startChat } from "./chat/panel.js";
import { refreshStatus } from "./chat/status.js";
import { mountMemory, refreshMemoryPanel } from "./memory/memory.js";
import { startActivityPoll } from "./pet/activity.js";
import { mountBubble, showBubble } from "./pet/bubble.js";
import { mountEffects } from "./pet/effects.js";
import { mountFaces } from "./pet/faces.js";
import { mountInteraction } from "./pet/interaction.js";
import { mountGear, mountMenu } from "./pet/menu.js";
import { startLeapTimer, startMotion } from "./pet/motion.js";
import { mountOcean, paintOceanLabel, readOceanSetting } from "./pet/ocean.js";

// ---------------------------------------------------------------- events from the native side

function onGreet(payload) {
  const p = payload && typeof payload === "object" ? payload : {};
  const text = p.text ? String(p.text) : "你好呀，我是潮粒～";
  const inChat = byId("root").classList.contains("chat-open");
  logFrontend("GREET", "kind=" + (p.kind ? String(p.kind) : "?") + ", chatOpen flag=" + state.chatOpen +
    ", DOM chat-open=" + inChat + ", action=" + (inChat ? "chat" : "bubble"));
  if (inChat) addMessage("whale", text); else showBubble(text);
}

function onMemoryLearned(payload) {
  const count = payload && Number(payload.learned);
  if (!(count > 0)) return;
  if (state.chatOpen) {
    addNote("✎ 记下啦：这次说的 " + count + " 件小事我记住了");
    refreshStatus();
  }
  refreshMemoryPanel();
}

function onNicknameConfirmRequest(payload) {
  const name = payload && payload.name != null ? String(payload.name) : "";
  if (!name) return;
  const line = "以后就叫你 " + name + "，好吗？";
  if (state.chatOpen) addMessage("whale", line); else showBubble(line);
}

function subscribe() {
  const subscriptions = {
    [EVENT_GREET]: onGreet,
    [EVENT_MEMORY_LEARNED]: onMemoryLearned,
    [EVENT_NICKNAME_CONFIRM_REQUEST]: onNicknameConfirmRequest,
    [EVENT_AUTH_CHANGED]: applyAuthStatus,
    [EVENT_OPEN_CHAT]: showChatPanel,
    [EVENT_CLOSE_CHAT]: hideChatPanel,
    [EVENT_OPEN_CHAT_REQUEST]: openChat,
  };
  Object.keys(subscriptions).forEach(function (name) {
    listen(name, subscriptions[name]).catch(function (err) { console.error("listen " + name + ":", err); });
  });
}

// ---------------------------------------------------------------- start

mountFaces();
mountEffects();
mountBubble();
mountOcean();
mountLogin();
mountQuota();
mountChat();
mountMemory();
mountGear();
mountMenu();
mountInteraction();
mountClickRegions();
publishPageInterface();

startMotion();
paintInput();
paintOceanLabel();
refreshStatus();
if (IN_SHELL) {
  subscribe();
  startChat();
  readOceanSetting();
  startActivityPoll();
  startLeapTimer();
  reportClickRegions();
} else {
  startChat();
}
