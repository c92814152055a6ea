// Touching the whale: taps, double taps, drags, the menu, the memory line, the busy
// signal, and the click regions the page reports (sent on change only, retried).
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { setup, FIXED_TIME } = require("./harness.js");

const open = setup(test);
const DAY = 24 * 3600 * 1000;
const WITH_DRAG = { "plugin:window|start_dragging": { value: null }, set_dnd: { value: null } };

// A point on the whale's body, in page coordinates.
async function onWhale(pet) {
  const box = await pet.page.locator("#whale-wrap").boundingBox();
  return { x: box.x + box.width * 0.5, y: box.y + box.height * 0.6 };
}
async function tap(pet) {
  const p = await onWhale(pet);
  await pet.page.mouse.move(p.x, p.y);
  await pet.page.mouse.down();
  await pet.page.mouse.up();
}
const regionCalls = async (pet) => (await pet.calls("set_click_regions")).map((c) => c.args.regions);
const count = async (pet, name) => (await pet.calls(name)).length;

test("one tap says a line and toggles the chat after 500 ms; a second within 500 ms opens the settings", async (t) => {
  const pet = await open(t, { answers: WITH_DRAG });
  await tap(pet);
  assert.ok(await pet.eval(() => document.getElementById("whale").style.scale === "0.86"), "the tap squishes");
  await pet.run(499);
  assert.equal(await count(pet, "open_chat"), 0, "nothing before the double-tap window has passed");
  await pet.run(1);
  assert.equal(await count(pet, "open_chat"), 1);
  assert.ok(await pet.hasClass("#root", "chat-open"));
  assert.equal(await pet.text("#speech-text"), "主人，今天想聊点什么？");
  const logs = await pet.logs("log_frontend");
  assert.deepEqual(logs.slice(0, 2), ["MOUSEUP mouseup queued single-click timer",
    "CLICK single click -> bubble first + toggle chat, chatOpen=false"]);

  // 501 ms apart: two single taps; the second closes the chat.
  await pet.run(1);
  await tap(pet);
  await pet.run(500);
  assert.equal(await count(pet, "close_chat"), 1);
  assert.equal(await pet.hasClass("#root", "chat-open"), false);

  // Exactly 500 ms apart: a double tap, and the chat stays as it is.
  await pet.run(1000);
  await tap(pet);
  // The clock moves without running the queued single tap: the second release lands
  // exactly 500 ms after the first.
  await pet.clock.setSystemTime((await pet.eval(() => Date.now())) + 500);
  await tap(pet);
  await pet.run(2000);
  assert.equal(await count(pet, "open_settings"), 1);
  assert.equal(await count(pet, "open_chat"), 1, "no toggle after a double tap");

  // A failing settings window shows its error.
  await pet.fake("reject", "open_settings", "设置窗口坏了");
  await tap(pet);
  await pet.run(100);
  await tap(pet);
  assert.equal(await pet.text("#toast"), "打开设置失败：设置窗口坏了");
});

test("a move over 5 px starts the native drag; the release after it is no tap", async (t) => {
  const pet = await open(t, { answers: WITH_DRAG });
  const p = await onWhale(pet);
  await pet.page.mouse.move(p.x, p.y);
  await pet.page.mouse.down();
  assert.ok(await pet.hasClass("#root", "face-closed"), "petting closes the eyes");
  await pet.page.mouse.move(p.x + 5, p.y - 5);
  assert.equal(await count(pet, "plugin:window|start_dragging"), 0, "exactly 5 px is still a tap");
  await pet.page.mouse.up();
  await pet.run(500);
  assert.equal(await count(pet, "open_chat"), 1);
  await pet.emit("close-chat", null);

  await pet.run(3000);
  const q = await onWhale(pet);
  await pet.page.mouse.move(q.x, q.y);
  await pet.page.mouse.down();
  await pet.page.mouse.move(q.x + 6, q.y);
  assert.equal(await count(pet, "plugin:window|start_dragging"), 1);
  assert.equal(await pet.hasClass("#root", "face-closed"), false, "dragging ends the petting face at once");
  await pet.page.mouse.up();
  await pet.run(1000);
  assert.equal(await count(pet, "open_chat"), 1, "no toggle after a drag");
  assert.equal((await pet.logs("log_frontend")).filter((l) => l.startsWith("MOUSEUP")).length, 1);

  // A failing drag is only written to the console.
  await pet.fake("reject", "plugin:window|start_dragging", "no pointer");
  await pet.page.mouse.down();
  await pet.page.mouse.move(q.x + 20, q.y);
  await pet.page.mouse.up();
  await pet.run(10);
  assert.equal(await pet.visible("#toast"), false);
  assert.ok(pet.console.some((m) => m.type === "error" && m.text.includes("no pointer")));
  pet.console.length = 0;
});

test("a press keeps the whole window clickable; the recovery timer and releases report the pet again", async (t) => {
  const pet = await open(t, { answers: WITH_DRAG });
  await pet.run(10);
  const [atLoad] = await regionCalls(pet);
  // Window 216, container 200 x 200 at (8, 8): the whale region, then the gear.
  assert.deepEqual(atLoad, [{ x: 22, y: 3, w: 191, h: 181 }, { x: 193, y: 193, w: 20, h: 20 }]);

  const p = await onWhale(pet);
  await pet.page.mouse.move(p.x, p.y);
  await pet.page.mouse.down();
  assert.deepEqual((await regionCalls(pet)).slice(1), [[{ x: 0, y: 0, w: 216, h: 216 }]]);
  await pet.run(1000);  // a long press: the recovery timer reports the pet, the press stays
  assert.deepEqual((await regionCalls(pet)).slice(2), [atLoad]);
  await pet.page.mouse.up();
  await pet.run(500);
  assert.equal(await count(pet, "open_chat"), 1, "a long press is still a tap");
  // Chat open: the whole window.
  assert.deepEqual((await regionCalls(pet)).at(-1), [{ x: 0, y: 0, w: 216, h: 216 }]);

  // Losing the focus in the middle of a press ends it: the release is no tap.
  await pet.emit("close-chat", null);
  await pet.run(3000);
  const q = await onWhale(pet);
  await pet.page.mouse.move(q.x, q.y);
  await pet.page.mouse.down();
  await pet.eval(() => window.dispatchEvent(new Event("blur")));
  await pet.page.mouse.up();
  await pet.run(1000);
  assert.equal(await count(pet, "open_chat"), 1);
});

test("regions go out only when they change, and a failed report is tried 4 times in all", async (t) => {
  const pet = await open(t);
  await pet.run(10);
  const before = await count(pet, "set_click_regions");
  await pet.eval(() => window.dispatchEvent(new Event("blur")));
  await pet.eval(() => window.dispatchEvent(new Event("resize")));
  assert.equal(await count(pet, "set_click_regions"), before, "identical reports send nothing");

  await pet.fake("reject", "set_click_regions", "regions lock failed");
  await pet.emit("greet", { text: "你好", kind: "x" });  // the bubble: a new list
  await pet.run(3000);
  const failing = (await regionCalls(pet)).slice(before);
  assert.equal(failing.length, 4);
  assert.equal(failing[0].length, 3, "whale, bubble, gear");
  assert.ok(failing.every((r) => JSON.stringify(r) === JSON.stringify(failing[0])), "the same list each time");
  assert.deepEqual(await pet.logs("log_bootstrap"), [1, 2, 3, 4].map((n) => `CLICK_REGIONS_FAIL attempt=${n} err=regions lock failed`));

  // A newer list stops the retries of an older one.
  await pet.page.click("#speech-close");  // hides the bubble: the first list again, not taken yet
  await pet.run(100);
  await pet.emit("greet", { text: "又见面了，这句话长一点", kind: "x" });
  await pet.run(3000);
  const later = (await regionCalls(pet)).slice(before + 4);
  assert.equal(later.length, 1 + 4, "one try of the older list, four of the newer");
  assert.equal(later[0].length, 2);
  assert.ok(later.slice(1).every((r) => r.length === 3));

  // Taken after one failure: remembered, so the same report sends nothing more.
  await pet.fake("queue", "set_click_regions", [{ error: "busy" }]);
  await pet.fake("answer", "set_click_regions", null);
  await pet.eval(() => document.getElementById("speech-close").click());
  await pet.run(600);
  const n = await count(pet, "set_click_regions");
  await pet.eval(() => window.dispatchEvent(new Event("resize")));
  await pet.run(600);
  assert.equal(await count(pet, "set_click_regions"), n);
});

test("the menu opens at the pointer inside the window, closes on a click outside, and sleeps", async (t) => {
  const pet = await open(t, { answers: WITH_DRAG });
  const p = await onWhale(pet);
  await pet.page.mouse.click(p.x, p.y, { button: "right" });
  assert.ok(await pet.visible("#menu"));
  // Placed by its measured size (Chromium's fonts draw it about 171 x 124), never
  // with less room than 160 x 120.
  const box = await pet.page.locator("#menu").boundingBox();
  const room = (size, least) => Math.max(least, Math.ceil(size));
  assert.deepEqual([box.x, box.y], [216 - room(box.width, 160), 216 - room(box.height, 120)], "whole inside the window");
  assert.equal((await regionCalls(pet)).at(-1).length, 3, "whale, gear, menu");
  await pet.page.mouse.click(5, 5);
  assert.equal(await pet.visible("#menu"), false, "a click outside hides it");
  assert.equal((await regionCalls(pet)).at(-1).length, 2);

  // Whatever size the engine draws it (WebKitGTK's fonts make it 170 px wide), the
  // menu is placed by that size.
  const force = (width, height) => pet.eval(([w, h]) => {
    const menu = document.getElementById("menu");
    menu.style.boxSizing = "border-box";
    menu.style.width = w;
    menu.style.height = h;
  }, [width, height]);
  for (const [width, height, x, y] of [[170, 131, 46, 85], [150, 100, 56, 96], [200.5, 120, 15, 96]]) {
    await force(width + "px", height + "px");
    await pet.page.mouse.click(p.x, p.y, { button: "right" });
    const placed = await pet.page.locator("#menu").boundingBox();
    assert.deepEqual([placed.x, placed.y], [x, y], `a menu of ${width} x ${height}`);
    await pet.page.mouse.click(5, 5);
  }
  await force("", "");

  // The whale's upper left, where the open menu does not cover it.
  await pet.page.mouse.click(30, 40, { button: "right" });
  const atPointer = await pet.page.locator("#menu").boundingBox();
  assert.deepEqual([atPointer.x, atPointer.y], [30, 40]);
  await pet.page.mouse.click(15, 60, { button: "right" });
  assert.equal(await pet.visible("#menu"), false, "a second right click hides it");

  await pet.page.mouse.click(30, 40, { button: "right" });
  await pet.page.click("#menu-settings");
  assert.equal(await pet.visible("#menu"), false);
  assert.equal(await count(pet, "open_settings"), 1);

  await pet.emit("greet", { text: "午安", kind: "lunch" });
  await pet.page.mouse.click(30, 40, { button: "right" });
  await pet.page.click("#menu-sleep");
  assert.equal(await count(pet, "set_dnd"), 1);
  assert.equal(await pet.visible("#speech"), false);
  assert.ok(await pet.hasClass("#root", "face-sleeping"));
  assert.equal(await pet.text("#toast"), "好，我睡到明早 8 点再叫你");

  await pet.fake("reject", "set_dnd", "greeting lock failed");
  await pet.page.mouse.click(30, 40, { button: "right" });
  await pet.page.click("#menu-sleep");
  assert.equal(await pet.text("#toast"), "设置免打扰失败：greeting lock failed");
});

test("outside the shell the sleep item only says so", async (t) => {
  const pet = await open(t, { shell: false });
  await pet.menuItem("#menu-sleep");
  assert.equal(await pet.text("#toast"), "不在桌面应用内");
  assert.equal(await pet.hasClass("#root", "face-sleeping"), false);
});

test("the memory line quotes a fitting memory and rotates through the pool", async (t) => {
  const now = FIXED_TIME.getTime();
  const at = (ms) => new Date(now - ms).toISOString();
  const item = (text, kind, extra = {}) => ({ id: text, text, kind, created_at: at(DAY), ...extra });
  const cases = [
    { name: "only facts: all eligible", items: [item("爱喝茶", "fact"), item("养了猫", "fact")], lines: ["爱喝茶", "养了猫", "爱喝茶"] },
    { name: "a recent state wins", items: [item("爱喝茶", "fact"), item("有点感冒", "state", { created_at: at(6 * DAY) })], lines: ["有点感冒", "有点感冒"] },
    { name: "an old event is not recent", items: [item("爱喝茶", "fact"), item("去面试", "event", { created_at: at(8 * DAY) })], lines: ["爱喝茶", "去面试"] },
    { name: "resolved and empty never show", items: [item("", "fact"), item("好了", "state", { status: "resolved" }), item("跑步", "preference", { status: "open" })], lines: ["跑步"] },
  ];
  for (const c of cases) {
    const pet = await open(t, { answers: { get_memories: { value: c.items }, get_nickname: { value: "小鱼" } } });
    const shown = [];
    for (let i = 0; i < c.lines.length; i++) {
      await tap(pet);
      await pet.run(500);
      shown.push(await pet.text("#speech-text"));  // each tap also opens or closes the chat
      await pet.run(600);
    }
    assert.deepEqual(shown, c.lines.map((l) => "上次你说过「" + l + "」，还记得吗？"), c.name);
  }

  const empty = await open(t, { answers: { get_memories: { value: [] } } });
  await tap(empty);
  await empty.run(500);
  assert.equal(await empty.text("#speech-text"), "主人，今天想聊点什么？");
  const failing = await open(t, { answers: { get_memories: { error: "记忆锁失败: x" }, get_nickname: { value: "阿潮" } } });
  await tap(failing);
  await failing.run(500);
  assert.equal(await failing.text("#speech-text"), "阿潮，今天想聊点什么？", "the refreshed nickname");
  const logs = (await empty.logs("log_frontend")).concat(await failing.logs("log_frontend")).filter((l) => l.startsWith("MEMORY_LINE"));
  assert.deepEqual(logs, ["MEMORY_LINE get_memories ok, pool=0, fallback bubble already shown",
    "MEMORY_LINE get_memories failed: 记忆锁失败: x, fallback bubble already shown"]);
});

test("presses, keys and moves in the page tell the native side at most once per 30 s", async (t) => {
  const pet = await open(t, { answers: { note_activity: { error: "Command note_activity not found" } } });
  await pet.page.mouse.move(10, 10);
  await pet.page.keyboard.press("a");
  assert.equal(await count(pet, "note_activity"), 1);
  await pet.run(29999);
  await pet.page.mouse.move(20, 20);
  assert.equal(await count(pet, "note_activity"), 1);
  await pet.run(1);
  await pet.page.keyboard.press("b");
  assert.equal(await count(pet, "note_activity"), 2);
  assert.equal(await pet.visible("#toast"), false, "its failure is ignored");
});
