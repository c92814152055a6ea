// The login card in the chat panel. It shows while the native side says "logged out"
// (and always in a browser preview, where nothing can be sent). The e-mail-link
// request and its polling belong to the login flow, which is not wired yet: the card
// checks the address and stops there.
import { IN_SHELL, ignore, invoke } from "../lib/bridge.js";
import { byId, setText } from "../lib/dom.js";
import { GET_AUTH_STATUS } from "../lib/names.js";
import { ACCOUNT_CHANGED, loginBlocks, signal, state } from "../lib/page_state.js";

const loginCard = byId("login-card");
const loginEmail = byId("login-email");
const loginMsg = byId("login-msg");

function paintLoginCard() {
  loginCard.hidden = !(loginBlocks() || !IN_SHELL);
}

export function applyAuthStatus(status) {
  if (!status || typeof status !== "object") return;
  const account = state.account;
  account.known = true;
  account.loggedIn = status.logged_in === true;
  account.email = status.email ? String(status.email) : "";
  if (!account.loggedIn) state.quota = null;
  paintLoginCard();
  signal(ACCOUNT_CHANGED);
}

export function refreshLogin() {
  if (!IN_SHELL) {
    paintLoginCard();
    return Promise.resolve();
  }
  return invoke(GET_AUTH_STATUS).then(applyAuthStatus, ignore);
}

export function setLoginMessage(text, isError) {
  setText(loginMsg, text);
  loginMsg.classList.toggle("error", !!isError);
  loginMsg.hidden = !text;
}

export function focusLoginEmail() {
  if (!loginCard.hidden) loginEmail.focus();
}

// Something needs a login: the card shows with why.
export function askToLogin(text) {
  loginCard.hidden = false;
  setLoginMessage(text, true);
  loginEmail.focus();
}

const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
function requestLoginLink() {
  const address = loginEmail.value.trim();
  if (address.length > 254 || !EMAIL_PATTERN.test(address)) {
    setLoginMessage("邮箱看起来不对，检查一下再发。", true);
    loginEmail.focus();
    return;
  }
  // A valid address only clears the error until the login flow is wired.
  setLoginMessage("", false);
}

export function mountLogin() {
  byId("login-send").addEventListener("click", requestLoginLink);
  loginEmail.addEventListener("keydown", function (ev) {
    if (ev.key === "Enter" && !ev.isComposing) {
      ev.preventDefault();
      requestLoginLink();
    }
  });
  paintLoginCard();
}
