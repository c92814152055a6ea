// The pet page opened as a plain browser preview, without the desktop shell's bridge.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { setup } = require("./harness.js");

const open = setup(test);

test("outside the shell the page draws, chats locally and says why it can't do more", async (t) => {
  const pet = await open(t, { shell: false });

  assert.ok(await pet.visible("#whale"), "the whale is drawn");
  assert.equal(await pet.text("#status-line"), "不在桌面应用内");

  await pet.menuItem("#menu-chat");
  assert.ok(await pet.hasClass("#root", "chat-open"), "opens at once, locally");
  await pet.page.setViewportSize({ width: 360, height: 520 });

  const notice = await pet.text("#shell-notice");
  assert.match(notice, /^聊天需要在桌面应用内使用（[^（）]+）。$/);
  assert.match(notice, /不在|没有/);
  for (const id of ["#chat-input", "#send-btn", "#image-btn"]) {
    assert.ok(await pet.page.locator(id).isDisabled(), id + " is disabled");
  }
  assert.ok(await pet.visible("#login-card"), "the login card shows whenever the chat opens");
  assert.deepEqual(await pet.messages(), [{ kind: "whale", typing: false, text: "你好呀主人，我是潮粒。", image: null }]);

  // The login card's button checks the address and then does nothing more.
  await pet.page.fill("#login-email", "not-an-address");
  await pet.page.click("#login-send");
  assert.equal(await pet.text("#login-msg"), "邮箱看起来不对，检查一下再发。");
  await pet.page.fill("#login-email", "me@example.com");
  await pet.page.click("#login-send");
  assert.equal(await pet.visible("#login-msg"), false);

  await pet.page.click("#memory-btn");
  assert.equal(await pet.text("#memory-list"), "不在桌面应用内，看不到记忆。");

  await pet.page.click("#chat-close");
  assert.equal(await pet.hasClass("#root", "chat-open"), false, "closes at once, locally");
  assert.equal(await pet.visible("#memory-panel"), false, "closing the chat closes the memory panel");

  // Reopening shows no second intro.
  await pet.menuItem("#menu-chat");
  assert.equal((await pet.messages()).length, 1);

  // No polling, leaping or logging without the shell: timers stay quiet.
  await pet.run(60000);
  assert.equal(await pet.hasClass("#root", "leap"), false);
});

test("every published function shows the preview toast and rejects", async (t) => {
  const pet = await open(t, { shell: false });
  const cases = [
    ["listDir", []], ["readFile", ["a.txt"]], ["writeFile", ["a.txt", "hi"]], ["createFile", ["b.txt"]],
    ["getWorkspaceRoot", []], ["setWorkspaceRoot", ["/tmp"]], ["requestCommand", ["ls", "看看"]], ["listPending", []],
  ];
  for (const [fn, args] of cases) {
    await pet.run(3000); // let the previous toast go
    const outcome = await pet.eval(([f, a]) => window.tidemote[f](...a).then(
      () => ({ ok: true }),
      (e) => ({ ok: false, message: String(e && e.message) })), [fn, args]);
    assert.equal(outcome.ok, false, fn + " rejects");
    assert.match(outcome.message, /__SHELL__|桌面应用/, fn + " names the missing shell");
    assert.ok(await pet.visible("#toast"), fn + " shows a toast");
    assert.match(await pet.text("#toast"), /，命令发不出去（仅预览）$/);
    assert.ok(await pet.hasClass("#toast", "error"));
  }
  assert.equal(await pet.eval(() => Object.isFrozen(window.tidemote)), true);
});
