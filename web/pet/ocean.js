// The ocean sound, synthesised in the page: looped white noise through a low-pass
// filter, with a slow oscillator swelling the volume. The graph is built on first use
// and kept; while the sound is off the audio context is suspended so it costs nothing.
// Browsers start audio only on a click, so a saved "on" shows in the menu item and
// waits for one.
import { errorText, ignore, invoke } from "../lib/bridge.js";
import { byId, setText } from "../lib/dom.js";
import { GET_SETTINGS, SET_OCEAN_SOUND } from "../lib/names.js";
import { toast } from "../lib/toast.js";
import { hideMenu } from "./menu.js";

const menuOcean = byId("menu-ocean");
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

// Switches the sound on; resolves true once it plays. The context may refuse to run
// (no output, a policy): then the switch falls back to off with a notice.
function oceanSwitchOn() {
  try {
    if (!ocean) {
      ocean = buildOcean();
      if (!ocean) {
        toast("这台电脑播不了海浪声", true);
        oceanOn = false;
        return Promise.resolve(false);
      }
    }
    clearTimeout(oceanSuspendTimer);
    const ctx = ocean.ctx;
    rampTo(ocean.master.gain, 0.12, 1, ctx);
    rampTo(ocean.swellGain.gain, 0.06, 1, ctx);
    oceanOn = true;
    const running = ctx.state === "running" ? Promise.resolve() : ctx.resume();
    return running.then(function () {
      if (ctx.state !== "running") throw new Error("音频没有启动");
      return true;
    });
  } catch (err) {
    return Promise.reject(err);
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

export function paintOceanLabel() {
  setText(menuOcean, oceanOn ? "海浪声：开" : "海浪声：关");
}

// Each switch has a number: an answer that arrives after a newer switch is stale.
let oceanSwitches = 0;

function saveOcean(enabled) {
  invoke(SET_OCEAN_SOUND, { enabled: enabled }).catch(ignore);
}

// "On" is saved only once the sound plays, so the next load never offers a sound
// that did not start; "off" is saved at once.
function toggleOcean() {
  const switchNumber = ++oceanSwitches;
  if (oceanOn) {
    oceanSwitchOff();
    paintOceanLabel();
    saveOcean(false);
    return;
  }
  const playing = oceanSwitchOn();
  paintOceanLabel();
  playing.then(function (started) {
    if (started && switchNumber === oceanSwitches) saveOcean(true);
  }, function (err) {
    if (switchNumber !== oceanSwitches) return;
    oceanSwitchOff();
    paintOceanLabel();
    toast("海浪声打不开：" + errorText(err), true);
  });
}

export function mountOcean() {
  menuOcean.addEventListener("click", function (ev) {
    ev.stopPropagation();
    hideMenu();
    toggleOcean();
  });
}

// The saved choice, read once at start.
export function readOceanSetting() {
  invoke(GET_SETTINGS).then(function (settings) {
    if (settings && settings.ocean_sound === true && !oceanOn) setText(menuOcean, "海浪声：开（点一下出声）");
  }, ignore);
}
