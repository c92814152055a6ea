// The speech bubble above the whale: greetings and questions while the chat is closed.
// It hides itself after 8 s, but not while the chat is open.
import { invoke, ignore } from "../lib/bridge.js";
import { reportClickRegions } from "../lib/click_regions.js";
import { byId, setText } from "../lib/dom.js";
import { DISMISS_GREETING } from "../lib/names.js";
import { CHAT_SHOWN_OR_HIDDEN, onSignal, state } from "../lib/page_state.js";

const speech = byId("speech");
const speechText = byId("speech-text");
let bubbleTimer = 0;

function cancelBubbleAutoHide() {
  clearTimeout(bubbleTimer);
  bubbleTimer = 0;
}

function startBubbleAutoHide() {
  cancelBubbleAutoHide();
  bubbleTimer = setTimeout(function () {
    bubbleTimer = 0;
    speech.hidden = true;
    reportClickRegions();
  }, 8000);
}

export function showBubble(text) {
  setText(speechText, text);
  speech.hidden = false;
  cancelBubbleAutoHide();
  if (!state.chatOpen) startBubbleAutoHide();
  reportClickRegions();
}

export function hideBubble() {
  speech.hidden = true;
  cancelBubbleAutoHide();
  reportClickRegions();
}

export function mountBubble() {
  const speechClose = byId("speech-close");
  // Presses on the close button are not presses on the pet.
  ["pointerdown", "mousedown", "mouseup", "pointerup"].forEach(function (type) {
    speechClose.addEventListener(type, function (ev) { ev.stopPropagation(); });
  });
  speechClose.addEventListener("click", function (ev) {
    ev.stopPropagation();
    hideBubble();
    invoke(DISMISS_GREETING).catch(ignore);
  });

  onSignal(CHAT_SHOWN_OR_HIDDEN, function () {
    if (state.chatOpen) cancelBubbleAutoHide();
    else if (!speech.hidden) startBubbleAutoHide();
  });
}
