// The chat's message list. kind: "whale", "user", "note" or "typing" (the whale's
// placeholder while a reply is on its way). Texts enter as text only.
import { byId } from "../lib/dom.js";

const messages = byId("messages");
// The panel shows the latest messages only, as many as the stored history keeps: a pet
// that chats all day, for days, must not grow its page without end.
export const KEPT_MESSAGES = 200;

export function scrollToBottom() {
  messages.scrollTop = messages.scrollHeight;
}

export function addMessage(kind, text, image) {
  const el = document.createElement("div");
  el.className = kind === "typing" ? "msg msg-whale typing" : "msg msg-" + kind;
  if (image) {
    const img = document.createElement("img");
    img.className = "msg-img";
    img.alt = "图片";
    img.src = image;
    el.appendChild(img);
  }
  const body = document.createElement("div");
  body.className = "msg-text";
  body.textContent = text == null ? "" : String(text);
  if (body.textContent || !image) el.appendChild(body);
  messages.appendChild(el);
  while (messages.childElementCount > KEPT_MESSAGES) messages.firstElementChild.remove();
  scrollToBottom();
  return el;
}

export function addNote(text) { return addMessage("note", text); }

export function setMessageText(el, text) {
  let body = el.querySelector(".msg-text");
  if (!body) {
    body = document.createElement("div");
    body.className = "msg-text";
    el.appendChild(body);
  }
  body.textContent = text;
}

export function clearMessages() {
  messages.textContent = "";
}
