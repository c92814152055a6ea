// The input row: the text field, the send button and one pending image at most, with
// its preview. Images come from the picker, a paste or a drop on the panel, scaled so
// their longer side is at most 1024 px and kept as a JPEG data URL. Files are read as
// data URLs: the page's policy only lets images load from data URLs.
import { ignore, IN_SHELL } from "../lib/bridge.js";
import { byId } from "../lib/dom.js";
import { loginBlocks, state } from "../lib/page_state.js";
import { toast } from "../lib/toast.js";

const chat = byId("chat");
const chatInput = byId("chat-input");
const sendBtn = byId("send-btn");
const imageBtn = byId("image-btn");
const imagePreview = byId("image-preview");
const imagePreviewImg = byId("image-preview-img");
let pendingImage = null;

export function paintInput() {
  const blocks = loginBlocks();
  chatInput.disabled = blocks || state.sending || !IN_SHELL;
  chatInput.placeholder = blocks ? "先登录后就能聊啦" : "和潮粒说点什么…";
  imageBtn.disabled = blocks || !IN_SHELL;
  sendBtn.disabled = !(!state.sending && !blocks && IN_SHELL && (chatInput.value.trim() !== "" || !!pendingImage));
}

export function focusInput() { chatInput.focus(); }

// A picture is taken the same way whichever way it comes (picker, paste, drop):
// only inside the shell and while login does not block, as the image button shows.
function mayTakeImage() { return IN_SHELL && !loginBlocks(); }

// The typed text, taken out of the field.
export function takeTypedText() {
  const text = chatInput.value;
  chatInput.value = "";
  return text;
}

export function typedText() { return chatInput.value; }

export function currentImage() { return pendingImage; }

function setPendingImage(dataUrl) {
  pendingImage = dataUrl;
  imagePreviewImg.src = dataUrl;
  imagePreview.hidden = false;
  paintInput();
}

export function clearPendingImage() {
  pendingImage = null;
  imagePreview.hidden = true;
  imagePreviewImg.removeAttribute("src");
  paintInput();
}

function scaleToJpeg(img) {
  const w = img.naturalWidth;
  const h = img.naturalHeight;
  if (!(w > 0 && h > 0)) throw new Error("empty image");
  const scale = Math.min(1, 1024 / Math.max(w, h));
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.round(w * scale));
  canvas.height = Math.max(1, Math.round(h * scale));
  const g = canvas.getContext("2d");
  // JPEG has no transparency: see-through parts become white rather than black.
  g.fillStyle = "#fff";
  g.fillRect(0, 0, canvas.width, canvas.height);
  g.drawImage(img, 0, 0, canvas.width, canvas.height);
  return canvas.toDataURL("image/jpeg", 0.8);
}

function takeImageFile(file) {
  if (!file || !String(file.type || "").startsWith("image/")) return;
  const reader = new FileReader();
  reader.addEventListener("error", function () { toast("读图失败，换一张试试", true); });
  reader.addEventListener("load", function () {
    const img = new Image();
    img.addEventListener("load", function () {
      let url;
      try {
        url = scaleToJpeg(img);
      } catch {
        toast("这张图打不开，换一张试试", true);
        return;
      }
      setPendingImage(url);
    });
    img.addEventListener("error", function () { toast("这张图打不开，换一张试试", true); });
    img.src = String(reader.result);
  });
  reader.readAsDataURL(file);
}

// A picture copied in another program is left out of the paste event's data by the
// web view; during the user's paste the page may read it from the clipboard itself.
function readClipboardImage() {
  const clipboard = navigator.clipboard;
  if (!clipboard || typeof clipboard.read !== "function") return Promise.resolve(null);
  return clipboard.read().then(function (items) {
    for (const item of items) {
      const type = Array.from(item.types || []).find(function (t) { return String(t).startsWith("image/"); });
      if (type) return item.getType(type);
    }
    return null;
  });
}

function pickImage() {
  const picker = document.createElement("input");
  picker.type = "file";
  picker.accept = "image/*";
  picker.style.position = "fixed";
  picker.style.left = "-10000px";
  picker.style.top = "0";
  const done = function () { picker.remove(); };
  picker.addEventListener("change", function () {
    const file = picker.files && picker.files[0];
    done();
    takeImageFile(file);
  });
  picker.addEventListener("cancel", done);
  document.body.appendChild(picker);
  picker.click();
}

// onEnter: the user asked to send; onEscape: the user asked to close the chat.
export function mountComposer(onEnter, onEscape) {
  sendBtn.addEventListener("click", onEnter);
  chatInput.addEventListener("keydown", function (ev) {
    if (ev.isComposing) return;
    if (ev.key === "Enter") {
      ev.preventDefault();
      onEnter();
    } else if (ev.key === "Escape") {
      ev.preventDefault();
      onEscape();
    }
  });

  imageBtn.addEventListener("click", pickImage);
  byId("image-remove").addEventListener("click", function (ev) {
    ev.stopPropagation();
    clearPendingImage();
  });

  document.addEventListener("paste", function (ev) {
    if (!state.chatOpen || !ev.clipboardData || !mayTakeImage()) return;
    const data = ev.clipboardData;
    let file = null;
    for (const f of Array.from(data.files || [])) {
      if (String(f.type).startsWith("image/")) { file = f; break; }
    }
    if (!file) {
      for (const item of Array.from(data.items || [])) {
        if (String(item.type).startsWith("image/")) { file = item.getAsFile(); break; }
      }
    }
    if (file) {
      ev.preventDefault();
      takeImageFile(file);
      return;
    }
    // Text goes into the input as usual; a paste without text may be a picture.
    if (Array.from(data.types || []).includes("text/plain")) return;
    ev.preventDefault();
    readClipboardImage().then(function (blob) {
      if (blob && mayTakeImage()) takeImageFile(blob);
    }, ignore);
  });

  chat.addEventListener("dragover", function (ev) {
    ev.preventDefault();
    chat.classList.add("drop-over");
  });
  chat.addEventListener("dragleave", function (ev) {
    if (ev.relatedTarget && chat.contains(ev.relatedTarget)) return;
    chat.classList.remove("drop-over");
  });
  chat.addEventListener("drop", function (ev) {
    ev.preventDefault();
    chat.classList.remove("drop-over");
    const files = ev.dataTransfer && ev.dataTransfer.files;
    if (mayTakeImage() && files && files.length) takeImageFile(files[0]);
  });
  // A file dropped anywhere else must not make the window navigate to it.
  document.addEventListener("dragover", function (ev) { ev.preventDefault(); });
  document.addEventListener("drop", function (ev) { ev.preventDefault(); });

  chatInput.addEventListener("input", paintInput);
}
