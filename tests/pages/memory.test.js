// The memory panel in the chat: the list newest first with its badges, forgetting one,
// clearing all and clearing the chat history, each behind a 3 s second click, and the
// errors of failed forgets and clears.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { setup } = require("./harness.js");

const open = setup(test);
const CHAT_WINDOW = { width: 360, height: 520 };

const memory = (id, text, kind) => ({ id, text, kind, created_at: "", updated_at: "", source: "chat" });
const TEN = Array.from({ length: 10 }, (_, i) => memory("m" + i, "小事 " + i, "fact"));

async function openPanel(t, answers) {
  const pet = await open(t, { viewport: CHAT_WINDOW, answers });
  await pet.emit("open-chat", null);
  await pet.page.click("#memory-btn");
  return pet;
}

const rows = (pet) => pet.eval(() => Array.from(document.querySelectorAll("#memory-list .memory-row")).map((r) =>
  [r.querySelector(".memory-badge").textContent, r.querySelector(".memory-text").textContent]));
const notes = async (pet) => (await pet.messages()).filter((m) => m.kind === "note").map((m) => m.text);

test("the list: newest first, a badge per kind, the empty and failed texts", async (t) => {
  const pet = await openPanel(t, { get_memories: { value: [
    memory("a", "喜欢喝拿铁", "preference"), memory("b", "周五要交报告", "event"), memory("c", "有点累", "state"),
    memory("d", "住在杭州", "unknown"),
  ] } });
  assert.deepEqual(await rows(pet), [["事实", "住在杭州"], ["状态", "有点累"], ["小事", "周五要交报告"],
    ["偏好", "喜欢喝拿铁"]]);
  assert.equal(await pet.page.locator(".memory-forget").first().getAttribute("title"), "忘记这一条");

  await pet.page.click("#memory-close");
  assert.equal(await pet.visible("#memory-panel"), false);
  await pet.fake("answer", "get_memories", []);
  await pet.page.click("#memory-btn");
  assert.equal(await pet.text("#memory-list"), "还没记住什么小事，和我多聊聊吧。");
  await pet.page.click("#memory-btn");
  await pet.fake("reject", "get_memories", "记忆锁失败");
  await pet.page.click("#memory-btn");
  assert.equal(await pet.text("#memory-list"), "记忆读不出来，稍后再试。");
  await pet.emit("close-chat", null);
  assert.equal(await pet.visible("#memory-panel"), false, "closes with the chat");
});

test("forgetting one: a second click within 3 s deletes it; a failure says so and keeps the row", async (t) => {
  const pet = await openPanel(t, { get_memories: { value: [memory("a", "喜欢猫", "fact"), memory("b", "喜欢狗", "fact")] },
    delete_memory: { value: true } });
  const forgetDog = pet.page.locator(".memory-forget").first();
  await forgetDog.click();
  assert.equal(await forgetDog.textContent(), "再点一次确认删除");
  assert.ok(await pet.hasClass(".memory-forget", "armed"));
  await pet.run(3000);
  assert.equal(await forgetDog.textContent(), "忘记");
  await forgetDog.click();
  assert.equal((await pet.calls("delete_memory")).length, 0, "a click 3 s later only arms again");

  await pet.fake("reject", "delete_memory", "记忆锁失败");
  const reads = (await pet.calls("get_memories")).length;
  await forgetDog.click();
  assert.deepEqual((await pet.calls("delete_memory")).map((c) => c.args), [{ id: "b" }]);
  assert.equal(await pet.text("#toast"), "没忘掉：记忆锁失败");
  assert.ok(await pet.hasClass("#toast", "error"));
  assert.equal((await rows(pet)).length, 2);
  assert.equal((await pet.calls("get_memories")).length, reads + 1, "the list shows what the store holds");

  await pet.fake("answer", "delete_memory", true);
  await pet.fake("answer", "get_memories", [memory("a", "喜欢猫", "fact")]);
  const statusReads = (await pet.calls("get_relay_status")).length;
  await pet.page.locator(".memory-forget").first().click();
  await pet.page.locator(".memory-forget").first().click();
  await pet.until(() => document.querySelectorAll("#memory-list .memory-row").length === 1, null, "the reloaded list");
  assert.deepEqual(await rows(pet), [["事实", "喜欢猫"]]);
  assert.ok((await pet.calls("get_relay_status")).length > statusReads, "the status line is refreshed");
});

test("clearing all memories: the count in the confirmation, the note, and a failure", async (t) => {
  const pet = await openPanel(t, { get_memories: { value: TEN } });
  await pet.page.click("#memory-clear-all");
  assert.equal(await pet.text("#memory-clear-all"), "再点一次确认清空（共 10 条）");
  await pet.run(3000);
  assert.equal(await pet.text("#memory-clear-all"), "清空全部记忆");

  await pet.fake("reject", "clear_memories", "写入失败");
  await pet.page.click("#memory-clear-all");
  await pet.page.click("#memory-clear-all");
  assert.equal(await pet.text("#toast"), "没清空记忆：写入失败");
  assert.equal((await rows(pet)).length, 10);

  await pet.fake("answer", "clear_memories", null);
  await pet.fake("answer", "get_memories", []);
  await pet.page.click("#memory-clear-all");
  await pet.page.click("#memory-clear-all");
  assert.equal((await pet.calls("clear_memories")).length, 2);
  assert.equal(await pet.text("#memory-list"), "还没记住什么小事，和我多聊聊吧。");
  assert.ok((await notes(pet)).includes("记忆已经全部清空啦。"));
});

test("clearing the chat history leaves the memories; a failure says so", async (t) => {
  const pet = await openPanel(t, {
    get_memories: { value: TEN },
    get_chat_history: { value: [{ role: "user", text: "在吗", ts: "2026-03-01 10:00:00" }] },
    clear_chat_history: { error: "聊天记录锁失败" },
  });
  await pet.page.click("#history-clear");
  assert.equal(await pet.text("#history-clear"), "再点一次确认清空");
  await pet.page.click("#history-clear");
  assert.equal(await pet.text("#toast"), "没清空聊天记录：聊天记录锁失败");
  assert.deepEqual((await pet.messages()).map((m) => m.text), ["在吗"]);

  await pet.fake("answer", "clear_chat_history", null);
  await pet.page.click("#history-clear");
  await pet.page.click("#history-clear");
  assert.deepEqual(await notes(pet), ["聊天记录已清空啦。"]);
  assert.equal((await pet.calls("clear_memories")).length, 0);
  assert.equal((await rows(pet)).length, 10);
  assert.equal(await pet.text("#status-line"), "本地 mock 中继 · 已记 2 件小事");
});
