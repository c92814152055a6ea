// The chat panel: opening and closing through the native side, the history with its
// retries, the intro, sending with streamed pieces, the reply's extras, "/run " lines
// and images.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { setup } = require("./harness.js");

const open = setup(test);
const CHAT_WINDOW = { width: 360, height: 520 };

const limits = (daily_limit, remaining) => ({ daily_limit, daily_used: daily_limit - remaining, remaining, reset_at: "" });
const result = (extra) => Object.assign({
  reply: "", learned: 0, memory_used: [], usage: { prompt_tokens: 0, completion_tokens: 0, total_tokens: 0 },
  limits: limits(0, 0),
}, extra);

async function openChat(t, options = {}) {
  const pet = await open(t, Object.assign({ viewport: CHAT_WINDOW }, options));
  await pet.emit("open-chat", null);
  return pet;
}

async function type(pet, text) {
  await pet.page.fill("#chat-input", text);
  await pet.page.press("#chat-input", "Enter");
}

test("the panel opens and closes only through the native side", async (t) => {
  const pet = await open(t, { follow: {} });
  await pet.menuItem("#menu-chat");
  assert.equal((await pet.calls("open_chat")).length, 1);
  assert.equal(await pet.hasClass("#root", "chat-open"), false, "waits for the open-chat event");
  await pet.emit("open-chat", null);
  assert.ok(await pet.hasClass("#root", "chat-open"));
  assert.ok(await pet.visible("#chat"));
  assert.equal(await pet.visible("#gear"), false, "the gear hides while chatting");
  assert.equal(await pet.eval(() => document.activeElement.id), "chat-input");

  await pet.page.click("#chat-close");
  assert.equal((await pet.calls("close_chat")).length, 1);
  assert.ok(await pet.hasClass("#root", "chat-open"), "waits for the close-chat event");
  await pet.page.press("#chat-input", "Escape");
  assert.equal((await pet.calls("close_chat")).length, 2, "Escape in the input closes too");
  await pet.emit("close-chat", null);
  assert.equal(await pet.hasClass("#root", "chat-open"), false);

  await pet.emit("open-chat-request", null);
  assert.equal((await pet.calls("open_chat")).length, 2, "the tray's request goes through open_chat");

  await pet.fake("reject", "open_chat", "窗口不见了");
  await pet.menuItem("#menu-chat");
  assert.equal(await pet.text("#toast"), "打开聊天失败：窗口不见了");
  await pet.emit("open-chat", null);
  await pet.fake("reject", "close_chat", "窗口锁失败");
  await pet.page.click("#chat-close");
  assert.equal(await pet.text("#toast"), "关闭聊天失败：窗口锁失败");
  assert.ok(await pet.hasClass("#toast", "error"));
});

test("history: stored turns render once; the intro shows only for an empty history", async (t) => {
  const pet = await openChat(t, {
    answers: { get_chat_history: { value: [
      { role: "user", text: "今天好累\n想休息", ts: "2026-03-01 10:00:00" },
      { role: "system", text: "不显示", ts: "2026-03-01 10:00:01" },
      { role: "assistant", text: "抱抱你～", ts: "2026-03-01 10:00:02" },
    ] } },
  });
  await pet.emit("close-chat", null);
  await pet.emit("open-chat", null);
  assert.deepEqual((await pet.messages()).map((m) => [m.kind, m.text]), [
    ["user", "今天好累\n想休息"], ["whale", "抱抱你～"],
  ]);
  assert.equal((await pet.calls("get_chat_history")).length, 1, "a loaded, non-empty history is not read again");
  assert.equal((await pet.calls("get_intro")).length, 0);
  assert.equal(await pet.text("#status-line"), "本地 mock 中继 · 已记 2 件小事");
});

test("the panel keeps the latest 200 messages, as many as the stored history", async (t) => {
  const stored = Array.from({ length: 199 }, (_, i) => ({ role: i % 2 ? "assistant" : "user", text: "第" + i + "句", ts: "" }));
  const pet = await openChat(t, { answers: { get_chat_history: { value: stored }, send_chat: { hold: true } } });
  assert.equal((await pet.messages()).length, 199);
  await type(pet, "再说一句");
  const msgs = await pet.messages();
  assert.equal(msgs.length, 200, "the oldest message makes room for the new turn");
  assert.deepEqual([msgs[0].text, msgs[197].text, msgs[198].text], ["第1句", "第198句", "再说一句"]);
  assert.ok(msgs[199].typing, "the reply's placeholder stays last");
});

test("intro: once per page, not while the history is still loading, fallback on failure", async (t) => {
  const pet = await open(t, { viewport: CHAT_WINDOW, answers: { get_chat_history: { hold: true },
    get_intro: { error: "设置锁失败" } } });
  await pet.emit("open-chat", null);
  assert.deepEqual(await pet.messages(), [], "no intro while the history loads");
  await pet.fake("settle", "get_chat_history", { value: [] });
  await pet.fake("settle", "get_chat_history", { value: [] });
  await pet.emit("close-chat", null);
  await pet.fake("answer", "get_chat_history", []);
  await pet.emit("open-chat", null);
  assert.deepEqual(await pet.messages(), [{ kind: "whale", typing: false, text: "你好呀主人，我是潮粒。", image: null }]);
  await pet.emit("close-chat", null);
  await pet.emit("open-chat", null);
  assert.equal((await pet.messages()).length, 1, "only once per page load");
});

test("history failures retry three times, log each try and leave a clickable retry line", async (t) => {
  const pet = await open(t, { viewport: CHAT_WINDOW, answers: { get_chat_history: { error: "状态还没准备好" } } });
  const tries = async () => (await pet.calls("get_chat_history")).map((c) => c.at - Date.parse("2026-03-02T02:00:00Z"));
  await pet.run(10000);
  assert.deepEqual(await tries(), [0, 500, 1500, 3500], "four tries, 500, 1000 and 2000 ms apart");
  assert.deepEqual(await pet.logs("log_bootstrap"), [1, 2, 3, 4].map((n) =>
    `CHAT_HISTORY_LOAD get_chat_history failed (attempt ${n}): 状态还没准备好`));
  assert.deepEqual(await pet.logs("log_frontend"), [1, 2, 3, 4].map(() =>
    "CHAT_HISTORY_LOAD get_chat_history failed: 状态还没准备好"));

  await pet.emit("open-chat", null);
  assert.equal(await pet.text("#status-line"), "聊天记录读失败，点这里重试");
  assert.ok(await pet.hasClass("#status-line", "failed"));
  assert.equal((await tries()).length, 5, "opening after a failure reads again");
  await pet.run(500);
  assert.equal((await tries()).length, 5, "its failure is attempt 5: no more retries");

  // A click starts a new round; a success reports how many tries failed before it.
  await pet.fake("queue", "get_chat_history", [{ error: "还是不行" }]);
  await pet.fake("answer", "get_chat_history", [{ role: "assistant", text: "我回来啦", ts: "2026-03-02 01:00:00" }]);
  await pet.page.click("#status-line");
  await pet.run(500);
  assert.deepEqual((await pet.logs("log_bootstrap")).slice(-2), [
    "CHAT_HISTORY_LOAD get_chat_history failed (attempt 1): 还是不行",
    "CHAT_HISTORY_LOADED retry ok after 1 failed attempt(s), count=1",
  ]);
  assert.equal(await pet.text("#status-line"), "本地 mock 中继 · 已记 2 件小事");
  assert.deepEqual((await pet.messages()).map((m) => m.text), ["我回来啦"]);
});

test("sending streams the reply into one message and ends with the final record", async (t) => {
  const pet = await openChat(t, { answers: { send_chat: { hold: true } } });
  await type(pet, "  今天吃什么好呢  ");
  assert.deepEqual((await pet.calls("send_chat"))[0].args, { message: "今天吃什么好呢", image: null });
  assert.equal(await pet.eval(() => document.getElementById("chat-input").value), "");
  assert.ok(await pet.hasClass("#root", "face-thinking"));
  assert.ok(await pet.page.locator("#chat-input").isDisabled());
  assert.ok(await pet.page.locator("#send-btn").isDisabled());
  assert.equal(await pet.eval(() => window.__fake.listenerCount("chat-chunk")), 1);
  let msgs = await pet.messages();
  assert.deepEqual(msgs.map((m) => [m.kind, m.text, m.typing]), [["whale", "你好呀主人，我是潮粒。今天也一起加油吧！", false],
    ["user", "今天吃什么好呢", false], ["whale", "潮粒正在想…", true]]);

  // A second send while one is in flight is refused.
  await pet.eval(() => { const i = document.getElementById("chat-input"); i.disabled = false; i.value = "再来"; });
  await pet.page.press("#chat-input", "Enter");
  assert.equal((await pet.calls("send_chat")).length, 1);
  await pet.eval(() => { document.getElementById("chat-input").value = ""; });

  await pet.emit("chat-chunk", { delta: "吃" });
  await pet.emit("chat-chunk", { delta: "" });
  await pet.emit("chat-chunk", { delta: "<b>面</b>" });
  msgs = await pet.messages();
  assert.deepEqual([msgs[2].text, msgs[2].typing], ["吃<b>面</b>", false]);

  await pet.fake("settle", "send_chat", { value: result({ reply: "吃面吧，热乎乎的。", limits: limits(20, 7) }) });
  msgs = await pet.messages();
  assert.equal(msgs.length, 3, "the reply replaces the streamed text in place");
  assert.equal(msgs[2].text, "吃面吧，热乎乎的。");
  assert.equal(await pet.eval(() => window.__fake.listenerCount("chat-chunk")), 0, "the subscription ends");
  await pet.emit("chat-chunk", { delta: "迟到的" });
  assert.equal((await pet.messages())[2].text, "吃面吧，热乎乎的。");

  assert.equal(await pet.text("#status-line"), "今日剩余 7 / 20 次");
  assert.ok(await pet.hasClass("#root", "face-happy"));
  assert.equal(await pet.eval(() => document.activeElement.id), "chat-input");
  assert.equal(await pet.page.locator("#chat-input").isDisabled(), false);
  await pet.run(3100);
  assert.deepEqual(await pet.rootClasses(), ["chat-open"], "happy for 3 s, then the normal face");
  assert.equal(await pet.visible("#quota-panel"), false);
});

test("reply fallbacks: streamed text only, nothing at all, and a failed call", async (t) => {
  const pet = await openChat(t, { answers: { send_chat: { hold: true } } });
  await type(pet, "一");
  await pet.emit("chat-chunk", { delta: "只有碎片" });
  await pet.fake("settle", "send_chat", { value: result({ reply: "" }) });
  await type(pet, "二");
  await pet.fake("settle", "send_chat", { value: result({ reply: "" }) });
  await type(pet, "三");
  await pet.emit("chat-chunk", { delta: "半句" });
  await pet.fake("settle", "send_chat", { error: "任务失败" });
  assert.deepEqual((await pet.messages()).slice(1).map((m) => [m.kind, m.text]), [
    ["user", "一"], ["whale", "只有碎片"],
    ["user", "二"], ["whale", "刚才那句没听清，主人再说一次，好不好？"],
    ["user", "三"], ["whale", "哎呀，我现在连不上中继啦，主人稍等一下再和我说，好不好？"],
  ]);
  assert.equal(await pet.hasClass("#root", "face-thinking"), false);
});

test("auth_required refreshes the login state and asks for a new login", async (t) => {
  const pet = await openChat(t, {
    answers: { send_chat: { value: result({ reply: "先用邮箱登录一下，登录后就能聊啦。", error_code: "auth_required" }) } },
  });
  await pet.fake("answer", "get_auth_status", { logged_in: false, email: "", sync: { state: "not_logged_in", revision: 0 } });
  await type(pet, "在吗");
  assert.ok(await pet.visible("#login-card"));
  assert.equal(await pet.text("#login-msg"), "登录已过期，重新登录一下就能继续聊。");
  assert.ok(await pet.hasClass("#login-msg", "error"));
  assert.equal(await pet.eval(() => document.activeElement.id), "login-email");
  assert.ok((await pet.messages()).some((m) => m.kind === "user" && m.text === "在吗"), "the message stays");
  assert.ok(await pet.page.locator("#chat-input").isDisabled());
  assert.equal(await pet.eval(() => document.getElementById("chat-input").placeholder), "先登录后就能聊啦");
  assert.ok(await pet.page.locator("#image-btn").isDisabled());
});

test("logged out: sending shows the login card and keeps the typed text", async (t) => {
  const pet = await open(t, { viewport: CHAT_WINDOW,
    answers: { get_auth_status: { value: { logged_in: true, email: "a@b.cn" } } } });
  await pet.emit("open-chat", null);
  await pet.page.fill("#chat-input", "还在吗");
  await pet.emit("auth-changed", { logged_in: false, email: "" });
  await pet.eval(() => { document.getElementById("chat-input").disabled = false; });
  await pet.page.press("#chat-input", "Enter");
  assert.equal((await pet.calls("send_chat")).length, 0);
  assert.equal(await pet.text("#login-msg"), "先登录一下，登录后就能聊啦。");
  assert.equal(await pet.eval(() => document.getElementById("chat-input").value), "还在吗");
});

test("logged out: a pasted picture is ignored like a dropped one", async (t) => {
  const pet = await open(t, { viewport: CHAT_WINDOW,
    answers: { get_auth_status: { value: { logged_in: true, email: "a@b.cn" } } } });
  await pet.emit("open-chat", null);
  await pet.emit("auth-changed", { logged_in: false, email: "" });
  const b64 = await makeImage(pet.page, 20, 20, "image/png");
  for (const how of ["paste", "drop"]) {
    const suppressed = await pet.eval(([how, b64]) => {
      const dt = new DataTransfer();
      dt.items.add(new File([Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0))], "p.png", { type: "image/png" }));
      const ev = how === "paste"
        ? new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true })
        : new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true });
      document.getElementById(how === "paste" ? "chat-input" : "chat").dispatchEvent(ev);
      return how === "paste" && ev.defaultPrevented;
    }, [how, b64]);
    assert.equal(suppressed, false, "an ignored paste is left alone");
    // Reading and scaling take real time: give a wrongly taken picture the chance to show.
    await new Promise((done) => setTimeout(done, 300));
    assert.equal(await pet.visible("#image-preview"), false, how);
  }
});

test("the quota panel shows when the day's messages are used up", async (t) => {
  const cases = [
    [result({ reply: "好的", limits: limits(20, 0) }), "今天的免费次数用完啦（20 次/天，多台设备共享），明天再来找我玩。"],
    [result({ reply: "说满啦", error_code: "daily_quota_exceeded" }), "今天的免费次数用完啦，明天再来找我玩。"],
  ];
  for (const [answer, text] of cases) {
    await t.test(text, async (t) => {
      const pet = await openChat(t, { answers: { send_chat: { value: answer } } });
      await type(pet, "再聊一句");
      assert.ok(await pet.visible("#quota-panel"));
      assert.equal(await pet.text("#quota-text"), text);
      await pet.page.click("#quota-ok");
      assert.equal(await pet.visible("#quota-panel"), false);
    });
  }
});

test("nickname answers and learning notes", async (t) => {
  const pet = await openChat(t, { answers: { send_chat: { value: result({ reply: "好呀", nickname_confirmed: "小鱼" }) } } });
  await type(pet, "好");
  await pet.fake("answer", "send_chat", result({ reply: "嗯嗯", nickname_declined: "主人" }));
  await type(pet, "不要");
  await pet.emit("memory-learned", { learned: 0 });
  await pet.emit("memory-learned", { learned: 2 });
  const tail = (await pet.messages()).slice(1).map((m) => [m.kind, m.text]);
  assert.deepEqual(tail, [
    ["user", "好"], ["whale", "好呀"], ["note", "好嘞，以后就叫你 小鱼"],
    ["user", "不要"], ["whale", "嗯嗯"], ["whale", "好，那还是叫你 主人"],
    ["note", "✎ 记下啦：这次说的 2 件小事我记住了"],
  ]);
});

test("input length and /run lines", async (t) => {
  const pet = await openChat(t, { answers: { send_chat: { value: result({ reply: "收到" }) },
    cmd_request: { value: { id: "cmd-1", status: "pending" } } } });
  const long = "长".repeat(501);
  await pet.eval((v) => { document.getElementById("chat-input").value = v; }, long);
  await pet.page.press("#chat-input", "Enter");
  assert.equal((await pet.calls("send_chat"))[0].args.message, "长".repeat(500));

  await type(pet, "/run   ls -la  ");
  assert.deepEqual((await pet.calls("cmd_request"))[0].args, { command: "ls -la", purpose: "聊天里提请" });

  await type(pet, "/run     ");  // trimmed to "/run": an ordinary message
  assert.equal((await pet.calls("send_chat")).at(-1).args.message, "/run");

  await pet.eval((v) => { document.getElementById("chat-input").value = v; }, "/run" + " ".repeat(496) + "x");
  await pet.page.press("#chat-input", "Enter");

  await pet.fake("reject", "cmd_request", "命令为空或太长");
  await type(pet, "/run rm -rf /");

  const notes = (await pet.messages()).filter((m) => m.kind === "note").map((m) => m.text);
  assert.deepEqual(notes, ["已提请执行，等你点头：ls -la", "用法：/run <命令>，例如 /run dir", "提请失败：命令为空或太长"]);
  assert.equal((await pet.calls("send_chat")).length, 2, "/run lines never reach the relay");
  assert.equal((await pet.calls("cmd_request")).length, 2);
});

// Makes an image file of the given size and type inside the page.
function makeImage(page, width, height, type) {
  return page.evaluate(async ([w, h, type]) => {
    const c = document.createElement("canvas");
    c.width = w;
    c.height = h;
    const g = c.getContext("2d");
    g.fillStyle = "#2E7D7B";
    g.fillRect(0, 0, w, h);
    const blob = await new Promise((r) => c.toBlob(r, type));
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let s = "";
    for (const b of bytes) s += String.fromCharCode(b);
    return btoa(s);
  }, [width, height, type]);
}

const jpegSize = (pet, url) => pet.page.evaluate((u) => new Promise((resolve) => {
  const img = new Image();
  img.addEventListener("load", () => resolve([img.naturalWidth, img.naturalHeight]));
  img.src = u;
}), url);

test("images are scaled to at most 1024 px and sent as JPEG data URLs", async (t) => {
  const pet = await openChat(t, { answers: { send_chat: { value: result({ reply: "好看！" }) } } });
  const cases = [
    // how, width, height, type, expected size
    ["picker", 2048, 1024, "image/png", [1024, 512]],
    ["paste", 300, 200, "image/png", [300, 200]],
    ["drop", 3000, 1, "image/webp", [1024, 1]],
  ];
  for (const [how, w, h, type, expected] of cases) {
    const b64 = await makeImage(pet.page, w, h, type);
    if (how === "picker") {
      const chooser = pet.page.waitForEvent("filechooser");
      await pet.page.click("#image-btn");
      await (await chooser).setFiles({ name: "a.png", mimeType: type, buffer: Buffer.from(b64, "base64") });
    } else {
      await pet.eval(([how, b64, type]) => {
        const bytes = Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0));
        const dt = new DataTransfer();
        dt.items.add(new File([bytes], "pic", { type }));
        if (how === "paste") document.getElementById("chat-input").dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
        else document.getElementById("chat").dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
      }, [how, b64, type]);
    }
    await pet.until(() => !document.getElementById("image-preview").hidden, null, "the preview of " + how);
    assert.equal(await pet.page.locator("#send-btn").isDisabled(), false, "an image alone can be sent");
    await pet.page.click("#send-btn");
    const sent = (await pet.calls("send_chat")).at(-1).args;
    assert.equal(sent.message, "");
    assert.match(sent.image, /^data:image\/jpeg;base64,/, how);
    assert.deepEqual(await jpegSize(pet, sent.image), expected, how);
    assert.equal(await pet.visible("#image-preview"), false, "the preview clears on send");
    const mine = (await pet.messages()).filter((m) => m.kind === "user").at(-1);
    assert.equal(mine.image, sent.image, "the thumbnail shows in the user's message");
  }
  assert.equal(await pet.eval(() => document.querySelectorAll("input[type=file]").length), 0, "the picker is gone");

  // "/run" with an image is an ordinary message.
  await pet.eval(async (b64) => {
    const dt = new DataTransfer();
    dt.items.add(new File([Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0))], "p.png", { type: "image/png" }));
    document.getElementById("chat").dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, await makeImage(pet.page, 10, 10, "image/png"));
  await pet.until(() => !document.getElementById("image-preview").hidden);
  await type(pet, "/run dir");
  assert.equal((await pet.calls("send_chat")).at(-1).args.message, "/run dir");
  assert.equal((await pet.calls("cmd_request")).length, 0);
});

// The desktop web view leaves a picture copied in another program out of the paste
// event: the page reads it from the clipboard itself, unless the paste carries text.
test("a paste that carries no picture and no text takes the picture on the clipboard", async (t) => {
  const pet = await openChat(t);
  await pet.context.grantPermissions(["clipboard-read", "clipboard-write"]);
  await pet.eval(async (b64) => {
    const blob = new Blob([Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0))], { type: "image/png" });
    await navigator.clipboard.write([new ClipboardItem({ "image/png": blob })]);
  }, await makeImage(pet.page, 40, 30, "image/png"));
  const paste = (text) => pet.eval((text) => {
    const dt = new DataTransfer();
    if (text) dt.setData("text/plain", text);
    const ev = new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true });
    document.getElementById("chat-input").dispatchEvent(ev);
    return ev.defaultPrevented;
  }, text);

  assert.equal(await paste("你好"), false, "text is pasted as usual");
  // Reading and scaling take real time: give a wrongly taken picture the chance to show.
  await new Promise((done) => setTimeout(done, 300));
  assert.equal(await pet.visible("#image-preview"), false);

  assert.equal(await paste(null), true, "nothing lands in the input");
  await pet.until(() => !document.getElementById("image-preview").hidden, null, "the picture from the clipboard");
  await pet.page.click("#send-btn");
  const sent = (await pet.calls("send_chat")).at(-1).args;
  assert.match(sent.image, /^data:image\/jpeg;base64,/);
  assert.deepEqual(await jpegSize(pet, sent.image), [40, 30]);
});

test("files that are not images are ignored; broken images give a notice", async (t) => {
  const pet = await openChat(t);
  const drop = (bytes, type) => pet.eval(([bytes, type]) => {
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array(bytes)], "f", { type }));
    document.getElementById("chat").dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, [bytes, type]);

  await drop([104, 105], "text/plain");
  await pet.run(100);
  assert.equal(await pet.visible("#image-preview"), false);
  assert.equal(await pet.visible("#toast"), false);

  await drop([1, 2, 3, 4, 5], "image/png");
  await pet.until(() => !document.getElementById("toast").hidden, null, "the toast");
  assert.equal(await pet.text("#toast"), "这张图打不开，换一张试试");
  assert.equal(await pet.visible("#image-preview"), false);

  // Dragging over the panel outlines it; leaving removes the outline.
  await pet.eval(() => document.getElementById("chat").dispatchEvent(new DragEvent("dragover", { bubbles: true, cancelable: true })));
  assert.ok(await pet.hasClass("#chat", "drop-over"));
  await pet.eval(() => document.getElementById("chat").dispatchEvent(new DragEvent("dragleave", { bubbles: true })));
  assert.equal(await pet.hasClass("#chat", "drop-over"), false);
});

test("sleep outranks thinking; a reply with the chat closed makes the whale leap", async (t) => {
  const pet = await openChat(t, { answers: { send_chat: { hold: true } } });
  await type(pet, "睡了吗");
  assert.ok(await pet.hasClass("#root", "face-thinking"));
  await pet.fake("answer", "get_activity_status", { idle_seconds: 301, typing_now: false });
  await pet.run(5000);
  assert.ok(await pet.hasClass("#root", "face-sleeping"));
  assert.equal(await pet.hasClass("#root", "face-thinking"), false);

  await pet.fake("answer", "get_activity_status", { idle_seconds: 1, typing_now: false });
  await pet.run(5000);
  assert.ok(await pet.hasClass("#root", "face-thinking"), "awake again, still waiting");
  await pet.emit("close-chat", null);
  await pet.fake("settle", "send_chat", { value: result({ reply: "还没呢" }) });
  assert.ok(await pet.hasClass("#root", "leap"));
  assert.ok(await pet.hasClass("#root", "face-happy"));
});
