// The whale inside the shell: bridge use at load, moods from activity, effects, the
// speech bubble and greetings, the ocean sound, the toast, the two-step buttons and
// the published interface.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { setup } = require("./harness.js");

const open = setup(test);

const activity = (idle, typing = false) => ({
  value: { idle_seconds: idle, mouse_idle_seconds: idle, keys_per_minute: 0, typing_now: typing },
});
const fxKinds = (pet) => pet.eval(() => Array.from(document.getElementById("fx").children).map((c) => c.className));

test("at load it reads what it needs and subscribes once to each event", async (t) => {
  const pet = await open(t);
  const names = await pet.callNames();
  for (const name of ["get_chat_history", "get_nickname", "get_settings", "get_activity_status"]) {
    assert.ok(names.includes(name), name + " at load");
  }
  const listens = await pet.eval(() => window.__fake.listens.slice().sort());
  assert.deepEqual(listens, ["auth-changed", "close-chat", "cmd-approval-requested", "cmd-decided", "greet",
    "memory-learned", "nickname-confirm-request", "open-chat", "open-chat-request", "sync-status"]);
  assert.deepEqual(await pet.rootClasses(), [], "normal face, no typing, no leap");
  assert.equal(await pet.visible("#speech"), false);
  assert.equal(await pet.text("#speech-text"), "你好呀，我是潮粒～");

  await pet.run(5000);
  assert.equal((await pet.calls("get_activity_status")).length, 2, "activity is polled every 5 s");
});

test("the eyes and mouths run between their points, each arc bending its way", async (t) => {
  const pet = await open(t);
  const drawn = await pet.eval(() => ["eye-closed", "eye-happy", "mouth-smile", "mouth-flat"].map((name) => {
    const path = document.querySelector("#whale ." + name);
    const length = path.getTotalLength();
    const at = (l) => { const p = path.getPointAtLength(l); return [Math.round(p.x * 10) / 10, Math.round(p.y * 10) / 10]; };
    const [start, middle, end] = [at(0), at(length / 2), at(length)];
    return [name, start, end, Math.sign(middle[1] - start[1])];
  }));
  // name, start, end, bend (1 downwards, -1 upwards, 0 straight)
  assert.deepEqual(drawn, [
    ["eye-closed", [105, 82], [119, 82], 1],
    ["eye-happy", [105, 82], [119, 82], -1],
    ["mouth-smile", [96, 104], [112, 104], 1],
    ["mouth-flat", [97, 106], [111, 106], 0],
  ]);
});

test("faces and effects follow the activity figures", async (t) => {
  const pet = await open(t, { answers: { get_activity_status: activity(0) } });
  const cases = [
    // idle, typing, face class, effect spawned at this poll
    [299, false, null, "fx-bubble"],
    [300, false, "face-sleeping", "fx-z"],
    [60, false, null, "fx-bubble"],
    [59, false, null, null],
    [null, true, null, null],
    [4000, true, "face-sleeping", "fx-z"],
  ];
  // Each round looks 200 ms after a poll: an effect comes onto the page at the motion
  // timer's next step.
  await pet.run(200);
  for (const [idle, typing, faceClass, effect] of cases) {
    await pet.fake("answer", "get_activity_status", activity(idle, typing).value);
    await pet.run(2300); // clear out earlier effects (bubbles live 1.5 s, Z's 2.3 s)
    assert.deepEqual(await fxKinds(pet), []);
    await pet.run(2700); // the next poll
    const classes = await pet.rootClasses();
    const label = `idle ${idle} typing ${typing}`;
    assert.equal(classes.filter((c) => c.startsWith("face-"))[0] || null, faceClass, label);
    assert.equal(classes.includes("typing"), typing, label);
    assert.deepEqual(await fxKinds(pet), effect ? [effect] : [], label);
  }

  // A failing poll (a command the native side does not know) changes nothing.
  await pet.fake("reject", "get_activity_status", "unknown command get_activity_status");
  await pet.run(5000);
  assert.deepEqual(await pet.rootClasses(), ["face-sleeping", "typing"]);

  // Any key or press in the page does not undo a sleep that comes from idleness.
  await pet.page.keyboard.press("Shift");
  assert.ok(await pet.hasClass("#root", "face-sleeping"));
});

test("the effects layer never holds more than nine children and every effect removes itself", async (t) => {
  const pet = await open(t, { answers: { get_activity_status: activity(120) } });
  const box = await pet.page.locator("#whale-wrap").boundingBox();
  // Pointer-following bubbles: at most one per 250 ms.
  for (let i = 0; i < 4; i++) {
    await pet.page.mouse.move(box.x + 60 + i, box.y + 90);
    await pet.run(100);
  }
  assert.equal((await fxKinds(pet)).length, 1 + 2, "the load poll's bubble and two pointer bubbles");

  for (let i = 0; i < 20; i++) {
    await pet.page.mouse.move(box.x + 40 + (i % 2) * 30, box.y + 80);
    await pet.run(260);
    assert.ok((await fxKinds(pet)).length <= 9);
  }
  await pet.run(1600);
  assert.deepEqual(await fxKinds(pet), []);
});

test("effects from while the page was hidden are gone when it shows again", async (t) => {
  const pet = await open(t, { answers: { get_activity_status: activity(120) } });
  await pet.run(2000);
  assert.deepEqual(await fxKinds(pet), [], "the load poll's bubble has come and gone");
  const setHidden = (hidden) => pet.eval((value) => {
    Object.defineProperty(document, "hidden", { configurable: true, get: () => value });
    document.dispatchEvent(new Event("visibilitychange"));
  }, hidden);
  await setHidden(true);
  await pet.run(21000);  // four polls ask for a bubble each, the last one 3 s before the end
  assert.ok((await pet.calls("get_activity_status")).length >= 5, "the polls went on");
  await setHidden(false);
  await pet.run(500);
  assert.deepEqual(await fxKinds(pet), [], "nothing from the hidden time shows");
  await pet.run(2000);  // the next poll's bubble shows as usual
  assert.deepEqual(await fxKinds(pet), ["fx-bubble"]);
});

test("greetings go to the bubble, or to the chat while the chat is open", async (t) => {
  const pet = await open(t);
  await pet.emit("greet", { text: "早上好呀，今天也要元气满满！", kind: "first_hello" });
  assert.ok(await pet.visible("#speech"));
  assert.equal(await pet.text("#speech-text"), "早上好呀，今天也要元气满满！");
  await pet.run(7999);
  assert.ok(await pet.visible("#speech"), "still there just before 8 s");
  await pet.run(1);
  assert.equal(await pet.visible("#speech"), false, "gone after 8 s");

  await pet.emit("greet", {});
  assert.equal(await pet.text("#speech-text"), "你好呀，我是潮粒～", "fallback text");

  await pet.emit("open-chat", null);
  await pet.emit("greet", { text: "该吃午饭啦", kind: "lunch" });
  const msgs = await pet.messages();
  assert.deepEqual(msgs[msgs.length - 1], { kind: "whale", typing: false, text: "该吃午饭啦", image: null });

  assert.deepEqual(await pet.logs("log_frontend"), [
    "GREET kind=first_hello, chatOpen flag=false, DOM chat-open=false, action=bubble",
    "GREET kind=?, chatOpen flag=false, DOM chat-open=false, action=bubble",
    "GREET kind=lunch, chatOpen flag=true, DOM chat-open=true, action=chat",
  ]);

  // While the chat is open the bubble stays; closing restarts the 8 s.
  await pet.emit("nickname-confirm-request", { name: "小鱼" });
  await pet.emit("close-chat", null);
  await pet.emit("nickname-confirm-request", { name: "阿潮" });
  assert.equal(await pet.text("#speech-text"), "以后就叫你 阿潮，好吗？");
  await pet.emit("open-chat", null);
  await pet.run(20000);
  assert.ok(await pet.visible("#speech"), "no auto-hide while the chat is open");
  await pet.emit("close-chat", null);
  await pet.run(8000);
  assert.equal(await pet.visible("#speech"), false, "auto-hide restarts when the chat closes");
});

test("texts from the native side go into the page as text, never as HTML", async (t) => {
  const pet = await open(t);
  const hostile = '<img src=x onerror="window.__pwned=1"><b>粗体</b>';
  await pet.emit("greet", { text: hostile, kind: "x" });
  assert.equal(await pet.text("#speech-text"), hostile);
  await pet.emit("open-chat", null);
  await pet.emit("greet", { text: hostile, kind: "x" });
  await pet.emit("nickname-confirm-request", { name: hostile });
  assert.equal(await pet.eval(() => document.querySelectorAll("#root img:not(#image-preview-img), #root b").length), 0);
  assert.equal(await pet.eval(() => window.__pwned), undefined);
  const msgs = await pet.messages();
  assert.equal(msgs[msgs.length - 2].text, hostile);
  assert.equal(msgs[msgs.length - 1].text, "以后就叫你 " + hostile + "，好吗？");
});

test("the bubble's dismiss button hides it and backs greetings off; failures are ignored", async (t) => {
  const pet = await open(t, { answers: { dismiss_greeting: { error: "greeting lock failed" } } });
  await pet.emit("greet", { text: "下午茶时间到", kind: "afternoon" });
  await pet.page.click("#speech-close");
  assert.equal(await pet.visible("#speech"), false);
  assert.equal((await pet.calls("dismiss_greeting")).length, 1);
  assert.equal(await pet.visible("#toast"), false, "its failure shows nothing");
});

test("the leap timer leaps sometimes, never while the chat is open or the pet sleeps", async (t) => {
  const pet = await open(t, {
    before: (page) => page.addInitScript(() => {
      window.__random = 0.1;
      Math.random = () => window.__random;
    }),
  });
  await pet.run(25000);
  assert.ok(await pet.hasClass("#root", "leap"), "leaps when the draw is under 0.4");
  await pet.run(1199);
  assert.ok(await pet.hasClass("#root", "leap"));
  await pet.run(1);
  assert.equal(await pet.hasClass("#root", "leap"), false, "over after 1.2 s");

  await pet.eval(() => { window.__random = 0.4; });
  await pet.run(25000);
  assert.equal(await pet.hasClass("#root", "leap"), false, "no leap at 0.4");

  await pet.eval(() => { window.__random = 0; });
  await pet.emit("open-chat", null);
  await pet.run(25000);
  assert.equal(await pet.hasClass("#root", "leap"), false, "no leap with the chat open");
  await pet.emit("close-chat", null);
  await pet.fake("answer", "get_activity_status", activity(301).value);
  await pet.run(25000);
  assert.equal(await pet.hasClass("#root", "leap"), false, "no leap while sleeping");
});

test("the ocean sound starts only on a click, keeps its graph and saves each choice", async (t) => {
  const pet = await open(t, {
    answers: { get_settings: { value: { ocean_sound: true } } },
    before: (page) => page.addInitScript(() => {
      window.__audioContexts = 0;
      const Real = window.AudioContext;
      window.AudioContext = class extends Real {
        constructor(...a) { super(...a); window.__audioContexts++; }
      };
    }),
  });
  assert.equal(await pet.text("#menu-ocean"), "海浪声：开（点一下出声）");
  assert.equal(await pet.eval(() => window.__audioContexts), 0, "silent at load");

  await pet.menuItem("#menu-ocean");
  assert.equal(await pet.text("#menu-ocean"), "海浪声：开");
  await pet.menuItem("#menu-ocean");
  assert.equal(await pet.text("#menu-ocean"), "海浪声：关");
  await pet.menuItem("#menu-ocean");
  assert.equal(await pet.text("#menu-ocean"), "海浪声：开");
  assert.equal(await pet.eval(() => window.__audioContexts), 1, "one graph for every switch-on");
  assert.deepEqual((await pet.calls("set_ocean_sound")).map((c) => c.args.enabled), [true, false, true]);
  assert.equal(await pet.visible("#toast"), false);
});

test("a sound that does not start is not saved as on", async (t) => {
  const pet = await open(t, {
    before: (page) => page.addInitScript(() => {
      const Real = window.AudioContext;
      window.AudioContext = class extends Real {
        get state() { return "suspended"; }
        resume() { return Promise.reject(new Error("no audio output")); }
      };
    }),
  });
  await pet.menuItem("#menu-ocean");
  await pet.until(() => document.getElementById("menu-ocean").textContent === "海浪声：关", null,
    "the switch to fall back to off");
  assert.equal(await pet.text("#toast"), "海浪声打不开：no audio output");
  assert.deepEqual((await pet.calls("set_ocean_sound")).map((c) => c.args.enabled), []);
});

test("without audio support the sound stays off with a notice", async (t) => {
  const pet = await open(t, {
    before: (page) => page.addInitScript(() => { delete window.AudioContext; delete window.webkitAudioContext; }),
  });
  await pet.menuItem("#menu-ocean");
  assert.equal(await pet.text("#menu-ocean"), "海浪声：关");
  assert.equal(await pet.text("#toast"), "这台电脑播不了海浪声");
  assert.ok(await pet.hasClass("#toast", "error"));
});

test("failing log commands change nothing on the page", async (t) => {
  const pet = await open(t, {
    answers: { log_frontend: { error: "no state yet" }, log_bootstrap: { error: "disk full" },
      get_chat_history: { error: "state not ready" } },
  });
  await pet.emit("greet", { text: "嗨", kind: "hello" });
  assert.equal(await pet.text("#speech-text"), "嗨");
  assert.equal(await pet.visible("#toast"), false);
  assert.ok((await pet.logs("log_bootstrap")).length >= 1, "the history failure was logged");
});

test("published interface: each function calls its command", async (t) => {
  const pet = await open(t, {
    answers: {
      file_list_dir: { value: [] }, file_read: { value: "内容" }, file_write: { value: 6 },
      file_create: { value: "new.txt" }, get_workspace_root: { value: "/home/u/潮粒工作区" },
      set_workspace_root: { value: "/tmp/w" }, cmd_request: { value: { id: "cmd-1" } }, cmd_list_pending: { value: [] },
    },
  });
  const cases = [
    ["listDir", [], "file_list_dir", { relPath: "" }],
    ["listDir", ["docs"], "file_list_dir", { relPath: "docs" }],
    ["readFile", ["a.txt"], "file_read", { relPath: "a.txt" }],
    ["writeFile", ["a.txt", "你好"], "file_write", { relPath: "a.txt", content: "你好" }],
    ["createFile", ["new.txt"], "file_create", { relPath: "new.txt" }],
    ["getWorkspaceRoot", [], "get_workspace_root", {}],
    ["setWorkspaceRoot", ["/tmp/w"], "set_workspace_root", { path: "/tmp/w" }],
    ["requestCommand", ["ls"], "cmd_request", { command: "ls", purpose: "" }],
    ["requestCommand", ["ls", "看看"], "cmd_request", { command: "ls", purpose: "看看" }],
    ["listPending", [], "cmd_list_pending", {}],
  ];
  for (const [fn, args, command, expected] of cases) {
    await pet.eval(() => { window.__fake.calls.length = 0; });
    await pet.eval(([f, a]) => window.tidemote[f](...a), [fn, args]);
    const calls = await pet.calls(command);
    assert.equal(calls.length, 1, fn);
    assert.deepEqual(calls[0].args || {}, expected, fn);
  }

  assert.equal(await pet.eval(() => window.tidemote.writeFile("笔记/今天.txt", "你好")), 6);
  assert.equal(await pet.text("#toast"), "已写入 笔记/今天.txt（6 字节）");
  await pet.eval(() => window.tidemote.createFile("new.txt"));
  assert.equal(await pet.text("#toast"), "已新建 new.txt");
  await pet.run(2999);
  assert.ok(await pet.visible("#toast"), "a newer toast restarts the 3 s");
  await pet.run(1);
  assert.equal(await pet.visible("#toast"), false);

  await pet.fake("reject", "file_read", "路径解析失败：不能用绝对路径");
  const err = await pet.eval(() => window.tidemote.readFile("/etc/passwd").catch((e) => String(e)));
  assert.equal(err, "路径解析失败：不能用绝对路径", "rejections pass through unchanged");
});

test("a dangerous button asks for a second click within its time", async (t) => {
  const pet = await open(t, {
    answers: { get_chat_history: { value: [{ role: "user", text: "早", ts: "2026-03-02 01:00:00" }] },
      clear_chat_history: { value: null } },
  });
  await pet.emit("open-chat", null);
  await pet.page.setViewportSize({ width: 360, height: 520 });
  await pet.page.click("#memory-btn");
  const button = "#history-clear";

  await pet.page.click(button);
  assert.equal(await pet.text(button), "再点一次确认清空");
  assert.ok(await pet.hasClass(button, "armed"));
  await pet.run(3000);
  assert.equal(await pet.text(button), "清空记录", "disarmed after 3 s");
  assert.equal(await pet.hasClass(button, "armed"), false);

  await pet.page.click(button);
  await pet.run(3000);
  await pet.page.click(button);
  assert.equal((await pet.calls("clear_chat_history")).length, 0, "a click 3 s later only arms again");
  assert.equal(await pet.text(button), "再点一次确认清空");

  await pet.run(2999);
  await pet.page.click(button);
  assert.equal((await pet.calls("clear_chat_history")).length, 1);
  assert.equal(await pet.text(button), "清空记录");
  assert.deepEqual(await pet.messages(), [{ kind: "note", typing: false, text: "聊天记录已清空啦。", image: null }]);
});

test("the page runs under the shell's policy, and a breach of it would be caught", async (t) => {
  const pet = await open(t);
  const response = await pet.page.request.get(new URL("/index.html", pet.page.url()).href);
  const policy = response.headers()["content-security-policy"];
  const nonce = /'nonce-([^']+)'/.exec(policy)[1];
  assert.match(policy, /script-src 'self' 'unsafe-inline'( 'sha256-[A-Za-z0-9+/=]+'){2}/);
  assert.match(await response.text(), new RegExp(`<style nonce="${nonce.replace(/[+/=]/g, "\\$&")}">`));
  assert.equal(await pet.eval(() => document.querySelector("style").nonce !== ""), true);
  assert.ok(await pet.eval(() => getComputedStyle(document.body).overflow === "hidden"), "the nonced sheet applies");

  // A style attribute written as HTML is refused and reported: the checks that every
  // test makes at its end would see it.
  await pet.eval(() => {
    const probe = document.createElement("div");
    // eslint-disable-next-line no-restricted-properties -- the breach under test
    probe.innerHTML = '<span style="color: red">x</span>';
    document.body.appendChild(probe);
  });
  await pet.until(() => window.__fake.violations.length > 0, null, "the violation report");
  assert.match((await pet.eval(() => window.__fake.violations))[0], /^style-src/);
  assert.ok(pet.console.some((m) => /Content Security Policy/.test(m.text)));
  await pet.eval(() => { window.__fake.violations.length = 0; });
  pet.console.length = 0;
});
