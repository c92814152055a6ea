// The approval dialog and the result strip: a request is shown whole, only a click
// decides it, the outcome shows as a toast, a strip and (with the chat open) a whale
// message; refusals keep the dialog, and a newer request is never decided by a click
// meant for the one it replaced.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { setup } = require("./harness.js");

const open = setup(test);
const WINDOW = { width: 360, height: 520 };

const decided = (extra) => Object.assign({
  id: "cmd-1", approved: true, executed: true, exit_code: 0, stdout: "", stderr: "", timed_out: false,
  message: "命令已执行，退出码 0。",
}, extra);

async function request(pet, id, command, purpose) {
  await pet.emit("cmd-approval-requested", { id, command, purpose });
}
const toastOf = (pet) => pet.eval(() => {
  const el = document.getElementById("toast");
  return el.hidden ? null : { text: el.textContent, error: el.classList.contains("error") };
});
const buttonsDisabled = (pet) => pet.eval(() =>
  [document.getElementById("approval-allow").disabled, document.getElementById("approval-deny").disabled]);
const whaleLines = async (pet) => (await pet.messages()).filter((m) => m.kind === "whale").map((m) => m.text);

test("a request is shown whole; allowing it shows the outcome", async (t) => {
  const out = "o".repeat(450);
  const err = "e".repeat(350);
  const pet = await open(t, { viewport: WINDOW, answers: {
    cmd_decide: { value: decided({ stdout: out, stderr: err, message: "命令已执行，退出码 0。" }) } } });
  await pet.emit("greet", { kind: "hello", text: "嗨" });
  assert.ok(await pet.visible("#speech"));
  const long = "echo " + "x".repeat(3000);
  await request(pet, "cmd-1", long, "");

  assert.ok(await pet.visible("#approval"));
  assert.equal(await pet.visible("#speech"), false, "the speech bubble gives way");
  assert.equal(await pet.text(".approval-title"), "要执行这条命令吗？");
  assert.equal(await pet.text("#approval-purpose"), "用途：（Agent 没说明用途）");
  assert.equal(await pet.eval(() => document.getElementById("approval-command").textContent), long);
  assert.deepEqual(await buttonsDisabled(pet), [false, false]);

  await pet.page.click("#approval-allow");
  assert.deepEqual((await pet.calls("cmd_decide"))[0].args, { id: "cmd-1", approved: true });
  assert.equal(await pet.visible("#approval"), false);
  assert.deepEqual(await toastOf(pet), { text: "命令已执行，退出码 0", error: false });
  assert.ok(await pet.visible("#result-strip"));
  assert.equal(await pet.text("#result-title"), "命令已执行，退出码 0。");
  assert.equal(await pet.eval(() => document.getElementById("result-body").textContent), out + "e".repeat(50));

  await pet.page.click("#result-strip");
  assert.equal(await pet.visible("#result-strip"), false);

  // Without a shown request the buttons do nothing.
  await pet.eval(() => document.getElementById("approval-allow").click());
  assert.equal((await pet.calls("cmd_decide")).length, 1);
});

test("outcomes: toast, strip and chat line for each kind", async (t) => {
  const pet = await open(t, { viewport: WINDOW });
  await pet.emit("open-chat", null);
  const cases = [
    // result, toast, chat line
    [decided({ exit_code: 3, stdout: "hi\n", message: "命令已执行，退出码 3。" }),
      { text: "命令已执行，退出码 3", error: false }, "命令执行完了，退出码 3。\nhi"],
    [decided({ exit_code: 1, timed_out: true, message: "命令超时（30 秒）已终止。" }),
      { text: "命令超时（30 秒）已终止", error: true }, "命令超时（30 秒）已终止。"],
    [decided({ exit_code: null, stderr: "启动失败：No such file or directory", message: "命令未能启动。" }),
      { text: "命令未能启动", error: true }, "那条命令没能启动。\n启动失败：No such file or directory"],
    [decided({ approved: false, executed: false, exit_code: null, message: "你拒绝了这条命令，没有执行。" }),
      { text: "已拒绝，没有执行", error: false }, "那条命令我没执行（你拒绝了）。"],
    [decided({ exit_code: 0, stdout: "x".repeat(800) }),
      { text: "命令已执行，退出码 0", error: false }, "命令执行完了，退出码 0。\n" + "x".repeat(300)],
  ];
  let n = 0;
  for (const [result, toast, line] of cases) {
    n += 1;
    const id = "cmd-" + n;
    await pet.fake("answer", "cmd_decide", Object.assign({}, result, { id }));
    await request(pet, id, "cmd", "看看");
    assert.equal(await pet.text("#approval-purpose"), "用途：看看");
    await pet.page.click(result.approved ? "#approval-allow" : "#approval-deny");
    assert.deepEqual(await toastOf(pet), toast, "toast for " + line);
    // The native side sends the decision to every page.
    await pet.emit("cmd-decided", Object.assign({}, result, { id }));
    assert.equal((await whaleLines(pet)).at(-1), line);
    assert.equal(await pet.visible("#result-strip"), !!result.approved, "strip for " + line);
    if (result.approved) {
      assert.equal(await pet.text("#result-title"), result.message);
      await pet.page.click("#result-strip");
    }
  }
  // A decision made elsewhere still shows its strip; no payload changes nothing.
  await pet.emit("cmd-decided", null);
  await pet.emit("cmd-decided", decided({ exit_code: null, timed_out: false, stdout: "", message: "" }));
  assert.equal(await pet.text("#result-title"), "命令已执行");
});

test("a refused decision keeps the dialog with the same request", async (t) => {
  const pet = await open(t, { viewport: WINDOW, answers: {
    cmd_decide: { error: "审批单已过期（超过 10 分钟），请让 Agent 重新提请" } } });
  await request(pet, "cmd-7", "ls", "看看");
  await pet.page.click("#approval-allow");
  assert.deepEqual(await toastOf(pet), { text: "审批失败：审批单已过期（超过 10 分钟），请让 Agent 重新提请", error: true });
  assert.ok(await pet.visible("#approval"));
  assert.deepEqual(await buttonsDisabled(pet), [false, false]);
  await pet.page.click("#approval-deny");
  assert.deepEqual((await pet.calls("cmd_decide")).map((c) => c.args),
    [{ id: "cmd-7", approved: true }, { id: "cmd-7", approved: false }]);
});

test("buttons wait while a decision is in flight and after a newer request replaced the shown one", async (t) => {
  const pet = await open(t, { viewport: WINDOW, answers: { cmd_decide: { hold: true } } });
  await request(pet, "cmd-1", "sleep 5", "等等");
  await pet.page.click("#approval-allow");
  assert.deepEqual(await buttonsDisabled(pet), [true, true], "in flight");
  await pet.eval(() => document.getElementById("approval-allow").click());
  assert.equal((await pet.calls("cmd_decide")).length, 1, "a second click sends nothing");

  // A newer request arrives while the first still runs: it replaces the dialog's text
  // and stays asked when the first one's answer comes.
  await request(pet, "cmd-2", "rm notes.txt", "清理");
  await pet.fake("settle", "cmd_decide", { value: decided({ id: "cmd-1" }) });
  await pet.until(() => document.getElementById("toast").hidden === false, null, "the first decision's toast");
  assert.ok(await pet.visible("#approval"));
  assert.equal(await pet.eval(() => document.getElementById("approval-command").textContent), "rm notes.txt");
  assert.deepEqual(await buttonsDisabled(pet), [true, true], "briefly after the replacement");
  await pet.run(800);
  assert.deepEqual(await buttonsDisabled(pet), [false, false]);

  // Replaced while idle: the same short pause.
  await request(pet, "cmd-3", "ls", "看看");
  assert.deepEqual(await buttonsDisabled(pet), [true, true]);
  await pet.eval(() => document.getElementById("approval-deny").click());
  await pet.run(800);
  await pet.fake("answer", "cmd_decide", decided({ id: "cmd-3", approved: false, executed: false, exit_code: null }));
  await pet.page.click("#approval-deny");
  assert.deepEqual((await pet.calls("cmd_decide")).map((c) => c.args),
    [{ id: "cmd-1", approved: true }, { id: "cmd-3", approved: false }]);
  assert.equal(await pet.visible("#approval"), false);
});

const PET_WINDOW = { width: 216, height: 216 };
const boxOf = (pet, selector) => pet.eval((s) => {
  const el = document.querySelector(s);
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0 ? { left: r.left, top: r.top, right: r.right, bottom: r.bottom } : null;
}, selector);
const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

// Each case raises a toast in a window laid out as the user has it; the toast shows and
// leaves each named box uncovered. `place` checks its own position where it has room.
const TOAST_CASES = [
  {
    name: "chat open, typing, a result strip up",
    window: WINDOW, chat: true, typing: "我正在打字",
    raise: async (pet) => {
      await request(pet, "cmd-1", "echo hello", "看看");
      await pet.page.click("#approval-allow");
      await pet.emit("cmd-decided", decided({ stdout: "hello\n" }));
    },
    text: "命令已执行，退出码 0", clear: ["#chat-input", "#send-btn", "#result-title", "#result-strip"],
  },
  {
    name: "chat open, typing, a command refused",
    window: WINDOW, chat: true, typing: "我正在打字",
    raise: async (pet) => {
      await pet.fake("answer", "cmd_decide", decided({ approved: false, executed: false, exit_code: null }));
      await request(pet, "cmd-1", "rm notes.txt", "清理");
      await pet.page.click("#approval-deny");
    },
    text: "已拒绝，没有执行", clear: ["#chat-input", "#send-btn", "#image-btn", "#memory-btn"],
  },
  {
    name: "chat open, a strip from another window's decision shown after the toast",
    window: WINDOW, chat: true,
    raise: async (pet) => {
      await pet.fake("answer", "cmd_decide", decided({ approved: false, executed: false, exit_code: null }));
      await request(pet, "cmd-1", "rm notes.txt", "清理");
      await pet.page.click("#approval-deny");
      await pet.emit("cmd-decided", decided({ id: "cmd-9", stdout: "a\nb\nc\nd\n" }));
    },
    text: "已拒绝，没有执行", clear: ["#chat-input", "#result-title", "#result-strip"],
  },
  {
    name: "chat open with the memory panel",
    window: WINDOW, chat: true,
    raise: async (pet) => {
      await pet.page.click("#memory-btn");
      await pet.fake("answer", "cmd_decide", decided({ approved: false, executed: false, exit_code: null }));
      await request(pet, "cmd-1", "rm notes.txt", "清理");
      await pet.page.click("#approval-deny");
    },
    text: "已拒绝，没有执行", clear: ["#chat-input", "#memory-clear-all", "#history-clear"],
  },
  {
    name: "chat closed, a result strip up",
    window: PET_WINDOW,
    raise: async (pet) => {
      await request(pet, "cmd-1", "echo hello", "看看");
      await pet.page.click("#approval-allow");
    },
    text: "命令已执行，退出码 0", clear: ["#result-title", "#result-strip"],
  },
  {
    name: "chat closed, a refused decision with the dialog still up",
    window: PET_WINDOW,
    raise: async (pet) => {
      await pet.fake("reject", "cmd_decide", "审批单不存在");
      await request(pet, "cmd-1", "ls", "看看");
      await pet.page.click("#approval-allow");
    },
    text: "审批失败：审批单不存在", clear: ["#approval-allow", "#approval-deny"],
  },
  {
    name: "chat closed, nothing else shown: 22 px above the bottom edge, centred",
    window: PET_WINDOW,
    raise: async (pet) => {
      await pet.fake("answer", "cmd_decide", decided({ approved: false, executed: false, exit_code: null }));
      await request(pet, "cmd-1", "rm notes.txt", "清理");
      await pet.page.click("#approval-deny");
    },
    text: "已拒绝，没有执行", clear: [], place: { bottom: PET_WINDOW.height - 22, centre: PET_WINDOW.width / 2 },
  },
];

test("a toast covers neither the result strip nor the chat input nor an open panel's controls", async (t) => {
  for (const c of TOAST_CASES) {
    const pet = await open(t, { viewport: c.window, answers: { cmd_decide: { value: decided() } } });
    if (c.chat) await pet.emit("open-chat", null);
    if (c.typing) await pet.page.fill("#chat-input", c.typing);
    await c.raise(pet);
    // A strip shown after the toast moves it in the next rendering update.
    await pet.afterRendering();
    assert.equal((await toastOf(pet) || {}).text, c.text, c.name);
    const toast = await boxOf(pet, "#toast");
    for (const selector of c.clear) {
      const box = await boxOf(pet, selector);
      assert.ok(box, c.name + ": " + selector + " is shown");
      assert.ok(!overlaps(toast, box), c.name + ": the toast " + JSON.stringify(toast) + " covers " + selector + " " +
        JSON.stringify(box));
    }
    assert.ok(toast.top >= 0 && toast.bottom <= c.window.height, c.name + ": inside the window");
    if (c.place) {
      assert.ok(Math.abs(toast.bottom - c.place.bottom) < 1, c.name + ": bottom at " + toast.bottom);
      assert.ok(Math.abs((toast.left + toast.right) / 2 - c.place.centre) < 1, c.name + ": centred");
    }
    // It counts as a clickable region where it is now.
    if (!c.chat) {
      const regions = (await pet.calls("set_click_regions")).at(-1).args.regions;
      assert.ok(regions.some((r) => r.x === Math.floor(toast.left) && r.y === Math.floor(toast.top)),
        c.name + ": the toast's region " + JSON.stringify(regions));
    }
  }
});
