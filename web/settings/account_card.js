// The account card at the top of the settings page: the login state and sync text,
// an e-mail-link login of its own (independent of the pet page's), "立即同步",
// "退出登录" and the two-step "注销账号". It follows changes made anywhere through
// "auth-changed" and "sync-status".
import { errorText, ignore, IN_SHELL, invoke, listen } from "../lib/bridge.js";
import { byId, setText } from "../lib/dom.js";
import {
  AUTH_DELETE_ACCOUNT, AUTH_LOGOUT, AUTH_POLL, AUTH_REQUEST_LINK, EVENT_AUTH_CHANGED, EVENT_SYNC_STATUS,
  GET_AUTH_STATUS, SYNC_NOW,
} from "../lib/names.js";
import { twoStep } from "../lib/two_step.js";

const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const RESEND_COOLDOWN_MS = 60000;
const POLL_MS = 2000;
const DEFAULT_EXPIRES_S = 900;
const EXPIRED = "登录链接过期啦，重新发送一条吧。";

const el = {
  status: byId("account-status"),
  login: byId("account-login"),
  actions: byId("account-actions"),
  email: byId("account-email"),
  send: byId("account-send"),
  resendRow: byId("account-resend-row"),
  resend: byId("account-resend"),
  change: byId("account-change"),
  sync: byId("account-sync"),
  logout: byId("account-logout"),
  remove: byId("account-delete"),
  msg: byId("account-msg"),
};

// Called after a confirmed login and after "立即同步": the first sync may have
// brought the cloud's nickname and persona.
let reloadForm = function () {};

const login = { requestId: "", pollToken: "", expiresAt: 0, pollTimer: 0, polling: false,
  cooldownEnd: 0, cooldownTimer: 0, sending: false };
let disarmDelete = function () {};

// The account state the card shows: "out", or "in " + the e-mail; null before the
// first paint. A message belongs to one such state and goes when the card is painted
// into another (a login or logout elsewhere, another account), so that no action's
// word outlives the state it spoke of.
const ANY_LOGIN = "in *";
let paintedState = null;
let messageState = null;

function stateOf(status) {
  return status.logged_in === true ? "in " + (status.email ? String(status.email) : "") : "out";
}

function belongsTo(owner, shown) {
  return owner === shown || (owner === ANY_LOGIN && shown !== null && shown.startsWith("in "));
}

// `owner`: the state the message speaks of; the one shown unless given (a confirmed
// login speaks of the logged-in state that its repaint brings).
function message(text, isError, owner) {
  setText(el.msg, text);
  el.msg.classList.toggle("error", !!isError);
  el.msg.hidden = !text;
  messageState = owner === undefined ? paintedState : owner;
  if (belongsTo(messageState, paintedState)) messageState = paintedState;
}

function syncText(sync) {
  const s = sync && typeof sync === "object" ? sync : {};
  const own = s.message ? String(s.message) : "";
  switch (s.state) {
    case "synced": return "已同步";
    case "syncing": return "同步中…";
    case "offline": return "未同步，联网后自动同步";
    case "conflict": return "同步冲突，点“立即同步”重试";
    case "pending": return own || "待同步…";
    default: return own;
  }
}

// A new state ends what the card was doing in the old one: its message, an armed
// deletion, and a login attempt of its own (a login made elsewhere answers it).
function enterState(next) {
  const previous = paintedState;
  paintedState = next;
  if (previous === null || previous === next) return;
  if (belongsTo(messageState, next)) messageState = next;
  else message("", false);
  disarmDelete();
  if (next !== "out") {
    stopPolling();
    el.resendRow.hidden = true;
  }
}

function paint(status) {
  if (!status || typeof status !== "object") return;
  enterState(stateOf(status));
  const loggedIn = status.logged_in === true;
  el.login.hidden = loggedIn;
  el.actions.hidden = !loggedIn;
  if (loggedIn) {
    setText(el.status, "已登录：" + (status.email ? String(status.email) : "") + " · " + syncText(status.sync));
    el.sync.disabled = syncCalling || !!(status.sync && status.sync.state === "syncing");
  } else {
    setText(el.status, "还没登录。登录后才能聊天，记忆和聊天记录会同步到云端。");
  }
}

function refresh() {
  if (!IN_SHELL) return Promise.resolve();
  return invoke(GET_AUTH_STATUS).then(paint, ignore);
}

// ---------------------------------------------------------------- login

function stopPolling() {
  clearInterval(login.pollTimer);
  login.pollTimer = 0;
}

function paintCooldown() {
  const left = login.cooldownEnd - Date.now();
  if (left > 0) {
    el.resend.disabled = true;
    el.send.disabled = true;
    setText(el.resend, "重新发送（" + Math.ceil(left / 1000) + " 秒后）");
    return;
  }
  clearInterval(login.cooldownTimer);
  login.cooldownTimer = 0;
  el.resend.disabled = false;
  setText(el.resend, "重新发送");
  el.send.disabled = !IN_SHELL;
}

function endAttempt(text) {
  stopPolling();
  message(text, true);
  el.resendRow.hidden = false;
  paintCooldown();
}

function poll() {
  if (login.polling) return;
  if (Date.now() > login.expiresAt) {
    endAttempt(EXPIRED);
    return;
  }
  login.polling = true;
  const ticket = login.requestId;
  // An answer about an earlier link (sent again since, or another address) says
  // nothing about this attempt, unless it logged the user in.
  const stale = () => login.requestId !== ticket || !login.pollTimer;
  invoke(AUTH_POLL, { requestId: login.requestId, pollToken: login.pollToken }).then(function (result) {
    const status = result && typeof result === "object" ? result.status : null;
    if (status !== "confirmed" && stale()) return;
    login.polling = false;
    if (!status || status === "pending") return;
    stopPolling();
    if (status === "confirmed") {
      message("登录成功啦，记忆和聊天记录正在同步。", false, ANY_LOGIN);
      el.resendRow.hidden = true;
      refresh();
      reloadForm();
    } else if (status === "expired") {
      endAttempt(EXPIRED);
    } else if (status === "used") {
      endAttempt("这条链接已经用过了，重新发送一条吧。");
    } else {
      endAttempt("登录状态有点不对，重新发送一条试试。");
    }
  }, function () {
    if (stale()) return;
    login.polling = false;
    message("连不上服务器，正在重试确认…（链接点开后这边会自动登录）", true);
  });
}

function timeZoneName() {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "";
  } catch {
    return "";
  }
}

function requestLink() {
  const address = el.email.value.trim();
  if (address.length > 254 || !EMAIL_PATTERN.test(address)) {
    message("邮箱看起来不对，检查一下再发。", true);
    el.email.focus();
    return;
  }
  if (!IN_SHELL) return;
  // Enter in the field reaches here while both buttons are off: a link is on its way,
  // or one went out less than 60 s ago.
  if (login.sending || login.cooldownEnd > Date.now()) return;
  login.sending = true;
  el.send.disabled = true;
  el.resend.disabled = true;
  message("正在发送登录链接…", false);
  invoke(AUTH_REQUEST_LINK, { email: address, timezone: timeZoneName() }).then(function (result) {
    login.sending = false;
    const r = result && typeof result === "object" ? result : {};
    login.requestId = r.request_id ? String(r.request_id) : "";
    login.pollToken = r.poll_token ? String(r.poll_token) : "";
    const expiresIn = Number(r.expires_in) > 0 ? Number(r.expires_in) : DEFAULT_EXPIRES_S;
    login.expiresAt = Date.now() + expiresIn * 1000;
    message("已发送到 " + address + "，去邮箱点开链接确认登录（没收到看看垃圾箱）。这边正在等你确认…", false);
    el.resendRow.hidden = false;
    login.cooldownEnd = Date.now() + RESEND_COOLDOWN_MS;
    clearInterval(login.cooldownTimer);
    login.cooldownTimer = setInterval(paintCooldown, 1000);
    paintCooldown();
    stopPolling();
    login.polling = false;
    login.pollTimer = setInterval(poll, POLL_MS);
  }, function (err) {
    login.sending = false;
    message(errorText(err), true);
    el.send.disabled = false;
    el.resend.disabled = false;
  });
}

function changeAddress() {
  stopPolling();
  el.resendRow.hidden = true;
  message("", false);
  el.email.focus();
  el.email.select();
}

// ---------------------------------------------------------------- account actions

// Status events repaint the card while a sync runs; the button stays off until
// this call has settled.
let syncCalling = false;

function syncNow() {
  syncCalling = true;
  el.sync.disabled = true;
  invoke(SYNC_NOW).then(function () {
    syncCalling = false;
    el.sync.disabled = false;
    message("已同步。", false);
    refresh().then(reloadForm);
  }, function (err) {
    syncCalling = false;
    el.sync.disabled = false;
    message(errorText(err), true);
    refresh();
  });
}

function logout() {
  disarmDelete();
  invoke(AUTH_LOGOUT).then(function (status) {
    paint(status);
    message("已退出登录。本机记录还在，重新登录后继续同步。", false);
  }, function (err) {
    message("退出失败：" + errorText(err), true);
  });
}

function deleteAccount() {
  el.remove.disabled = true;
  invoke(AUTH_DELETE_ACCOUNT).then(function (status) {
    el.remove.disabled = false;
    paint(status);
    message("账号已注销，云端同步数据已删除。本机记录保留。", false);
  }, function (err) {
    el.remove.disabled = false;
    message(errorText(err), true);
  });
}

export function mountAccountCard(onFormReload) {
  reloadForm = onFormReload;
  el.send.addEventListener("click", requestLink);
  el.resend.addEventListener("click", requestLink);
  el.email.addEventListener("keydown", function (ev) {
    if (ev.key === "Enter" && !ev.isComposing) {
      ev.preventDefault();
      requestLink();
    }
  });
  el.change.addEventListener("click", changeAddress);
  el.sync.addEventListener("click", syncNow);
  el.logout.addEventListener("click", logout);
  disarmDelete = twoStep(el.remove, "再点一次确认注销（删云端账号与同步数据）", 5000, deleteAccount);
  if (!IN_SHELL) return;
  listen(EVENT_AUTH_CHANGED, paint).catch(ignore);
  listen(EVENT_SYNC_STATUS, refresh).catch(ignore);
  refresh();
}
