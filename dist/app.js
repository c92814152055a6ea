// The pet page: the whale, its moods and effects, the speech bubble, the ocean sound
// and the chat panel. All state that must outlive the page lives on the native side.
//
// Safety rule of the pages: every text that comes from the native side or from the
// user (replies, memories, nicknames, commands, file names, error texts) goes into the
// page as text (textContent, createTextNode, value), never as HTML. There is no
// innerHTML, no inline handler and no style attribute here; styles are set through
// the CSSOM, images are data URLs.
(function () {
  "use strict";

  // ---------------------------------------------------------------- bridge

  const SHELL = window.__SHELL__;
  const IN_SHELL = !!(SHELL && SHELL.core && typeof SHELL.core.invoke === "function");
  const CAN_LISTEN = IN_SHELL && !!SHELL.event && typeof SHELL.event.listen === "function";

  const NOT_IN_SHELL = "不在桌面应用内";
  const PREVIEW_NOTICE = "聊天需要在桌面应用内使用（这个页面没有在潮粒桌面应用里运行）。";
  const PREVIEW_TOAST = "这个页面不在潮粒桌面应用里，命令发不出去（仅预览）";
  const PREVIEW_ERROR = "没有桌面应用的桥接对象 window.__SHELL__：页面不在潮粒桌面应用内";

  function invoke(name, args) {
    if (!IN_SHELL) return Promise.reject(new Error(PREVIEW_ERROR));
    try {
      return Promise.resolve(args === undefined ? SHELL.core.invoke(name) : SHELL.core.invoke(name, args));
    } catch (err) {
      return Promise.reject(err);
    }
  }

  // Resolves with a function that ends the subscription (null without events).
  function listen(name, handler) {
    if (!CAN_LISTEN) return Promise.resolve(null);
    const onEvent = function (ev) {
      try {
        handler(ev ? ev.payload : undefined);
      } catch (err) {
        console.error("event " + name + ":", err);
      }
    };
    try {
      return Promise.resolve(SHELL.event.listen(name, onEvent)).then(function (unlisten) {
        return typeof unlisten === "function" ? unlisten : null;
      });
    } catch (err) {
      return Promise.reject(err);
    }
  }

  function errorText(err) {
    if (err !== null && typeof err === "object" && err.message !== undefined) return String(err.message);
    return String(err);
  }

  function ignore() {}

  // Diagnostics go to the audit log; nobody waits for them and their failure is silent.
  function logLine(command, tag, detail) {
    if (!IN_SHELL) return;
    invoke(command, { event: tag, detail: detail }).catch(ignore);
  }
  function logFrontend(tag, detail) { logLine("log_frontend", tag, detail); }
  function logBootstrap(tag, detail) { logLine("log_bootstrap", tag, detail); }

  // ---------------------------------------------------------------- page elements

  function $(id) { return document.getElementById(id); }
  const root = $("root");
  const speech = $("speech");
  const speechText = $("speech-text");
  const whaleWrap = $("whale-wrap");
  const whale = $("whale");
  const fx = $("fx");
  const chat = $("chat");
  const messages = $("messages");
  const chatInput = $("chat-input");
  const sendBtn = $("send-btn");
  const imageBtn = $("image-btn");
  const statusLine = $("status-line");
  const loginCard = $("login-card");
  const loginEmail = $("login-email");
  const loginSend = $("login-send");
  const loginMsg = $("login-msg");
  const memoryPanel = $("memory-panel");
  const memoryList = $("memory-list");
  const imagePreview = $("image-preview");
  const imagePreviewImg = $("image-preview-img");
  const quotaPanel = $("quota-panel");
  const quotaText = $("quota-text");
  const quotaMore = $("quota-more");
  const quotaMsg = $("quota-msg");
  const toastEl = $("toast");
  const menuOcean = $("menu-ocean");

  function setText(el, text) { el.textContent = text == null ? "" : String(text); }

  // Two frames: the first lets the layout run, the second sees its result.
  function afterLayout(fn) {
    requestAnimationFrame(function () { requestAnimationFrame(fn); });
  }

  // ---------------------------------------------------------------- click regions
  // The rectangles that must stay clickable are reported with the pet interaction
  // work; every place that shows or hides something already calls this.
  function reportClickRegions() {}

  // ---------------------------------------------------------------- toast

  let toastTimer = 0;
  function toast(text, isError) {
    setText(toastEl, text);
    toastEl.classList.toggle("error", !!isError);
    toastEl.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () {
      toastEl.hidden = true;
      reportClickRegions();
    }, 3000);
    reportClickRegions();
  }

  // ---------------------------------------------------------------- two-step confirmation
  // A dangerous button's first click arms it (red, asks for a second click); a second
  // click within `ms` runs the action; otherwise it returns to its own text.
  function twoStep(button, armedText, ms, action) {
    let timer = 0;
    let normalText = null;
    function disarm() {
      clearTimeout(timer);
      timer = 0;
      if (normalText !== null) button.textContent = normalText;
      normalText = null;
      button.classList.remove("armed");
    }
    button.addEventListener("click", function (ev) {
      ev.stopPropagation();
      if (timer) {
        disarm();
        action();
        return;
      }
      normalText = button.textContent;
      button.textContent = typeof armedText === "function" ? armedText() : armedText;
      button.classList.add("armed");
      timer = setTimeout(disarm, ms);
    });
    return disarm;
  }

  // ---------------------------------------------------------------- faces

  const FACE_CLASSES = ["face-sleeping", "face-thinking", "face-happy", "face-closed"];
  let face = "normal";
  let happyUntil = 0;
  let closedUntil = 0;
  let sleepSwitch = false;
  let idleSeconds = null;
  let sending = false;

  function currentFace(now) {
    if (sleepSwitch || (idleSeconds !== null && idleSeconds >= 300)) return "sleeping";
    if (sending) return "thinking";
    if (now < happyUntil) return "happy";
    if (now < closedUntil) return "closed";
    return "normal";
  }

  function recomputeFace() {
    const next = currentFace(Date.now());
    if (next === face) return;
    face = next;
    FACE_CLASSES.forEach(function (c) { root.classList.remove(c); });
    if (next !== "normal") root.classList.add("face-" + next);
  }

  // Petting: closed eyes for 2 s after a press on the whale.
  function petFace() {
    closedUntil = Date.now() + 2000;
    recomputeFace();
    setTimeout(recomputeFace, 2100);
  }

  function endPetFace() {
    closedUntil = 0;
    recomputeFace();
  }

  function setSleepSwitch(on) {
    if (sleepSwitch === on) return;
    sleepSwitch = on;
    recomputeFace();
  }

  // Any press or key in the page wakes the pet (the native do-not-disturb stays as set).
  window.addEventListener("pointerdown", function () { setSleepSwitch(false); }, true);
  window.addEventListener("keydown", function () { setSleepSwitch(false); }, true);

  // ---------------------------------------------------------------- movement
  // Drift (the container), float and leap (the drawing) and the effects are stepped
  // from one timer. Under software rendering every frame the page shows costs about as
  // much as repainting the window, so the slow motions run at a few frames a second
  // (their steps stay under a pixel or two) and faster ones at film rates only while
  // they last. Each motion keeps the timing curve of its keyframes.

  // CSS "ease-in-out" and "ease-out" as functions of progress.
  function cubicBezier(x1, y1, x2, y2) {
    const at = function (a, b, t) { return ((1 - 3 * b + 3 * a) * t + (3 * b - 6 * a)) * t * t + 3 * a * t; };
    const slope = function (a, b, t) { return 3 * (1 - 3 * b + 3 * a) * t * t + 2 * (3 * b - 6 * a) * t + 3 * a; };
    return function (x) {
      if (x <= 0) return 0;
      if (x >= 1) return 1;
      let t = x;
      for (let i = 0; i < 8; i++) {
        const d = slope(x1, x2, t);
        if (Math.abs(d) < 1e-6) break;
        t -= (at(x1, x2, t) - x) / d;
      }
      return at(y1, y2, Math.min(1, Math.max(0, t)));
    };
  }
  const easeInOut = cubicBezier(0.42, 0, 0.58, 1);
  const easeOut = cubicBezier(0, 0, 0.58, 1);

  // Keyframes: [offset, values...]; the easing applies within each interval.
  function sample(frames, p, easing) {
    let i = 0;
    while (i < frames.length - 2 && p >= frames[i + 1][0]) i++;
    const a = frames[i];
    const b = frames[i + 1];
    const k = easing((p - a[0]) / (b[0] - a[0]));
    const out = [];
    for (let j = 1; j < a.length; j++) out.push(a[j] + (b[j] - a[j]) * k);
    return out;
  }

  const DRIFT = [[0, 0, 0], [0.25, 6, -4], [0.5, -4, 3], [0.75, -7, -5], [1, 0, 0]];  // x px, y px
  const FLOAT = [[0, 0, -2], [0.5, -8, 2], [1, 0, -2]];                                // y px, degrees
  const LEAP = [[0, 0, 0], [0.35, -26, -6], [0.6, -4, 3], [1, 0, 0]];                  // y px, degrees
  const LEAP_MS = 1100;

  const motion = {
    timer: 0,
    last: 0,
    driftPhase: 0,
    floatPhase: 0,
    leapStart: -1,
    effects: [],
    shown: null,  // [drift x, drift y, whale y, whale degrees] as last written
  };

  function cycleSeconds() {
    if (root.classList.contains("face-sleeping")) return { drift: 44, float: 10 };
    if (root.classList.contains("typing")) return { drift: 12, float: 3 };
    return { drift: 26, float: 6 };
  }

  // Ticks are cheap; frames are not. A tick only paints when the whale has moved by
  // a pixel (or half a degree) since the last frame, so the slow ends of each swing
  // cost almost nothing and every frame shows a step of the same small size.
  const CALM_TICK_MS = 125;
  const EFFECT_TICK_MS = 200;
  const SLEEPY_EFFECT_TICK_MS = 250;
  const LEAP_TICK_MS = 40;

  function stepMotion() {
    motion.timer = 0;
    const now = Date.now();
    const dt = Math.min(1000, Math.max(0, now - motion.last)) / 1000;
    motion.last = now;
    const cycle = cycleSeconds();
    motion.driftPhase = (motion.driftPhase + dt / cycle.drift) % 1;
    motion.floatPhase = (motion.floatPhase + dt / cycle.float) % 1;

    const d = chatOpen ? [0, 0] : sample(DRIFT, motion.driftPhase, easeInOut);
    const leaping = motion.leapStart >= 0 && now - motion.leapStart < LEAP_MS;
    const w = leaping ? sample(LEAP, (now - motion.leapStart) / LEAP_MS, easeInOut) : sample(FLOAT, motion.floatPhase, easeInOut);
    const was = motion.shown;
    const moved = !was || leaping || Math.abs(w[0] - was[2]) >= 1 || Math.abs(w[1] - was[3]) >= 0.5 ||
      Math.abs(d[0] - was[0]) >= 1 || Math.abs(d[1] - was[1]) >= 1 || (chatOpen && (was[0] !== 0 || was[1] !== 0));
    if (moved) {
      motion.shown = [d[0], d[1], w[0], w[1]];
      whaleWrap.style.transform = chatOpen ? "none" : "translate(" + d[0].toFixed(2) + "px, " + d[1].toFixed(2) + "px)";
      whale.style.transform = "translateY(" + w[0].toFixed(2) + "px) rotate(" + w[1].toFixed(2) + "deg)";
    }

    motion.effects = motion.effects.filter(function (fx) {
      if (!fx.el.isConnected) return false;
      fx.paint(Math.min(1, (now - fx.born) / fx.life));
      return now - fx.born < fx.life;
    });

    // A sleeping pet's Z's drift slowly; they take the slower effect ticks.
    const effectTick = face === "sleeping" ? SLEEPY_EFFECT_TICK_MS : EFFECT_TICK_MS;
    const next = leaping ? LEAP_TICK_MS : motion.effects.length ? effectTick : CALM_TICK_MS;
    if (!document.hidden) motion.timer = setTimeout(stepMotion, next);
  }

  // Restarts the stepping at once, for a motion that must not wait for the next slow step.
  function kickMotion() {
    if (document.hidden) return;
    clearTimeout(motion.timer);
    stepMotion();
  }

  document.addEventListener("visibilitychange", function () {
    clearTimeout(motion.timer);
    motion.timer = 0;
    if (!document.hidden) {
      motion.last = Date.now();
      stepMotion();
    }
  });

  function leap() {
    if (root.classList.contains("leap")) return;
    root.classList.add("leap");
    motion.leapStart = Date.now();
    kickMotion();
    setTimeout(function () {
      root.classList.remove("leap");
      motion.leapStart = -1;
      motion.shown = null;
    }, 1200);
  }

  let squishGeneration = 0;
  function squish() {
    const generation = ++squishGeneration;
    whale.style.scale = "0.86";
    setTimeout(function () {
      if (generation !== squishGeneration) return;
      whale.style.scale = "1.06";
      setTimeout(function () {
        if (generation === squishGeneration) whale.style.scale = "1";
      }, 120);
    }, 110);
  }

  // ---------------------------------------------------------------- effects

  function whaleBox() {
    const r = whaleWrap.getBoundingClientRect();
    const o = root.getBoundingClientRect();
    return { left: r.left - o.left, top: r.top - o.top, width: r.width, height: r.height };
  }
  function mouthPoint() {
    const b = whaleBox();
    return { x: b.left + 0.7 * b.width, y: b.top + 0.62 * b.height };
  }
  function headPoint() {
    const b = whaleBox();
    return { x: b.left + 0.75 * b.width, y: b.top + 0.15 * b.height };
  }

  function addEffect(el, life, removeAfter, paint) {
    fx.appendChild(el);
    motion.effects.push({ el: el, born: Date.now(), life: life, paint: paint });
    paint(0);
    setTimeout(function () { el.remove(); }, removeAfter);
    kickMotion();
  }

  // Opacity keyframes: in by `inAt`, out to 0 at the end.
  function fadeInOut(p, inAt, peak) {
    return p < inAt ? peak * (p / inAt) : peak * (1 - (p - inAt) / (1 - inAt));
  }

  function spawnBubble(x, y) {
    while (fx.childElementCount > 8) fx.firstElementChild.remove();
    const size = 6 + Math.floor(Math.random() * 7);
    const b = document.createElement("div");
    b.className = "fx-bubble";
    b.style.width = size + "px";
    b.style.height = size + "px";
    b.style.left = (x - size / 2) + "px";
    b.style.top = (y - size / 2) + "px";
    addEffect(b, 1400, 1500, function (p) {
      const k = easeOut(p);
      b.style.transform = "translateY(" + (-46 * k).toFixed(1) + "px) scale(" + (0.6 + 0.45 * k).toFixed(3) + ")";
      b.style.opacity = fadeInOut(p, 0.15, 0.95).toFixed(3);
    });
  }

  function spawnZ() {
    const p0 = headPoint();
    const z = document.createElement("span");
    z.className = "fx-z";
    z.textContent = Math.random() < 0.5 ? "Z" : "z";
    z.style.left = (p0.x + (Math.random() * 10 - 5)) + "px";
    z.style.top = (p0.y - 7) + "px";
    addEffect(z, 2200, 2300, function (p) {
      const k = easeOut(p);
      z.style.transform = "translate(" + (14 * k).toFixed(1) + "px, " + (-34 * k).toFixed(1) + "px) rotate(" + (-8 + 18 * k).toFixed(1) + "deg)";
      z.style.opacity = fadeInOut(p, 0.2, 0.9).toFixed(3);
    });
  }

  let lastPointerBubble = -Infinity;
  whaleWrap.addEventListener("pointermove", function (ev) {
    if (chatOpen) return;
    const now = Date.now();
    if (now - lastPointerBubble < 250) return;
    lastPointerBubble = now;
    const o = root.getBoundingClientRect();
    spawnBubble(ev.clientX - o.left, ev.clientY - o.top);
  });

  // ---------------------------------------------------------------- speech bubble

  let bubbleTimer = 0;
  function cancelBubbleAutoHide() {
    clearTimeout(bubbleTimer);
    bubbleTimer = 0;
  }
  function startBubbleAutoHide() {
    cancelBubbleAutoHide();
    bubbleTimer = setTimeout(function () {
      bubbleTimer = 0;
      speech.hidden = true;
      reportClickRegions();
    }, 8000);
  }
  function showBubble(text) {
    setText(speechText, text);
    speech.hidden = false;
    cancelBubbleAutoHide();
    if (!chatOpen) startBubbleAutoHide();
    reportClickRegions();
  }
  function hideBubble() {
    speech.hidden = true;
    cancelBubbleAutoHide();
    reportClickRegions();
  }

  const speechClose = $("speech-close");
  ["pointerdown", "mousedown", "mouseup", "pointerup"].forEach(function (type) {
    speechClose.addEventListener(type, function (ev) { ev.stopPropagation(); });
  });
  speechClose.addEventListener("click", function (ev) {
    ev.stopPropagation();
    hideBubble();
    invoke("dismiss_greeting").catch(ignore);
  });

  // ---------------------------------------------------------------- ocean sound
  // Synthesised in the page: looped white noise through a low-pass filter, with a slow
  // oscillator swelling the volume. The graph is built on first use and kept; while the
  // sound is off the audio context is suspended so it costs nothing.

  let ocean = null;
  let oceanOn = false;
  let oceanSuspendTimer = 0;

  function rampTo(param, value, seconds, ctx) {
    const t = ctx.currentTime;
    param.cancelScheduledValues(t);
    param.setValueAtTime(param.value, t);
    param.linearRampToValueAtTime(value, t + seconds);
  }

  function buildOcean() {
    const AudioCtor = window.AudioContext || window.webkitAudioContext;
    if (!AudioCtor) return null;
    const ctx = new AudioCtor();
    try {
      const length = Math.max(1, Math.round(2 * ctx.sampleRate));
      const buffer = ctx.createBuffer(1, length, ctx.sampleRate);
      const data = buffer.getChannelData(0);
      for (let i = 0; i < length; i++) data[i] = Math.random() * 2 - 1;
      const noise = ctx.createBufferSource();
      noise.buffer = buffer;
      noise.loop = true;
      const lowpass = ctx.createBiquadFilter();
      lowpass.type = "lowpass";
      lowpass.frequency.value = 500;
      lowpass.Q.value = 0.4;
      const master = ctx.createGain();
      master.gain.value = 0;
      const swell = ctx.createOscillator();
      swell.frequency.value = 0.07;
      const swellGain = ctx.createGain();
      swellGain.gain.value = 0;
      noise.connect(lowpass);
      lowpass.connect(master);
      master.connect(ctx.destination);
      swell.connect(swellGain);
      swellGain.connect(master.gain);
      noise.start();
      swell.start();
      return { ctx: ctx, master: master, swellGain: swellGain };
    } catch (err) {
      ctx.close().catch(ignore);
      throw err;
    }
  }

  function oceanSwitchOn() {
    try {
      if (!ocean) {
        ocean = buildOcean();
        if (!ocean) {
          toast("这台电脑播不了海浪声", true);
          oceanOn = false;
          return;
        }
      }
      clearTimeout(oceanSuspendTimer);
      const ctx = ocean.ctx;
      if (ctx.state === "suspended") ctx.resume().catch(ignore);
      rampTo(ocean.master.gain, 0.12, 1, ctx);
      rampTo(ocean.swellGain.gain, 0.06, 1, ctx);
      oceanOn = true;
    } catch (err) {
      oceanOn = false;
      toast("海浪声打不开：" + errorText(err), true);
    }
  }

  function oceanSwitchOff() {
    oceanOn = false;
    if (!ocean) return;
    const o = ocean;
    try {
      rampTo(o.master.gain, 0, 0.8, o.ctx);
      rampTo(o.swellGain.gain, 0, 0.8, o.ctx);
    } catch (err) {
      console.error("ocean sound:", err);
    }
    clearTimeout(oceanSuspendTimer);
    oceanSuspendTimer = setTimeout(function () {
      if (!oceanOn && o.ctx.state === "running") o.ctx.suspend().catch(ignore);
    }, 900);
  }

  function paintOceanLabel() {
    setText(menuOcean, oceanOn ? "海浪声：开" : "海浪声：关");
  }

  function toggleOcean() {
    const wanted = !oceanOn;
    if (wanted) oceanSwitchOn(); else oceanSwitchOff();
    paintOceanLabel();
    invoke("set_ocean_sound", { enabled: wanted }).catch(ignore);
  }

  menuOcean.addEventListener("click", function (ev) {
    ev.stopPropagation();
    hideMenu();
    toggleOcean();
  });

  // ---------------------------------------------------------------- activity poll

  let nickname = "主人";

  function pollActivity() {
    invoke("get_activity_status").then(function (status) {
      const idle = status && typeof status.idle_seconds === "number" ? status.idle_seconds : null;
      idleSeconds = idle;
      root.classList.toggle("typing", !!(status && status.typing_now === true));
      recomputeFace();
      if (face === "sleeping") {
        spawnZ();
      } else if (idle !== null && idle >= 60 && !chatOpen) {
        const p = mouthPoint();
        spawnBubble(p.x, p.y);
      }
    }, ignore);
  }

  // ---------------------------------------------------------------- chat messages

  function scrollToBottom() {
    messages.scrollTop = messages.scrollHeight;
  }

  // kind: "whale", "user", "note" or "typing".
  function addMessage(kind, text, image) {
    const el = document.createElement("div");
    el.className = kind === "typing" ? "msg msg-whale typing" : "msg msg-" + kind;
    if (image) {
      const img = document.createElement("img");
      img.className = "msg-img";
      img.alt = "图片";
      img.src = image;
      el.appendChild(img);
    }
    const body = document.createElement("div");
    body.className = "msg-text";
    body.textContent = text == null ? "" : String(text);
    if (body.textContent || !image) el.appendChild(body);
    messages.appendChild(el);
    scrollToBottom();
    return el;
  }
  function addNote(text) { return addMessage("note", text); }

  function setMessageText(el, text) {
    let body = el.querySelector(".msg-text");
    if (!body) {
      body = document.createElement("div");
      body.className = "msg-text";
      el.appendChild(body);
    }
    body.textContent = text;
  }

  // ---------------------------------------------------------------- account state (login gate)
  // What the native side says about the login. Sending is blocked only once it has
  // said "logged out"; before its first answer nothing is blocked.

  const account = { known: false, loggedIn: false, email: "" };
  let quota = null;

  function loginBlocks() {
    return account.known && !account.loggedIn;
  }

  function applyAuthStatus(status) {
    if (!status || typeof status !== "object") return;
    account.known = true;
    account.loggedIn = status.logged_in === true;
    account.email = status.email ? String(status.email) : "";
    if (!account.loggedIn) quota = null;
    paintInput();
    refreshStatus();
  }

  function refreshLogin() {
    if (!IN_SHELL) {
      paintInput();
      return Promise.resolve();
    }
    return invoke("get_auth_status").then(applyAuthStatus, ignore);
  }

  function setLoginMessage(text, isError) {
    setText(loginMsg, text);
    loginMsg.classList.toggle("error", !!isError);
    loginMsg.hidden = !text;
  }

  function focusLoginEmail() {
    if (!loginCard.hidden) loginEmail.focus();
  }

  const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
  function requestLoginLink() {
    const address = loginEmail.value.trim();
    if (address.length > 254 || !EMAIL_PATTERN.test(address)) {
      setLoginMessage("邮箱看起来不对，检查一下再发。", true);
      loginEmail.focus();
      return;
    }
    setLoginMessage("", false);
    // The e-mail-link request and its polling belong to the login flow, which is
    // not wired yet; a valid address only clears the error for now.
  }
  loginSend.addEventListener("click", requestLoginLink);
  loginEmail.addEventListener("keydown", function (ev) {
    if (ev.key === "Enter" && !ev.isComposing) {
      ev.preventDefault();
      requestLoginLink();
    }
  });

  // ---------------------------------------------------------------- quota panel

  let wantMoreSent = false;
  function showQuotaPanel(limits) {
    const limit = limits && Number(limits.daily_limit) > 0 ? limits.daily_limit : 0;
    setText(quotaText, limit > 0
      ? "今天的免费次数用完啦（" + limit + " 次/天，多台设备共享），明天再来找我玩。"
      : "今天的免费次数用完啦，明天再来找我玩。");
    quotaPanel.hidden = false;
  }
  $("quota-ok").addEventListener("click", function () { quotaPanel.hidden = true; });
  quotaMore.addEventListener("click", function () {
    if (!IN_SHELL || wantMoreSent) return;
    quotaMore.disabled = true;
    invoke("want_more").then(function () {
      wantMoreSent = true;
      setText(quotaMsg, "收到啦，我们记下了。更多次数怎么开还没定，定下来会告诉你。");
      quotaMsg.classList.remove("error");
      quotaMsg.hidden = false;
    }, function (err) {
      quotaMore.disabled = false;
      setText(quotaMsg, errorText(err));
      quotaMsg.classList.add("error");
      quotaMsg.hidden = false;
    });
  });

  // ---------------------------------------------------------------- input availability

  let pendingImage = null;

  function paintInput() {
    const blocks = loginBlocks();
    loginCard.hidden = !(blocks || !IN_SHELL);
    chatInput.disabled = blocks || sending || !IN_SHELL;
    chatInput.placeholder = blocks ? "先登录后就能聊啦" : "和潮粒说点什么…";
    imageBtn.disabled = blocks || !IN_SHELL;
    sendBtn.disabled = !(!sending && !blocks && IN_SHELL && (chatInput.value.trim() !== "" || !!pendingImage));
  }
  chatInput.addEventListener("input", paintInput);

  // ---------------------------------------------------------------- status line

  let statusSeq = 0;
  function setStatus(text, failed) {
    setText(statusLine, text);
    statusLine.classList.toggle("failed", !!failed);
    statusLine.title = failed ? text : "";
  }

  function refreshStatus() {
    const seq = ++statusSeq;
    if (!IN_SHELL) return setStatus(NOT_IN_SHELL, false);
    if (history.failed) return setStatus("聊天记录读失败，点这里重试", true);
    if (quota && Number(quota.daily_limit) > 0) {
      return setStatus("今日剩余 " + quota.remaining + " / " + quota.daily_limit + " 次", false);
    }
    invoke("get_relay_status").then(function (status) {
      if (seq !== statusSeq) return;
      const s = status || {};
      const count = s.memory_count == null ? 0 : s.memory_count;
      setStatus((s.is_mock_relay ? "本地 mock 中继" : "中继已连接") + " · 已记 " + count + " 件小事", false);
    }, function () {
      if (seq === statusSeq) setStatus("状态未知", false);
    });
  }

  statusLine.addEventListener("click", function () {
    if (!history.failed) return;
    history.attempts = 0;
    clearTimeout(history.retryTimer);
    loadHistory();
  });

  // ---------------------------------------------------------------- chat history

  const history = {
    loaded: false,
    failed: false,
    rendered: false,
    attempts: 0,
    count: 0,
    inFlight: 0,
    retryTimer: 0,
  };

  function renderHistory(items) {
    items.forEach(function (item) {
      if (!item || typeof item !== "object") return;
      if (item.role === "user") addMessage("user", item.text);
      else if (item.role === "assistant") addMessage("whale", item.text);
    });
  }

  function loadHistory() {
    if (!IN_SHELL) {
      history.loaded = true;
      return;
    }
    history.inFlight++;
    invoke("get_chat_history").then(function (result) {
      history.inFlight--;
      const items = Array.isArray(result) ? result : [];
      if (history.attempts > 0) {
        logBootstrap("CHAT_HISTORY_LOADED", "retry ok after " + history.attempts + " failed attempt(s), count=" + items.length);
      }
      clearTimeout(history.retryTimer);
      history.loaded = true;
      history.failed = false;
      history.attempts = 0;
      history.count = items.length;
      if (!history.rendered) {
        history.rendered = true;
        renderHistory(items);
        afterLayout(scrollToBottom);
      }
      refreshStatus();
    }, function (err) {
      history.inFlight--;
      if (history.rendered) return;
      history.loaded = false;
      history.failed = true;
      history.attempts++;
      const n = history.attempts;
      const text = errorText(err);
      logBootstrap("CHAT_HISTORY_LOAD", "get_chat_history failed (attempt " + n + "): " + text);
      logFrontend("CHAT_HISTORY_LOAD", "get_chat_history failed: " + text);
      refreshStatus();
      if (n <= 3) {
        clearTimeout(history.retryTimer);
        history.retryTimer = setTimeout(loadHistory, 500 * Math.pow(2, n - 1));
      }
    });
  }

  // ---------------------------------------------------------------- opening and closing

  let chatOpen = false;
  let introShown = false;

  function openChat() {
    if (!IN_SHELL) {
      showChatPanel();
      return;
    }
    invoke("open_chat").catch(function (err) { toast("打开聊天失败：" + errorText(err), true); });
  }

  function closeChat() {
    if (!IN_SHELL) {
      hideChatPanel();
      return;
    }
    invoke("close_chat").catch(function (err) { toast("关闭聊天失败：" + errorText(err), true); });
  }

  function showIntro() {
    introShown = true;
    if (!IN_SHELL) {
      addMessage("whale", "你好呀主人，我是潮粒。");
      return;
    }
    invoke("get_intro").then(function (text) {
      addMessage("whale", text == null || text === "" ? "你好呀主人，我是潮粒。" : String(text));
    }, function () {
      addMessage("whale", "你好呀主人，我是潮粒。");
    });
  }

  function showChatPanel() {
    chatOpen = true;
    root.classList.add("chat-open");
    afterLayout(scrollToBottom);
    reportClickRegions();
    cancelBubbleAutoHide();
    refreshStatus();
    refreshLogin();
    // The intro looks at the history as it stands now: a load still on its way
    // means there may be turns to show, so no intro this time.
    const introDue = !introShown && history.loaded && history.count === 0 && history.inFlight === 0;
    if (!history.loaded || history.failed || history.count === 0) loadHistory();
    if (introDue) showIntro();
    paintInput();
    if (loginBlocks()) focusLoginEmail(); else chatInput.focus();
  }

  function hideChatPanel() {
    chatOpen = false;
    root.classList.remove("chat-open");
    closeMemoryPanel();
    reportClickRegions();
    if (!speech.hidden) startBubbleAutoHide();
  }

  $("chat-close").addEventListener("click", function (ev) {
    ev.stopPropagation();
    closeChat();
  });

  // ---------------------------------------------------------------- sending

  const FAILED_REPLY = "刚才那句没听清，主人再说一次，好不好？";
  const OFFLINE_REPLY = "哎呀，我现在连不上中继啦，主人稍等一下再和我说，好不好？";

  function firstChars(text, n) {
    const chars = Array.from(text);
    return chars.length <= n ? text : chars.slice(0, n).join("");
  }

  function requestCommandFromChat(text) {
    const command = text.slice(5).trim();
    if (!command) {
      addNote("用法：/run <命令>，例如 /run dir");
      return;
    }
    addMessage("user", text);
    hideBubble();
    invoke("cmd_request", { command: command, purpose: "聊天里提请" }).then(function () {
      addNote("已提请执行，等你点头：" + command);
    }, function (err) {
      addNote("提请失败：" + errorText(err));
    });
  }

  function send() {
    if (!IN_SHELL) return;
    if (loginBlocks()) {
      loginCard.hidden = false;
      setLoginMessage("先登录一下，登录后就能聊啦。", true);
      loginEmail.focus();
      return;
    }
    const trimmed = chatInput.value.trim();
    if ((!trimmed && !pendingImage) || sending) return;
    const text = firstChars(trimmed, 500);
    chatInput.value = "";

    if (!pendingImage && text.startsWith("/run ")) {
      requestCommandFromChat(text);
      paintInput();
      return;
    }

    const image = pendingImage;
    addMessage("user", text, image);
    hideBubble();
    clearPendingImage();

    sending = true;
    recomputeFace();
    paintInput();
    const placeholder = addMessage("typing", "潮粒正在想…");
    let streamed = "";
    let settled = false;
    let unlisten = null;

    function endSubscription() {
      if (unlisten) {
        try { unlisten(); } catch (err) { console.error("chat-chunk unlisten:", err); }
        unlisten = null;
      }
    }

    listen("chat-chunk", function (payload) {
      if (settled) return;
      const delta = payload && payload.delta != null ? String(payload.delta) : "";
      if (!delta) return;
      streamed += delta;
      placeholder.classList.remove("typing");
      setMessageText(placeholder, streamed);
      scrollToBottom();
    }).then(function (fn) {
      unlisten = fn;
      // The call may have settled before the subscription was in place.
      if (settled) endSubscription();
    }, function (err) {
      console.error("chat-chunk listen:", err);
    });

    invoke("send_chat", { message: text, image: image || null }).then(function (result) {
      settled = true;
      endSubscription();
      const r = result && typeof result === "object" ? result : {};
      placeholder.classList.remove("typing");
      const reply = r.reply ? String(r.reply) : "";
      setMessageText(placeholder, reply || streamed || FAILED_REPLY);

      happyUntil = Date.now() + 3000;
      setTimeout(recomputeFace, 3100);
      if (!chatOpen) leap();

      if (r.nickname_confirmed) {
        nickname = String(r.nickname_confirmed);
        addNote("好嘞，以后就叫你 " + nickname);
      }
      if (r.nickname_declined) addMessage("whale", "好，那还是叫你 " + r.nickname_declined);

      const limits = r.limits && typeof r.limits === "object" ? r.limits : null;
      const hasLimit = !!limits && Number(limits.daily_limit) > 0;
      if (hasLimit) quota = limits;
      refreshStatus();

      if (r.error_code === "auth_required") {
        refreshLogin().then(function () {
          setLoginMessage("登录已过期，重新登录一下就能继续聊。", true);
          focusLoginEmail();
        });
      } else if (r.error_code === "daily_quota_exceeded" || (hasLimit && Number(limits.remaining) <= 0)) {
        showQuotaPanel(limits);
      }
    }, function () {
      settled = true;
      endSubscription();
      placeholder.remove();
      addMessage("whale", OFFLINE_REPLY);
    }).then(function () {
      sending = false;
      recomputeFace();
      paintInput();
      if (!loginBlocks()) chatInput.focus();
      scrollToBottom();
    });
  }

  sendBtn.addEventListener("click", send);
  chatInput.addEventListener("keydown", function (ev) {
    if (ev.isComposing) return;
    if (ev.key === "Enter") {
      ev.preventDefault();
      send();
    } else if (ev.key === "Escape") {
      ev.preventDefault();
      hideMenu();
      closeChat();
    }
  });

  // ---------------------------------------------------------------- images
  // One pending image at most, scaled so its longer side is at most 1024 px and sent
  // as a JPEG data URL. Files are read as data URLs: the page's policy only lets
  // images load from data URLs.

  function setPendingImage(dataUrl) {
    pendingImage = dataUrl;
    imagePreviewImg.src = dataUrl;
    imagePreview.hidden = false;
    paintInput();
  }

  function clearPendingImage() {
    pendingImage = null;
    imagePreview.hidden = true;
    imagePreviewImg.removeAttribute("src");
    paintInput();
  }

  function scaleToJpeg(img) {
    const w = img.naturalWidth;
    const h = img.naturalHeight;
    if (!(w > 0 && h > 0)) throw new Error("empty image");
    const scale = Math.min(1, 1024 / Math.max(w, h));
    const canvas = document.createElement("canvas");
    canvas.width = Math.max(1, Math.round(w * scale));
    canvas.height = Math.max(1, Math.round(h * scale));
    const g = canvas.getContext("2d");
    // JPEG has no transparency: see-through parts become white rather than black.
    g.fillStyle = "#fff";
    g.fillRect(0, 0, canvas.width, canvas.height);
    g.drawImage(img, 0, 0, canvas.width, canvas.height);
    return canvas.toDataURL("image/jpeg", 0.8);
  }

  function takeImageFile(file) {
    if (!file || !String(file.type || "").startsWith("image/")) return;
    const reader = new FileReader();
    reader.addEventListener("error", function () { toast("读图失败，换一张试试", true); });
    reader.addEventListener("load", function () {
      const img = new Image();
      img.addEventListener("load", function () {
        let url;
        try {
          url = scaleToJpeg(img);
        } catch (err) {
          toast("这张图打不开，换一张试试", true);
          return;
        }
        setPendingImage(url);
      });
      img.addEventListener("error", function () { toast("这张图打不开，换一张试试", true); });
      img.src = String(reader.result);
    });
    reader.readAsDataURL(file);
  }

  imageBtn.addEventListener("click", function () {
    const picker = document.createElement("input");
    picker.type = "file";
    picker.accept = "image/*";
    picker.style.position = "fixed";
    picker.style.left = "-10000px";
    picker.style.top = "0";
    const done = function () { picker.remove(); };
    picker.addEventListener("change", function () {
      const file = picker.files && picker.files[0];
      done();
      takeImageFile(file);
    });
    picker.addEventListener("cancel", done);
    document.body.appendChild(picker);
    picker.click();
  });

  $("image-remove").addEventListener("click", function (ev) {
    ev.stopPropagation();
    clearPendingImage();
  });

  document.addEventListener("paste", function (ev) {
    if (!chatOpen || !ev.clipboardData) return;
    const data = ev.clipboardData;
    let file = null;
    for (const f of Array.from(data.files || [])) {
      if (String(f.type).startsWith("image/")) { file = f; break; }
    }
    if (!file) {
      for (const item of Array.from(data.items || [])) {
        if (String(item.type).startsWith("image/")) { file = item.getAsFile(); break; }
      }
    }
    if (!file) return;
    ev.preventDefault();
    takeImageFile(file);
  });

  chat.addEventListener("dragover", function (ev) {
    ev.preventDefault();
    chat.classList.add("drop-over");
  });
  chat.addEventListener("dragleave", function (ev) {
    if (ev.relatedTarget && chat.contains(ev.relatedTarget)) return;
    chat.classList.remove("drop-over");
  });
  chat.addEventListener("drop", function (ev) {
    ev.preventDefault();
    chat.classList.remove("drop-over");
    const files = ev.dataTransfer && ev.dataTransfer.files;
    if (IN_SHELL && !loginBlocks() && files && files.length) takeImageFile(files[0]);
  });
  // A file dropped anywhere else must not make the window navigate to it.
  document.addEventListener("dragover", function (ev) { ev.preventDefault(); });
  document.addEventListener("drop", function (ev) { ev.preventDefault(); });

  // ---------------------------------------------------------------- memory panel

  let memoryPanelOpen = false;
  const BADGES = { fact: "事实", preference: "偏好", event: "小事", state: "状态" };

  function memoryListText(text) {
    memoryList.textContent = "";
    const el = document.createElement("div");
    el.className = "memory-empty";
    el.textContent = text;
    memoryList.appendChild(el);
  }

  function loadMemoryList() {
    if (!IN_SHELL) {
      memoryListText("不在桌面应用内，看不到记忆。");
      return;
    }
    invoke("get_memories").then(function (items) {
      const list = Array.isArray(items) ? items : [];
      if (!list.length) {
        memoryListText("还没记住什么小事，和我多聊聊吧。");
        return;
      }
      memoryList.textContent = "";
      list.slice().reverse().forEach(function (item) {
        const row = document.createElement("div");
        row.className = "memory-row";
        const kind = item && Object.prototype.hasOwnProperty.call(BADGES, item.kind) ? item.kind : "fact";
        const badge = document.createElement("span");
        badge.className = "memory-badge " + kind;
        badge.textContent = BADGES[kind];
        const text = document.createElement("span");
        text.className = "memory-text";
        text.textContent = item && item.text != null ? String(item.text) : "";
        row.appendChild(badge);
        row.appendChild(text);
        memoryList.appendChild(row);
      });
    }, function () {
      memoryListText("记忆读不出来，稍后再试。");
    });
  }

  function openMemoryPanel() {
    memoryPanelOpen = true;
    memoryPanel.hidden = false;
    loadMemoryList();
  }
  function closeMemoryPanel() {
    memoryPanelOpen = false;
    memoryPanel.hidden = true;
  }
  $("memory-btn").addEventListener("click", function () {
    if (memoryPanelOpen) closeMemoryPanel(); else openMemoryPanel();
  });
  $("memory-close").addEventListener("click", closeMemoryPanel);

  twoStep($("history-clear"), "再点一次确认清空", 3000, function () {
    if (!IN_SHELL) return;
    invoke("clear_chat_history").then(function () {
      messages.textContent = "";
      history.count = 0;
      addNote("聊天记录已清空啦。");
    }, ignore);
  });

  // ---------------------------------------------------------------- menu items
  // The menu itself opens with the pet interaction work; its items act already.

  function hideMenu() {
    const menu = $("menu");
    if (menu.hidden) return;
    menu.hidden = true;
    reportClickRegions();
  }

  $("menu-chat").addEventListener("click", function (ev) {
    ev.stopPropagation();
    hideMenu();
    if (chatOpen) chatInput.focus(); else openChat();
  });

  // ---------------------------------------------------------------- gear

  $("gear").addEventListener("click", function (ev) {
    ev.stopPropagation();
    invoke("open_settings").catch(function (err) { toast("打开设置失败：" + errorText(err), true); });
  });

  // ---------------------------------------------------------------- events from the native side

  function onGreet(payload) {
    const p = payload && typeof payload === "object" ? payload : {};
    const text = p.text ? String(p.text) : "你好呀，我是潮粒～";
    const inChat = root.classList.contains("chat-open");
    logFrontend("GREET", "kind=" + (p.kind ? String(p.kind) : "?") + ", chatOpen flag=" + chatOpen +
      ", DOM chat-open=" + inChat + ", action=" + (inChat ? "chat" : "bubble"));
    if (inChat) addMessage("whale", text); else showBubble(text);
  }

  function onMemoryLearned(payload) {
    const count = payload && Number(payload.learned);
    if (!(count > 0)) return;
    if (chatOpen) {
      addNote("✎ 记下啦：这次说的 " + count + " 件小事我记住了");
      refreshStatus();
    }
    if (memoryPanelOpen) loadMemoryList();
  }

  function onNicknameConfirmRequest(payload) {
    const name = payload && payload.name != null ? String(payload.name) : "";
    if (!name) return;
    const line = "以后就叫你 " + name + "，好吗？";
    if (chatOpen) addMessage("whale", line); else showBubble(line);
  }

  // ---------------------------------------------------------------- published interface

  function published(run) {
    return function () {
      if (!IN_SHELL) {
        toast(PREVIEW_TOAST, true);
        return Promise.reject(new Error(PREVIEW_ERROR));
      }
      return run.apply(null, arguments);
    };
  }

  window.tidemote = Object.freeze({
    listDir: published(function (relPath) {
      return invoke("file_list_dir", { relPath: relPath == null ? "" : relPath });
    }),
    readFile: published(function (relPath) {
      return invoke("file_read", { relPath: relPath });
    }),
    writeFile: published(function (relPath, content) {
      return invoke("file_write", { relPath: relPath, content: content }).then(function (bytes) {
        toast("已写入 " + relPath + "（" + bytes + " 字节）");
        return bytes;
      });
    }),
    createFile: published(function (relPath) {
      return invoke("file_create", { relPath: relPath }).then(function (result) {
        toast("已新建 " + relPath);
        return result;
      });
    }),
    getWorkspaceRoot: published(function () { return invoke("get_workspace_root"); }),
    setWorkspaceRoot: published(function (path) { return invoke("set_workspace_root", { path: path }); }),
    requestCommand: published(function (command, purpose) {
      return invoke("cmd_request", { command: command, purpose: purpose == null ? "" : purpose });
    }),
    listPending: published(function () { return invoke("cmd_list_pending"); }),
  });

  // ---------------------------------------------------------------- start

  function start() {
    motion.last = Date.now();
    stepMotion();
    paintInput();
    paintOceanLabel();
    refreshStatus();

    if (!IN_SHELL) {
      setText($("shell-notice"), PREVIEW_NOTICE);
      $("shell-notice").hidden = false;
      loadHistory();
      return;
    }

    const subscriptions = {
      "greet": onGreet,
      "memory-learned": onMemoryLearned,
      "nickname-confirm-request": onNicknameConfirmRequest,
      "auth-changed": applyAuthStatus,
      "open-chat": showChatPanel,
      "close-chat": hideChatPanel,
      "open-chat-request": openChat,
    };
    Object.keys(subscriptions).forEach(function (name) {
      listen(name, subscriptions[name]).catch(function (err) { console.error("listen " + name + ":", err); });
    });

    loadHistory();
    invoke("get_nickname").then(function (name) {
      if (name) nickname = String(name);
    }, ignore);
    invoke("get_settings").then(function (settings) {
      if (settings && settings.ocean_sound === true && !oceanOn) setText(menuOcean, "海浪声：开（点一下出声）");
    }, ignore);

    pollActivity();
    setInterval(pollActivity, 5000);
    setInterval(function () {
      if (!chatOpen && face !== "sleeping" && !pressPending() && Math.random() < 0.4) leap();
    }, 25000);
    reportClickRegions();
  }

  // Presses on the whale are told apart from drags with the pet interaction work.
  function pressPending() { return false; }

  start();
})();
