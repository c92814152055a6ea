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
