// The settings page: the form as loaded, the first-run questions, saves that send
// only what was edited, the persona presets, the workspace folder, closing, and the
// account card with its login, sync, logout and deletion.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { setup } = require("./harness.js");

const open = setup(test);

const PRESETS = [
  { id: "tidemote", name: "潮粒", text: "你是潮粒，一只小鲸鱼。" },
  { id: "gentle", name: "温柔姐姐", text: "你是温柔的姐姐。" },
  { id: "snarky", name: "毒舌损友", text: "你嘴上不饶人。" },
  { id: "calm", name: "安静陪伴", text: "你话不多。" },
];

function record(extra) {
  return Object.assign({
    schema_version: 1, first_run_done: true, age_confirmed: true, is_adult: true, minor_mode: false,
    stats_opt_in: false, autostart: true, quiet_hours_enabled: true, quiet_start: "22:00", quiet_end: "08:00",
    greetings_enabled: true, nickname: "主人", pet_size: 200, ocean_sound: false, soul: "", soul_preset: "tidemote",
    workspace_root: "", settings_updated_at: "",
  }, extra);
}

const SYNCED = { state: "synced", revision: 3, last_synced_at: "", message: "" };

function answers(extra) {
  const v = (value) => ({ value });
  return Object.assign({
    get_settings: v(record()),
    save_settings: v(record()),
    get_soul_presets: v(PRESETS),
    get_greeting_status: v({ count_today: 2, daily_limit: 8, in_quiet_hours: false, greetings_enabled: true,
      first_hello_sent: true }),
    get_workspace_root: v("/home/u/Documents/潮粒工作区"),
    set_workspace_root: v("/home/u/ws"),
    set_pet_size: v(200),
    close_settings: v(null),
    get_auth_status: v({ logged_in: true, email: "me@example.com", sync: SYNCED }),
    auth_request_link: v({ ok: true, request_id: "r1", poll_token: "p1", expires_in: 600 }),
    auth_poll: v({ status: "pending" }),
    auth_logout: v({ logged_in: false, email: "", sync: { state: "not_logged_in", revision: 0 } }),
    auth_delete_account: v({ logged_in: false, email: "", sync: { state: "not_logged_in", revision: 0 } }),
    sync_now: v(SYNCED),
  }, extra);
}

function openSettings(t, extra) {
  return open(t, { page: "settings.html", viewport: { width: 400, height: 600 }, follow: {}, answers: answers(extra) });
}

const lastArgs = async (page, name) => (await page.calls(name)).at(-1).args;
const pressed = (page, selector) => page.eval((s) => document.querySelector(s).getAttribute("aria-pressed"), selector);

test("the form shows the stored record, the greeting count and the live workspace folder", async (t) => {
  const page = await openSettings(t, {
    get_settings: { value: record({ quiet_start: "21:30", greetings_enabled: false, nickname: "阿明", pet_size: 280,
      soul: "", soul_preset: "gentle", stats_opt_in: true }) },
    get_greeting_status: { value: { count_today: 3, daily_limit: 8, in_quiet_hours: true } },
  });
  assert.equal(await page.page.inputValue("#quiet-start"), "21:30");
  assert.equal(await page.page.inputValue("#nickname"), "阿明");
  assert.equal(await page.page.inputValue("#pet-size"), "280");
  assert.equal(await page.page.isChecked("#stats-opt-in"), true);
  assert.equal(await page.page.isChecked("#greetings-enabled"), false);
  assert.equal(await page.text("#greeting-count"), "今天我已经主动找过你 3 次（每天最多 8 次）；现在是安静时段，我不会主动说话");
  assert.equal(await page.page.inputValue("#workspace-root"), "/home/u/Documents/潮粒工作区");
  // A blank persona text shows the default preset with its text, whatever preset is stored.
  assert.equal(await pressed(page, "[data-preset='tidemote']"), "true");
  assert.equal(await pressed(page, "[data-preset='gentle']"), "false");
  assert.equal(await page.page.inputValue("#soul"), "你是潮粒，一只小鲸鱼。");
  assert.equal(await page.visible("#first-run-card"), false);
  assert.equal(await page.text("#age-status"), "已确认成年");
  assert.equal(await page.visible("#minor-note"), false);
});

test("first run: no save without an age answer; the answer is saved with first_run_done", async (t) => {
  const page = await openSettings(t, { get_settings: { value: record({ first_run_done: false, age_confirmed: false,
    is_adult: false }) } });
  assert.ok(await page.visible("#first-run-card"));
  await page.page.click("#save");
  assert.equal(await page.text("#settings-error"), "先告诉我你满 18 岁了没有哦，点一下“我已成年”或“我未成年”。");
  assert.equal((await page.calls("save_settings")).length, 0);

  await page.page.click("#age-minor");
  assert.ok(await page.visible("#minor-note"));
  assert.equal(await page.text("#age-status"), "未成年人模式");
  assert.equal(await pressed(page, "#age-minor"), "true");
  await page.page.click("#save");
  assert.deepEqual(await lastArgs(page, "save_settings"),
    { settings: { age_confirmed: true, is_adult: false, first_run_done: true } });
  assert.equal(await page.visible("#settings-error"), false);
  assert.ok(await page.visible("#saved-notice"));
  assert.equal((await page.calls("get_settings")).length, 2, "loads again after the save");
  assert.equal((await page.calls("set_pet_size")).length, 0, "an unchanged size leaves the window alone");
  await page.run(2600);
  assert.equal(await page.visible("#saved-notice"), false);
});

test("a save sends only the edited fields; a changed size resizes the window", async (t) => {
  const page = await openSettings(t, { get_settings: { value: record({ nickname: "阿明", ocean_sound: true }) } });
  await page.page.fill("#nickname", "   ");
  await page.page.selectOption("#pet-size", "280");
  await page.page.uncheck("#autostart");
  await page.fake("answer", "save_settings", record({ pet_size: 280, autostart: false }));
  await page.fake("answer", "set_pet_size", 280);
  await page.page.click("#save");
  assert.deepEqual(await lastArgs(page, "save_settings"),
    { settings: { autostart: false, nickname: "主人", pet_size: 280 } });
  assert.deepEqual((await page.calls("set_pet_size")).map((c) => c.args), [{ size: 280 }]);

  // Nothing edited since the reload: nothing sent, and the chat is not closed by a resize.
  await page.fake("answer", "get_settings", record({ pet_size: 280, autostart: false }));
  await page.page.click("#save");
  await page.until(() => window.__fake.callsOf("save_settings").length === 2, null, "second save");
  assert.deepEqual(await lastArgs(page, "save_settings"), { settings: {} });
  assert.equal((await page.calls("set_pet_size")).length, 1);
});

test("persona: a preset is saved with its id, an edited text as custom", async (t) => {
  const page = await openSettings(t);
  await page.page.click("[data-preset='gentle']");
  assert.equal(await page.page.inputValue("#soul"), "你是温柔的姐姐。");
  await page.page.click("#save");
  assert.deepEqual(await lastArgs(page, "save_settings"),
    { settings: { soul: "你是温柔的姐姐。", soul_preset: "gentle" } });

  await page.page.click("[data-preset='gentle']");
  await page.page.fill("#soul", "你是温柔的姐姐！");
  await page.page.click("#save");
  assert.deepEqual(await lastArgs(page, "save_settings"),
    { settings: { soul: "你是温柔的姐姐！", soul_preset: "custom" } });
});

test("errors: a failed read, save or resize says so; a failed resize is tried again", async (t) => {
  const page = await openSettings(t, { get_settings: { error: "设置锁失败" } });
  assert.equal(await page.text("#settings-error"), "设置读不出来：设置锁失败。先关掉窗口，等会儿再试。");
  await page.page.click("#save");
  assert.equal((await page.calls("save_settings")).length, 0, "nothing to save before a load");

  const second = await openSettings(t, { save_settings: { error: "No space left on device" } });
  await second.page.check("#stats-opt-in");
  await second.page.click("#save");
  assert.equal(await second.text("#settings-error"), "没保存上：No space left on device");
  assert.equal(await second.visible("#saved-notice"), false);

  await second.fake("answer", "save_settings", record({ pet_size: 160 }));
  await second.fake("reject", "set_pet_size", "找不到主窗口");
  await second.page.selectOption("#pet-size", "160");
  await second.page.click("#save");
  assert.equal(await second.text("#settings-error"), "设置已保存，但大小没换成：找不到主窗口");
  await second.fake("answer", "get_settings", record({ pet_size: 160 }));
  await second.fake("answer", "set_pet_size", 160);
  await second.page.click("#save");
  await second.until(() => window.__fake.callsOf("set_pet_size").length === 2, null, "the size tried again");
  assert.deepEqual(await lastArgs(second, "set_pet_size"), { size: 160 });
  assert.equal(await second.visible("#settings-error"), false);
});

test("workspace: changed at once, errors keep the typed path, unsaved edits stay", async (t) => {
  const page = await openSettings(t);
  await page.page.fill("#nickname", "小明");
  await page.page.fill("#workspace-root", "  ");
  await page.page.click("#workspace-change");
  assert.equal(await page.text("#settings-error"), "先填一个文件夹路径，例如 C:\\Users\\你\\Documents\\潮粒工作区。");
  assert.equal((await page.calls("set_workspace_root")).length, 0);

  await page.fake("reject", "set_workspace_root", "工作区必须是绝对路径");
  await page.page.fill("#workspace-root", "relative/ws");
  await page.page.click("#workspace-change");
  assert.equal(await page.text("#settings-error"), "工作区没换成：工作区必须是绝对路径");
  assert.equal(await page.page.inputValue("#workspace-root"), "relative/ws");

  await page.fake("answer", "set_workspace_root", "/home/u/ws");
  await page.fake("answer", "get_workspace_root", "/home/u/ws");
  await page.page.fill("#workspace-root", " /home/u/ws/ ");
  await page.page.click("#workspace-change");
  assert.deepEqual(await lastArgs(page, "set_workspace_root"), { path: "/home/u/ws/" });
  await page.until(() => window.__fake.callsOf("get_settings").length === 2, null, "a load after the change");
  assert.equal(await page.page.inputValue("#workspace-root"), "/home/u/ws");
  assert.equal(await page.visible("#settings-error"), false);
  assert.ok(await page.visible("#saved-notice"));
  assert.equal(await page.page.inputValue("#nickname"), "小明", "the unsaved nickname stays in the form");
  await page.page.click("#save");
  assert.deepEqual(await lastArgs(page, "save_settings"), { settings: { nickname: "小明" } });
});

test("a window shown or focused again shows what is stored, keeping unsaved edits", async (t) => {
  const page = await openSettings(t);
  assert.equal(await page.page.inputValue("#nickname"), "主人");
  await page.page.fill("#quiet-start", "21:00");
  // The chat set the nickname meanwhile, and a greeting went out.
  await page.fake("answer", "get_settings", record({ nickname: "小明" }));
  await page.fake("answer", "get_greeting_status", { count_today: 3, daily_limit: 8, in_quiet_hours: false });
  await page.eval(() => {
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
    document.dispatchEvent(new Event("visibilitychange"));
  });
  assert.equal((await page.calls("get_settings")).length, 1, "nothing is read while the window is hidden");
  await page.eval(() => {
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "visible" });
    document.dispatchEvent(new Event("visibilitychange"));
  });
  await page.until(() => document.getElementById("nickname").value === "小明", null, "the stored nickname");
  assert.equal(await page.page.inputValue("#quiet-start"), "21:00", "the unsaved edit stays");
  assert.equal(await page.text("#greeting-count"), "今天我已经主动找过你 3 次（每天最多 8 次）");

  // Switching back to the open window from the chat reads it too.
  await page.fake("answer", "get_settings", record({ nickname: "阿明" }));
  await page.eval(() => window.dispatchEvent(new Event("focus")));
  await page.until(() => document.getElementById("nickname").value === "阿明", null, "the nickname after a focus");
  await page.page.click("#save");
  assert.deepEqual(await lastArgs(page, "save_settings"), { settings: { quiet_start: "21:00" } });
});

test("workspace: the stored folder shows when the folder in force cannot be read", async (t) => {
  const page = await openSettings(t, { get_settings: { value: record({ workspace_root: "/home/u/stored" }) },
    get_workspace_root: { error: "设置锁失败" } });
  assert.equal(await page.page.inputValue("#workspace-root"), "/home/u/stored");
});

test("closing hides the window through the native side", async (t) => {
  const page = await openSettings(t);
  await page.page.click("#close");
  assert.equal((await page.calls("close_settings")).length, 1);
});

test("account card: the login flow of its own, polling to a confirmed login", async (t) => {
  const loggedOut = { logged_in: false, email: "", sync: { state: "not_logged_in", revision: 0, message: "" } };
  const page = await openSettings(t, { get_auth_status: { value: loggedOut } });
  assert.equal(await page.text("#account-status"), "还没登录。登录后才能聊天，记忆和聊天记录会同步到云端。");
  assert.ok(await page.visible("#account-login"));
  assert.equal(await page.visible("#account-actions"), false);

  for (const bad of ["a@b", "a b@c.d", "x".repeat(250) + "@b.cd"]) {
    // Set directly: the field's own limit would cut the long one.
    await page.eval((v) => { document.getElementById("account-email").value = v; }, bad);
    await page.page.click("#account-send");
    assert.equal(await page.text("#account-msg"), "邮箱看起来不对，检查一下再发。", bad);
  }
  assert.equal((await page.calls("auth_request_link")).length, 0);

  await page.page.fill("#account-email", " me@example.com ");
  await page.page.press("#account-email", "Enter");
  const sent = await lastArgs(page, "auth_request_link");
  assert.equal(sent.email, "me@example.com");
  assert.equal(typeof sent.timezone, "string");
  assert.equal(await page.text("#account-msg"), "已发送到 me@example.com，去邮箱点开链接确认登录（没收到看看垃圾箱）。这边正在等你确认…");
  assert.equal(await page.text("#account-resend"), "重新发送（60 秒后）");
  assert.ok(await page.page.isDisabled("#account-send"));

  await page.fake("reject", "auth_poll", "offline");
  await page.run(2000);
  assert.deepEqual(await lastArgs(page, "auth_poll"), { requestId: "r1", pollToken: "p1" });
  assert.equal(await page.text("#account-msg"), "连不上服务器，正在重试确认…（链接点开后这边会自动登录）");
  assert.ok(await page.hasClass("#account-msg", "error"));

  await page.page.fill("#nickname", "没保存的名字");
  await page.fake("answer", "auth_poll", { status: "confirmed", email: "me@example.com" });
  await page.fake("answer", "get_auth_status", { logged_in: true, email: "me@example.com", sync: SYNCED });
  await page.fake("answer", "get_settings", record({ soul: "云端的性格", soul_preset: "custom" }));
  await page.run(2000);
  assert.equal(await page.text("#account-msg"), "登录成功啦，记忆和聊天记录正在同步。");
  assert.equal(await page.visible("#account-resend-row"), false);
  await page.until(() => document.getElementById("soul").value === "云端的性格", null, "the form reloaded");
  assert.equal(await page.page.inputValue("#nickname"), "没保存的名字", "unsaved edits survive the reload");
  assert.equal(await page.text("#account-status"), "已登录：me@example.com · 已同步");
  const polls = (await page.calls("auth_poll")).length;
  await page.run(4000);
  assert.equal((await page.calls("auth_poll")).length, polls, "polling stops once confirmed");
});

test("account card: Enter sends no second link while one is on its way or within the cooldown", async (t) => {
  const page = await openSettings(t, {
    get_auth_status: { value: { logged_in: false, email: "" } },
    auth_request_link: { hold: true },
  });
  const sent = async () => (await page.calls("auth_request_link")).length;
  await page.page.fill("#account-email", "a@b.c");
  await page.page.press("#account-email", "Enter");
  await page.page.press("#account-email", "Enter");
  assert.equal(await sent(), 1, "nothing more while the first is on its way");
  await page.fake("settle", "auth_request_link", { value: { ok: true, request_id: "r", poll_token: "p" } });
  await page.until(() => document.getElementById("account-resend").textContent.includes("60"), null, "the cooldown");
  await page.page.press("#account-email", "Enter");
  await page.run(59000);
  await page.page.press("#account-email", "Enter");
  assert.equal(await sent(), 1, "nothing more within the 60 s");
  assert.ok(await page.page.isDisabled("#account-send"));
  assert.equal(await page.text("#account-msg"), "已发送到 a@b.c，去邮箱点开链接确认登录（没收到看看垃圾箱）。这边正在等你确认…");

  await page.run(1000);
  await page.fake("answer", "auth_request_link", { ok: true, request_id: "r2", poll_token: "p2" });
  await page.page.press("#account-email", "Enter");
  assert.equal(await sent(), 2, "after the cooldown Enter sends again");
});

test("account card: expiry ends the attempt without a poll; 换个邮箱 starts over", async (t) => {
  const page = await openSettings(t, {
    get_auth_status: { value: { logged_in: false, email: "" } },
    auth_request_link: { value: { ok: true, request_id: "r", poll_token: "p", expires_in: 3 } },
    auth_poll: { hold: true },
  });
  await page.page.fill("#account-email", "a@b.c");
  await page.page.click("#account-send");
  await page.run(2000);
  await page.run(2000);
  assert.equal((await page.calls("auth_poll")).length, 1, "no second poll while one is in flight");
  await page.fake("settle", "auth_poll", { value: { status: "pending" } });
  await page.run(2000);
  assert.equal((await page.calls("auth_poll")).length, 1);
  assert.equal(await page.text("#account-msg"), "登录链接过期啦，重新发送一条吧。");
  assert.ok(await page.visible("#account-resend-row"));
  await page.page.click("#account-change");
  assert.equal(await page.visible("#account-resend-row"), false);
  assert.equal(await page.visible("#account-msg"), false);
  assert.equal(await page.eval(() => document.activeElement.id), "account-email");
});

test("account card: sync now, sync events, logout and the two-step deletion", async (t) => {
  const page = await openSettings(t);
  assert.equal(await page.text("#account-status"), "已登录：me@example.com · 已同步");
  assert.ok(await page.visible("#account-actions"));

  await page.fake("answer", "get_auth_status", { logged_in: true, email: "me@example.com",
    sync: { state: "syncing", revision: 3 } });
  await page.emit("sync-status", { state: "syncing", revision: 3 });
  await page.until(() => document.getElementById("account-status").textContent.endsWith("同步中…"), null, "syncing");
  assert.ok(await page.page.isDisabled("#account-sync"));
  await page.fake("answer", "get_auth_status", { logged_in: true, email: "me@example.com",
    sync: { state: "pending", revision: 3, message: "" } });
  await page.emit("sync-status", { state: "pending", revision: 3 });
  await page.until(() => document.getElementById("account-status").textContent.endsWith("待同步…"), null, "pending");
  assert.equal(await page.page.isDisabled("#account-sync"), false);

  await page.fake("reject", "sync_now", "同步失败：连不上服务器");
  const refreshes = (await page.calls("get_auth_status")).length;
  await page.page.click("#account-sync");
  assert.equal(await page.text("#account-msg"), "同步失败：连不上服务器");
  assert.ok(await page.hasClass("#account-msg", "error"));
  assert.equal((await page.calls("get_auth_status")).length, refreshes + 1, "the state line is read again");
  // Status events while the call is out repaint the card; the button stays off.
  await page.fake("hold", "sync_now");
  await page.page.click("#account-sync");
  await page.fake("answer", "get_auth_status", { logged_in: true, email: "me@example.com", sync: SYNCED });
  await page.emit("sync-status", SYNCED);
  await page.until(() => document.getElementById("account-status").textContent.endsWith("已同步"), null, "synced");
  assert.ok(await page.page.isDisabled("#account-sync"), "no second sync before the first call settles");
  await page.fake("settle", "sync_now", { value: SYNCED });
  assert.equal(await page.text("#account-msg"), "已同步。");
  assert.equal(await page.page.isDisabled("#account-sync"), false);
  await page.fake("answer", "sync_now", SYNCED);
  await page.page.click("#account-sync");
  assert.equal(await page.text("#account-msg"), "已同步。");
  await page.until(() => window.__fake.callsOf("get_settings").length === 3, null, "the form reloaded after each sync");

  // The first click arms the deletion; logging out disarms it.
  await page.page.click("#account-delete");
  assert.equal(await page.text("#account-delete"), "再点一次确认注销（删云端账号与同步数据）");
  await page.fake("reject", "auth_logout", "登出失败");
  await page.page.click("#account-logout");
  assert.equal(await page.text("#account-delete"), "注销账号");
  assert.equal(await page.text("#account-msg"), "退出失败：登出失败");

  await page.page.click("#account-delete");
  await page.run(5000);
  assert.equal(await page.text("#account-delete"), "注销账号", "5 s without a second click");
  await page.page.click("#account-delete");
  await page.page.click("#account-delete");
  assert.equal((await page.calls("auth_delete_account")).length, 1);
  assert.equal(await page.text("#account-msg"), "账号已注销，云端同步数据已删除。本机记录保留。");
  assert.equal(await page.text("#account-status"), "还没登录。登录后才能聊天，记忆和聊天记录会同步到云端。");

  await page.emit("auth-changed", { logged_in: true, email: "b@c.d", sync: { state: "offline", revision: 4 } });
  assert.equal(await page.text("#account-status"), "已登录：b@c.d · 未同步，联网后自动同步");
});

test("account card: a message stays while its state is shown and goes when the state changes elsewhere", async (t) => {
  const loggedOut = { logged_in: false, email: "", sync: { state: "not_logged_in", revision: 0, message: "" } };
  const loggedIn = (email) => ({ logged_in: true, email, sync: SYNCED });
  const page = await openSettings(t);
  const shown = async () => ((await page.visible("#account-msg")) ? page.text("#account-msg") : "");

  // Logged out in the card: its word stays while the card shows the logged-out state.
  await page.page.click("#account-delete");
  await page.page.click("#account-logout");
  assert.equal(await page.text("#account-status"), "还没登录。登录后才能聊天，记忆和聊天记录会同步到云端。");
  assert.equal(await shown(), "已退出登录。本机记录还在，重新登录后继续同步。");
  await page.fake("answer", "get_auth_status", loggedOut);
  await page.emit("sync-status", { state: "not_logged_in", revision: 0 });
  await page.emit("auth-changed", loggedOut);
  assert.equal(await shown(), "已退出登录。本机记录还在，重新登录后继续同步。", "the same state keeps it");

  // Logged in again from the pet: the card starts without the logout's message.
  await page.emit("auth-changed", loggedIn("me@example.com"));
  assert.equal(await page.text("#account-status"), "已登录：me@example.com · 已同步");
  assert.equal(await shown(), "");
  assert.equal(await page.text("#account-delete"), "注销账号");

  // A sync's word stays through status events of the same account, not into another one.
  await page.fake("answer", "get_auth_status", loggedIn("me@example.com"));
  await page.page.click("#account-sync");
  assert.equal(await shown(), "已同步。");
  await page.emit("sync-status", SYNCED);
  await page.until(() => window.__fake.callsOf("get_settings").length === 2, null, "the form reloaded after the sync");
  assert.equal(await shown(), "已同步。");
  await page.page.click("#account-delete");
  await page.emit("auth-changed", loggedIn("b@c.d"));
  assert.equal(await page.text("#account-status"), "已登录：b@c.d · 已同步");
  assert.equal(await shown(), "");
  assert.equal(await page.text("#account-delete"), "注销账号", "an armed deletion was for the other account");

  // Logged out elsewhere while the card's message is up, then a login link sent from the
  // card and confirmed in the pet: the card's attempt ends with the new state.
  await page.fake("answer", "get_auth_status", loggedIn("b@c.d"));
  await page.fake("reject", "sync_now", "同步失败：连不上服务器");
  await page.page.click("#account-sync");
  assert.equal(await shown(), "同步失败：连不上服务器");
  await page.emit("auth-changed", loggedOut);
  assert.equal(await shown(), "");
  await page.page.fill("#account-email", "me@example.com");
  await page.page.click("#account-send");
  assert.match(await shown(), /^已发送到 me@example.com/);
  await page.run(2000);
  const polls = (await page.calls("auth_poll")).length;
  await page.emit("auth-changed", loggedIn("me@example.com"));
  assert.equal(await shown(), "");
  await page.run(6000);
  assert.equal((await page.calls("auth_poll")).length, polls, "no more polls for the card's own link");
  await page.emit("auth-changed", loggedOut);
  assert.equal(await page.visible("#account-resend-row"), false);
  assert.equal(await shown(), "");

  // A login confirmed in the card whose event comes before the poll's answer keeps its word.
  await page.fake("answer", "auth_request_link", { ok: true, request_id: "r2", poll_token: "p2", expires_in: 600 });
  await page.run(60000);
  await page.page.click("#account-send");
  await page.fake("hold", "auth_poll");
  await page.run(2000);
  await page.fake("answer", "get_auth_status", loggedIn("me@example.com"));
  await page.emit("auth-changed", loggedIn("me@example.com"));
  await page.fake("settle", "auth_poll", { value: { status: "confirmed", email: "me@example.com" } });
  await page.until(() => document.getElementById("account-msg").textContent.startsWith("登录成功啦"), null,
    "the card's login word");
  await page.emit("sync-status", SYNCED);
  await page.until(() => window.__fake.callsOf("get_settings").length === 3, null, "the form reloaded after the login");
  assert.equal(await shown(), "登录成功啦，记忆和聊天记录正在同步。");
});

test("account card: 注销账号 is confirmed by two real clicks at one place, at the window's width and its narrowest", async (t) => {
  for (const width of [400, 360]) {
    const page = await open(t, { page: "settings.html", viewport: { width, height: 600 }, follow: {}, answers: answers() });
    const button = page.page.locator("#account-delete");
    const box = await button.boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.page.mouse.click(x, y);
    assert.equal(await page.text("#account-delete"), "再点一次确认注销（删云端账号与同步数据）", width + " px: armed");
    const armed = await button.boundingBox();
    await page.page.mouse.click(x, y);
    assert.equal((await page.calls("auth_delete_account")).length, 1, width + " px: the second click at " + [x, y] +
      " asks for the deletion (the armed button: " + JSON.stringify(armed) + ")");
    assert.equal(await page.text("#account-msg"), "账号已注销，云端同步数据已删除。本机记录保留。");
  }
});
