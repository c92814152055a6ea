// The login card, the quota panel and the sync feedback of the pet page: the address
// check, sending the link with its cooldown, polling to each end, the quota wish, and
// toasts and fresh reloads from sync states.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { setup } = require("./harness.js");

const open = setup(test);
const CHAT_WINDOW = { width: 360, height: 520 };
const LOGGED_OUT = { logged_in: false, email: "", sync: { state: "not_logged_in", revision: 0, last_synced_at: "", message: "" } };
const loggedIn = (revision, state) => ({ logged_in: true, email: "whale@example.com",
  sync: { state: state || "synced", revision, last_synced_at: "", message: "" } });
const TICKET = { ok: true, request_id: "req-1", poll_token: "poll-1", expires_in: 600 };

async function loggedOutChat(t, answers) {
  const pet = await open(t, { viewport: CHAT_WINDOW,
    answers: Object.assign({ get_auth_status: { value: LOGGED_OUT } }, answers) });
  await pet.emit("open-chat", null);
  assert.ok(await pet.visible("#login-card"));
  return pet;
}

// Set by script: the field's maxlength would cut a long address while typing.
async function sendLink(pet, address) {
  await pet.eval((v) => { document.getElementById("login-email").value = v; }, address);
  await pet.page.click("#login-send");
}

test("the address is checked before anything is sent", async (t) => {
  const pet = await loggedOutChat(t, { auth_request_link: { value: TICKET } });
  const refused = ["a@b", "a b@c.co", "a@b c.co", "@b.co", "a@.", "x".repeat(250) + "@b.co"];
  for (const address of refused) {
    await sendLink(pet, address);
    assert.equal(await pet.text("#login-msg"), "邮箱看起来不对，检查一下再发。", address);
    assert.ok(await pet.hasClass("#login-msg", "error"));
    assert.equal(await pet.eval(() => document.activeElement.id), "login-email");
  }
  assert.equal((await pet.calls("auth_request_link")).length, 0);
  await sendLink(pet, "  a@b.c  ");
  const calls = await pet.calls("auth_request_link");
  assert.equal(calls.length, 1, "the shortest accepted form");
  assert.equal(calls[0].args.email, "a@b.c");
  assert.equal(typeof calls[0].args.timezone, "string");
});

test("a sent link shows where it went, then a 60 s cooldown on resending", async (t) => {
  const pet = await loggedOutChat(t, { auth_request_link: { value: TICKET }, auth_poll: { value: { status: "pending" } } });
  await sendLink(pet, "whale@example.com");
  assert.equal(await pet.text("#login-msg"),
    "已发送到 whale@example.com，去邮箱点开链接确认登录（没收到看看垃圾箱）。这边正在等你确认…");
  assert.equal(await pet.hasClass("#login-msg", "error"), false);
  assert.ok(await pet.visible("#login-resend-row"));
  assert.equal(await pet.text("#login-resend"), "重新发送（60 秒后）");
  assert.ok(await pet.page.locator("#login-resend").isDisabled());
  assert.ok(await pet.page.locator("#login-send").isDisabled());
  await pet.run(1500);
  assert.equal(await pet.text("#login-resend"), "重新发送（59 秒后）", "whole seconds, rounded up");
  await pet.run(58600);
  assert.equal(await pet.text("#login-resend"), "重新发送");
  assert.equal(await pet.page.locator("#login-resend").isDisabled(), false);
  assert.equal(await pet.page.locator("#login-send").isDisabled(), false);
  await pet.page.click("#login-resend");
  assert.equal((await pet.calls("auth_request_link")).length, 2);
});

test("polling every 2 s: one round at a time, retry message from the second failure", async (t) => {
  const pet = await loggedOutChat(t, { auth_request_link: { value: TICKET }, auth_poll: { hold: true } });
  await sendLink(pet, "whale@example.com");
  await pet.run(2000);
  let polls = await pet.calls("auth_poll");
  assert.equal(polls.length, 1);
  assert.deepEqual(polls[0].args, { requestId: "req-1", pollToken: "poll-1" });
  await pet.run(6000);
  assert.equal((await pet.calls("auth_poll")).length, 1, "rounds are skipped while a poll is out");
  await pet.fake("settle", "auth_poll", { error: "连不上服务器，正在重试…" });
  await pet.fake("reject", "auth_poll", "连不上服务器，正在重试…");
  assert.match(await pet.text("#login-msg"), /^已发送到/, "one failure shows nothing");
  await pet.run(2000);
  assert.equal(await pet.text("#login-msg"), "连不上服务器，正在重试确认…（链接点开后这边会自动登录）");
  await pet.fake("answer", "auth_poll", { status: "pending" });
  await pet.run(2000);
  await pet.fake("reject", "auth_poll", "x");
  await pet.run(2000);
  polls = await pet.calls("auth_poll");
  assert.equal(polls.length, 4, "polling goes on after failures");
});

test("a confirmed login refreshes the state, reloads the chat and hands it the focus", async (t) => {
  const pet = await loggedOutChat(t, {
    auth_request_link: { value: TICKET },
    auth_poll: { value: { status: "confirmed", email: "whale@example.com", limits: { daily_limit: 30, daily_used: 1, remaining: 29, reset_at: "" } } },
  });
  await sendLink(pet, "whale@example.com");
  await pet.fake("answer", "get_auth_status", loggedIn(0, "pending"));
  const historyLoads = (await pet.calls("get_chat_history")).length;
  await pet.run(2000);
  assert.equal(await pet.eval(() => document.getElementById("login-msg").textContent),
    "登录成功啦，正在同步你的记忆和聊天记录…");
  assert.equal(await pet.visible("#login-card"), false, "logged in: the card goes");
  assert.equal(await pet.text("#toast"), "登录成功");
  assert.ok((await pet.calls("get_chat_history")).length > historyLoads, "the history is read again");
  assert.equal(await pet.eval(() => document.activeElement.id), "chat-input");
  assert.equal(await pet.text("#status-line"), "今日剩余 29 / 30 次");
  await pet.run(4000);
  assert.equal((await pet.calls("auth_poll")).length, 1, "polling stopped");

  // Logged out in the settings: the card comes back fresh, without the login's words.
  await pet.emit("auth-changed", LOGGED_OUT);
  assert.ok(await pet.visible("#login-card"));
  assert.equal(await pet.visible("#login-msg"), false);
  assert.equal(await pet.eval(() => document.getElementById("login-msg").textContent), "");
  assert.equal(await pet.visible("#login-resend-row"), false);
  assert.equal(await pet.page.locator("#login-send").isDisabled(), false, "no cooldown of the used link");
});

test("a login confirmed while a reply is on its way reloads the chat after the reply", async (t) => {
  const pet = await loggedOutChat(t, {
    auth_request_link: { value: TICKET },
    auth_poll: { hold: true },
    get_chat_history: { value: [] },
  });
  await sendLink(pet, "whale@example.com");
  await pet.run(2000);
  // The native side announces the login before the poll's answer arrives, and the
  // user starts talking at once.
  await pet.fake("answer", "get_auth_status", loggedIn(1));
  await pet.emit("auth-changed", loggedIn(1));
  await pet.fake("hold", "send_chat");
  await pet.page.fill("#chat-input", "你好呀");
  await pet.page.press("#chat-input", "Enter");
  const loads = (await pet.calls("get_chat_history")).length;
  await pet.fake("settle", "auth_poll", { value: { status: "confirmed", email: "whale@example.com" } });
  await pet.run(100);
  assert.equal((await pet.calls("get_chat_history")).length, loads, "no reload under the reply");
  await pet.fake("answer", "get_chat_history", [
    { role: "user", text: "你好呀", ts: "2026-03-02T02:00:00Z" },
    { role: "assistant", text: "收到～", ts: "2026-03-02T02:00:01Z" }]);
  await pet.fake("settle", "send_chat", { value: { reply: "收到～", learned: 0, memory_used: [], usage: {} } });
  await pet.until(() => window.__fake.callsOf("get_chat_history").length > 0 &&
    document.querySelectorAll("#messages .msg-whale").length === 1, null, "the reload after the reply");
  assert.equal((await pet.calls("get_chat_history")).length, loads + 1);
  assert.deepEqual((await pet.messages()).map((m) => m.kind + " " + m.text), ["user 你好呀", "whale 收到～"]);
});

test("ended attempts say why and offer a resend", async (t) => {
  const cases = [
    [{ status: "expired" }, "登录链接过期啦，重新发送一条吧。"],
    [{ status: "used" }, "这条链接已经用过了，重新发送一条吧。"],
    [{ status: "weird" }, "登录状态有点不对，重新发送一条试试。"],
  ];
  for (const [answer, text] of cases) {
    await t.test(text, async (t) => {
      const pet = await loggedOutChat(t, { auth_request_link: { value: TICKET }, auth_poll: { value: answer } });
      await sendLink(pet, "whale@example.com");
      await pet.run(2000);
      assert.equal(await pet.text("#login-msg"), text);
      assert.ok(await pet.hasClass("#login-msg", "error"));
      assert.ok(await pet.visible("#login-resend-row"));
      await pet.run(4000);
      assert.equal((await pet.calls("auth_poll")).length, 1);
    });
  }
});

test("without expires_in the link lives 900 s; after that no poll is sent", async (t) => {
  const pet = await loggedOutChat(t, {
    auth_request_link: { value: { ok: true, request_id: "r", poll_token: "p" } },
    auth_poll: { value: { status: "pending" } },
  });
  await sendLink(pet, "whale@example.com");
  await pet.run(898000);
  const before = (await pet.calls("auth_poll")).length;
  await pet.run(4000);
  assert.equal(await pet.text("#login-msg"), "登录链接过期啦，重新发送一条吧。");
  assert.equal((await pet.calls("auth_poll")).length, before + 1, "only the poll before the expiry");
});

test("a failed request shows its text; 换个邮箱 starts over", async (t) => {
  const pet = await loggedOutChat(t, { auth_request_link: { error: "连不上服务器，检查网络后再试" } });
  await sendLink(pet, "whale@example.com");
  assert.equal(await pet.text("#login-msg"), "连不上服务器，检查网络后再试");
  assert.equal(await pet.page.locator("#login-send").isDisabled(), false);

  await pet.fake("answer", "auth_request_link", TICKET);
  await pet.fake("answer", "auth_poll", { status: "pending" });
  await sendLink(pet, "whale@example.com");
  await pet.page.click("#login-change");
  assert.equal(await pet.visible("#login-resend-row"), false);
  assert.equal(await pet.visible("#login-msg"), false);
  assert.equal(await pet.eval(() => document.activeElement.id), "login-email");
  await pet.run(6000);
  assert.equal((await pet.calls("auth_poll")).length, 0, "no polling after 换个邮箱");
});

test("a poll answer about an earlier link ends nothing of the new attempt, unless it logged in", async (t) => {
  const pet = await loggedOutChat(t, { auth_request_link: { value: TICKET }, auth_poll: { hold: true } });
  await sendLink(pet, "whale@example.com");
  await pet.run(2000);
  await pet.page.click("#login-change");
  await pet.run(60000);  // the resend cooldown
  await pet.fake("answer", "auth_request_link", Object.assign({}, TICKET, { request_id: "req-2" }));
  await sendLink(pet, "orca@example.com");
  await pet.fake("settle", "auth_poll", { value: { status: "expired" } });
  assert.match(await pet.text("#login-msg"), /^已发送到 orca@example.com/, "the old link's expiry is not this one's");
  await pet.fake("answer", "auth_poll", { status: "pending" });
  await pet.run(2000);
  const polls = await pet.calls("auth_poll");
  assert.equal(polls.at(-1).args.requestId, "req-2", "the new link is polled at once, not held by the old poll");

  // The earlier link was opened after all: that login counts.
  await pet.fake("hold", "auth_poll");
  await pet.run(2000);
  await pet.page.click("#login-change");
  await pet.fake("answer", "get_auth_status", loggedIn(0, "pending"));
  await pet.fake("settle", "auth_poll", { value: { status: "confirmed", email: "whale@example.com" } });
  await pet.until(() => document.getElementById("login-msg").textContent.startsWith("登录成功啦"), null, "confirmed");
});

test("a logout from elsewhere blocks the input and drops the quota line", async (t) => {
  const pet = await open(t, { viewport: CHAT_WINDOW, answers: { get_auth_status: { value: loggedIn(1) },
    send_chat: { value: { reply: "好", learned: 0, memory_used: [], usage: {},
      limits: { daily_limit: 20, daily_used: 1, remaining: 19, reset_at: "" } } } } });
  await pet.emit("open-chat", null);
  await pet.page.fill("#chat-input", "在");
  await pet.page.press("#chat-input", "Enter");
  assert.equal(await pet.text("#status-line"), "今日剩余 19 / 20 次");
  await pet.emit("auth-changed", LOGGED_OUT);
  assert.ok(await pet.visible("#login-card"));
  assert.ok(await pet.page.locator("#chat-input").isDisabled());
  assert.equal(await pet.text("#status-line"), "本地 mock 中继 · 已记 2 件小事");
});

test("quota panel: 想要更多 is sent once per page", async (t) => {
  const pet = await open(t, { viewport: CHAT_WINDOW, answers: {
    get_auth_status: { value: loggedIn(1) },
    send_chat: { value: { reply: "满了", error_code: "daily_quota_exceeded", learned: 0, memory_used: [], usage: {}, limits: {} } },
    want_more: { error: "没记上：请先登录" },
  } });
  await pet.emit("open-chat", null);
  await pet.page.fill("#chat-input", "再来");
  await pet.page.press("#chat-input", "Enter");
  assert.equal(await pet.text("#quota-text"), "今天的免费次数用完啦，明天再来找我玩。");
  await pet.page.click("#quota-more");
  assert.equal(await pet.text("#quota-msg"), "没记上：请先登录");
  assert.ok(await pet.hasClass("#quota-msg", "error"));
  assert.equal(await pet.page.locator("#quota-more").isDisabled(), false);
  await pet.fake("answer", "want_more", null);
  await pet.page.click("#quota-more");
  assert.equal(await pet.text("#quota-msg"), "收到啦，我们记下了。更多次数怎么开还没定，定下来会告诉你。");
  assert.ok(await pet.page.locator("#quota-more").isDisabled());
  await pet.eval(() => { document.getElementById("quota-more").disabled = false; });
  await pet.page.click("#quota-more");
  assert.equal((await pet.calls("want_more")).length, 2, "no second wish after one was taken");
});

test("sync states: toasts on trouble and recovery, a fresh reload when another device's data came in", async (t) => {
  const pet = await open(t, { viewport: CHAT_WINDOW, answers: { get_auth_status: { value: loggedIn(1) } } });
  await pet.emit("open-chat", null);
  const loads = async () => (await pet.calls("get_chat_history")).length;
  const start = await loads();
  const sync = (state, revision, merged) =>
    pet.emit("sync-status", { state, revision, last_synced_at: "", message: "", merged: merged === true });

  await sync("synced", 1, true);
  assert.equal(await loads(), start, "the same revision: no reload");
  await sync("offline", 1);
  assert.equal(await pet.text("#toast"), "未同步，联网后自动同步");
  assert.ok(await pet.hasClass("#toast", "error"));
  await pet.run(3100);
  await sync("offline", 1);
  assert.equal(await pet.visible("#toast"), false, "a steady state toasts once");
  await sync("synced", 2, true);
  assert.equal(await pet.text("#toast"), "已同步");
  assert.equal(await loads(), start + 1, "a new revision with merged data reloads the history");
  await sync("conflict", 2);
  assert.equal(await pet.text("#toast"), "同步冲突，去设置里点“立即同步”重试");

  // A new revision while a reply streams does not reload.
  await pet.fake("hold", "send_chat");
  await pet.page.fill("#chat-input", "在");
  await pet.page.press("#chat-input", "Enter");
  await sync("synced", 3, true);
  assert.equal(await loads(), start + 1);
});

test("another device's data merged while a reply streams shows once the reply has arrived", async (t) => {
  const memory = (id, text) => ({ id, text, kind: "fact", created_at: "", updated_at: "", source: "chat" });
  const pet = await open(t, { viewport: CHAT_WINDOW, answers: {
    get_auth_status: { value: loggedIn(1) },
    get_chat_history: { value: [{ role: "user", text: "早上好", ts: "2026-03-02T01:00:00Z" }] },
  } });
  await pet.emit("open-chat", null);
  await pet.fake("hold", "send_chat");
  await pet.page.fill("#chat-input", "在吗");
  await pet.page.press("#chat-input", "Enter");
  await pet.emit("chat-chunk", { delta: "在呀" });
  await pet.page.click("#memory-btn");
  const loads = (await pet.calls("get_chat_history")).length;
  const memoryReads = (await pet.calls("get_memories")).length;

  // The other computer's turn and memory come in while the reply streams; the status
  // that says so comes once.
  await pet.fake("answer", "get_chat_history", [
    { role: "user", text: "早上好", ts: "2026-03-02T01:00:00Z" },
    { role: "user", text: "另一台电脑上说的", ts: "2026-03-02T01:30:00Z" },
    { role: "user", text: "在吗", ts: "2026-03-02T02:00:00Z" },
    { role: "assistant", text: "在呀，我一直在", ts: "2026-03-02T02:00:01Z" }]);
  await pet.fake("answer", "get_memories", [memory("m1", "另一台电脑记下的")]);
  await pet.emit("sync-status", { state: "synced", revision: 2, last_synced_at: "", message: "已同步", merged: true });
  await pet.emit("chat-chunk", { delta: "，我一直在" });
  await pet.run(100);
  assert.equal((await pet.calls("get_chat_history")).length, loads, "nothing reloads under the reply");
  assert.equal((await pet.calls("get_memories")).length, memoryReads);
  assert.deepEqual((await pet.messages()).map((m) => m.kind + " " + m.text),
    ["user 早上好", "user 在吗", "whale 在呀，我一直在"]);

  await pet.fake("settle", "send_chat", { value: { reply: "在呀，我一直在", learned: 0, memory_used: [], usage: {} } });
  // This computer's own upload after the reply brings nothing new.
  await pet.emit("sync-status", { state: "synced", revision: 3, last_synced_at: "", message: "已同步", merged: false });
  await pet.until(() => document.querySelectorAll("#messages .msg").length === 4, null, "the chat reloaded after the reply");
  assert.deepEqual((await pet.messages()).map((m) => m.kind + " " + m.text),
    ["user 早上好", "user 另一台电脑上说的", "user 在吗", "whale 在呀，我一直在"]);
  assert.equal((await pet.calls("get_chat_history")).length, loads + 1, "one reload");
  await pet.until(() => document.querySelectorAll("#memory-list .memory-row").length === 1, null, "the memories reloaded");
  assert.equal(await pet.text("#memory-list .memory-text"), "另一台电脑记下的");
});

test("the pet's own upload keeps the notes and a pending question on the page", async (t) => {
  const pet = await open(t, { viewport: CHAT_WINDOW, answers: { get_auth_status: { value: loggedIn(1) },
    send_chat: { value: { reply: "好呀", learned: 1, memory_used: [], usage: {} } } } });
  await pet.emit("open-chat", null);
  await pet.page.fill("#chat-input", "叫我小明");
  await pet.page.press("#chat-input", "Enter");
  await pet.emit("memory-learned", { learned: 1 });
  await pet.emit("nickname-confirm-request", { name: "小明" });
  const before = await pet.messages();
  assert.ok(before.some((m) => m.kind === "note" && m.text.startsWith("✎ 记下啦")));
  const loads = (await pet.calls("get_chat_history")).length;
  // What the debounced upload reports: pending, syncing, then a new revision of its own.
  for (const state of ["pending", "syncing"]) {
    await pet.emit("sync-status", { state, revision: 1, last_synced_at: "", message: "", merged: false });
  }
  await pet.emit("sync-status", { state: "synced", revision: 2, last_synced_at: "", message: "已同步", merged: false });
  await pet.emit("auth-changed", loggedIn(2));
  assert.equal((await pet.calls("get_chat_history")).length, loads, "no reload");
  assert.deepEqual(await pet.messages(), before);
  assert.ok(before.some((m) => m.text === "以后就叫你 小明，好吗？"));
});
