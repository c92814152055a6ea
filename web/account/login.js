// The login card in the chat panel. It shows while the native side says "logged out"
// (and always in a browser preview, where nothing can be sent). The user enters an
// address, the native side asks the relay to mail a login link, and the card polls
// every 2 s until the link was clicked, expired or used; a resend waits 60 s.
import { errorText, IN_SHELL, ignore, invoke } from "../lib/bridge.js";
import { byId, setText } from "../lib/dom.js";
import { AUTH_POLL, AUTH_REQUEST_LINK, GET_AUTH_STATUS } from "../lib/names.js";
import { ACCOUNT_CHANGED, LOGIN_CONFIRMED, loginBlocks, signal, state } from "../lib/page_state.js";
import { toast } from "../lib/toast.js";
import { bringsOtherData, freshReload, takeSyncStatus } from "./sync_feedback.js";

const POLL_EVERY_MS = 2000;
const RESEND_COOLDOWN_MS = 60000;
const DEFAULT_EXPIRES_IN_S = 900;
const EXPIRED_TEXT = "登录链接过期啦，重新发送一条吧。";

const loginCard = byId("login-card");
const loginEmail = byId("login-email");
const loginSend = byId("login-send");
const loginMsg = byId("login-msg");
const resendRow = byId("login-resend-row");
const resendBtn = byId("login-resend");

// The login attempt of this page.
const attempt = {
  requestId: "",
  pollToken: "",
  expiresAt: 0,
  pollTimer: 0,
  failedPolls: 0,
  inFlight: false,
  cooldownEnd: 0,
  cooldownTimer: 0,
};

function paintLoginCard() {
  loginCard.hidden = !(loginBlocks() || !IN_SHELL);
}

export function applyAuthStatus(status) {
  if (!status || typeof status !== "object") return;
  const account = state.account;
  const wasLoggedIn = account.loggedIn;
  account.known = true;
  account.loggedIn = status.logged_in === true;
  account.email = status.email ? String(status.email) : "";
  if (status.sync && typeof status.sync === "object") {
    const changed = takeSyncStatus(status.sync);
    if (account.loggedIn && wasLoggedIn && bringsOtherData(status.sync, changed)) freshReload();
  }
  if (!account.loggedIn) state.quota = null;
  if (wasLoggedIn && !account.loggedIn) startOver();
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

// ---------------------------------------------------------------- resend cooldown

function paintCooldown() {
  const left = attempt.cooldownEnd - Date.now();
  if (left > 0) {
    resendBtn.disabled = true;
    setText(resendBtn, "重新发送（" + Math.ceil(left / 1000) + " 秒后）");
    loginSend.disabled = true;
    return;
  }
  resendBtn.disabled = false;
  setText(resendBtn, "重新发送");
  loginSend.disabled = !IN_SHELL;
  clearInterval(attempt.cooldownTimer);
  attempt.cooldownTimer = 0;
}

function startCooldown() {
  attempt.cooldownEnd = Date.now() + RESEND_COOLDOWN_MS;
  clearInterval(attempt.cooldownTimer);
  attempt.cooldownTimer = setInterval(paintCooldown, 1000);
  paintCooldown();
}

// ---------------------------------------------------------------- polling

function stopPolling() {
  clearInterval(attempt.pollTimer);
  attempt.pollTimer = 0;
}

function endAttempt(text) {
  stopPolling();
  setLoginMessage(text, true);
  resendRow.hidden = false;
  paintCooldown();
}

function onConfirmed(result) {
  setLoginMessage("登录成功啦，正在同步你的记忆和聊天记录…", false);
  resendRow.hidden = true;
  const limits = result.limits;
  if (limits && Number(limits.daily_limit) > 0) state.quota = limits;
  refreshLogin().then(function () {
    freshReload();
    toast("登录成功", false);
    signal(LOGIN_CONFIRMED);
  });
}

function pollOnce() {
  if (attempt.inFlight) return;
  if (Date.now() > attempt.expiresAt) {
    endAttempt(EXPIRED_TEXT);
    return;
  }
  attempt.inFlight = true;
  const ticket = attempt.requestId;
  // An answer about an earlier link (sent again since, or another address) says
  // nothing about this attempt, unless it logged the user in.
  const stale = () => attempt.requestId !== ticket || !attempt.pollTimer;
  invoke(AUTH_POLL, { requestId: attempt.requestId, pollToken: attempt.pollToken }).then(function (result) {
    const status = result && result.status != null ? String(result.status) : "";
    if (status !== "confirmed" && stale()) return;
    attempt.inFlight = false;
    attempt.failedPolls = 0;
    if (!result || status === "pending") return;
    stopPolling();
    if (status === "confirmed") onConfirmed(result);
    else if (status === "expired") endAttempt(EXPIRED_TEXT);
    else if (status === "used") endAttempt("这条链接已经用过了，重新发送一条吧。");
    else endAttempt("登录状态有点不对，重新发送一条试试。");
  }, function () {
    if (stale()) return;
    attempt.inFlight = false;
    attempt.failedPolls++;
    if (attempt.failedPolls >= 2) {
      setLoginMessage("连不上服务器，正在重试确认…（链接点开后这边会自动登录）", true);
    }
  });
}

// After a logout the card starts afresh: no word of the login before, no cooldown
// of a link that was already used.
function startOver() {
  stopPolling();
  attempt.requestId = "";
  attempt.pollToken = "";
  attempt.inFlight = false;
  attempt.cooldownEnd = 0;
  paintCooldown();
  resendRow.hidden = true;
  setLoginMessage("", false);
}

function startPolling() {
  stopPolling();
  attempt.pollTimer = setInterval(pollOnce, POLL_EVERY_MS);
}

// ---------------------------------------------------------------- sending the link

function localTimeZone() {
  try {
    const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
    return zone ? String(zone) : "";
  } catch {
    return "";
  }
}

const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
function requestLoginLink() {
  const address = loginEmail.value.trim();
  if (address.length > 254 || !EMAIL_PATTERN.test(address)) {
    setLoginMessage("邮箱看起来不对，检查一下再发。", true);
    loginEmail.focus();
    return;
  }
  if (!IN_SHELL) {
    setLoginMessage("", false);
    return;
  }
  if (attempt.cooldownEnd > Date.now()) return;
  loginSend.disabled = true;
  resendBtn.disabled = true;
  setLoginMessage("正在发送登录链接…", false);
  invoke(AUTH_REQUEST_LINK, { email: address, timezone: localTimeZone() }).then(function (ticket) {
    const t = ticket || {};
    attempt.requestId = t.request_id ? String(t.request_id) : "";
    attempt.pollToken = t.poll_token ? String(t.poll_token) : "";
    const expiresIn = Number(t.expires_in) > 0 ? Number(t.expires_in) : DEFAULT_EXPIRES_IN_S;
    attempt.expiresAt = Date.now() + expiresIn * 1000;
    attempt.failedPolls = 0;
    attempt.inFlight = false;
    setLoginMessage("已发送到 " + address + "，去邮箱点开链接确认登录（没收到看看垃圾箱）。这边正在等你确认…", false);
    resendRow.hidden = false;
    startCooldown();
    startPolling();
  }, function (err) {
    setLoginMessage(errorText(err), true);
    loginSend.disabled = false;
    resendBtn.disabled = false;
  });
}

function changeAddress() {
  stopPolling();
  attempt.requestId = "";
  attempt.pollToken = "";
  resendRow.hidden = true;
  setLoginMessage("", false);
  loginEmail.focus();
  loginEmail.select();
}

export function mountLogin() {
  loginSend.addEventListener("click", requestLoginLink);
  resendBtn.addEventListener("click", requestLoginLink);
  byId("login-change").addEventListener("click", changeAddress);
  loginEmail.addEventListener("keydown", function (ev) {
    if (ev.key === "Enter" && !ev.isComposing) {
      ev.preventDefault();
      requestLoginLink();
    }
  });
  paintLoginCard();
}
