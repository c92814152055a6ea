// Driver of bench/soak/run.sh: a day of use of the real program (the testable build)
// under a private Xvfb, logged in to the local test relay on loopback.
//
// Rounds of: one chat turn typed into the chat panel (opened before, closed after;
// the relay's reply streams in and the turn's learning asks the relay for memories),
// then a share of the bridge calls from the pet page, in turn get_settings,
// get_memories, get_chat_history and the status commands the pages use. The round
// trip is timed in the page, from the call to its answer. The PSS of the program and
// every process below it (web and network processes) is read from /proc before the
// first turn, after the warm-up (the first tenth of the rounds), every 50 turns and at
// the end, each after a short rest.
//
// Then the same soak again with every window painting directly, as the program did
// before the pet window was composited (a switch only the testable build reads), and
// the two side by side: what compositing costs in use.
//
// Beside it, in the same rounds, a bare WebKitGTK window (bench/soak/bare_bridge.cpp)
// whose page posts to a script message handler that answers at once: the same calls
// timed by the same code right after ours, so that the ratio of the two round trips
// holds from one machine to the next.
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { descendants, startDisplay, startProgram, startTestRelay, storedLogin } from '../../tests/desktop/harness.mjs';

const [build, callsText, turnsText] = process.argv.slice(2);
const totalCalls = Number(callsText) || 10000;
const totalTurns = Number(turnsText) || 300;
const warmupTurns = Math.max(1, Math.round(totalTurns / 10));
const callsPerTurn = Math.ceil(totalCalls / totalTurns);
const restMs = 3000;
const token = 'soak-session';

// Things a user tells the pet over a day; the relay learns likes, plans, places and
// how the user feels from them. Repeated, so what is learnt levels off after warm-up.
const messages = [
  '我喜欢海豚，今天去看了海', '明天要去爬山', '我住在海边的小城', '今天加班好累', '我在图书馆工作',
  '我喜欢吃西瓜', '周末想去看电影', '有点头疼', '好多了，谢谢你', '你今天过得怎么样',
  '我爱听雨声', '下周要考试了', '给我讲个笑话吧', '我喜欢画画', '晚安啦',
];

// Proportional set size of a process and all below it, in KiB (smaps_rollup): the
// whole, and its anonymous and shared-memory part. The file-backed part (the WebKit,
// JavaScriptCore and LLVM libraries) is shared with every other process that maps
// the same files, so it swings with what else runs on the machine and with the page
// cache; a leak shows in the anonymous part.
function treePss(pid) {
  let total = 0;
  let own = 0;
  const byName = {};
  for (const member of [pid, ...descendants(pid)]) {
    try {
      const text = readFileSync(`/proc/${member}/smaps_rollup`, 'utf8');
      const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
      const name = readFileSync(`/proc/${member}/comm`, 'utf8').trim();
      total += field('Pss');
      own += field('Pss_Anon') + field('Pss_Shmem');
      byName[name] = (byName[name] ?? 0) + field('Pss_Anon') + field('Pss_Shmem');
    } catch {
      // ended meanwhile
    }
  }
  return { total, own, byName };
}

// The bare window: a script goes in on its standard input as a JSON string, its
// result comes back as one JSON line. Every wait is bounded.
async function startBareBridge(binary, display) {
  const child = spawn(binary, [], {
    env: { ...process.env, DISPLAY: display.display, NO_AT_BRIDGE: '1' },
    stdio: ['pipe', 'pipe', 'inherit'],
    detached: true,
  });
  const lines = [];
  let waiting = null;
  createInterface({ input: child.stdout }).on('line', (line) => {
    if (waiting) {
      const deliver = waiting;
      waiting = null;
      deliver(line);
    } else {
      lines.push(line);
    }
  });
  let ended = null;
  child.once('exit', (code, signalName) => {
    ended = `exited (${code ?? signalName})`;
    if (waiting) waiting(null);
  });
  const nextLine = async (what, timeout) => {
    if (lines.length) return lines.shift();
    if (ended) throw new Error(`the bare window ${ended} before ${what}`);
    let timer;
    const line = await new Promise((done) => {
      waiting = done;
      timer = setTimeout(() => {
        waiting = null;
        done(undefined);
      }, timeout);
    });
    clearTimeout(timer);
    if (line === undefined) throw new Error(`the bare window gave no ${what} within ${timeout / 1000} s`);
    if (line === null) throw new Error(`the bare window ${ended} before ${what}`);
    return line;
  };
  const stop = () => {
    const tree = descendants(child.pid);
    child.stdin.end();
    for (const pid of [-child.pid, ...tree]) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // gone already
      }
    }
  };
  try {
    const first = await nextLine('"ready"', 60000);
    if (first !== 'ready') throw new Error(`the bare window said ${first}`);
  } catch (error) {
    stop();
    throw error;
  }
  return {
    async evaluate(body) {
      child.stdin.write(JSON.stringify(body) + '\n');
      const answer = JSON.parse(await nextLine('result of a script', 120000));
      if (!answer.ok) throw new Error(`in the bare window: ${answer.error}`);
      return answer.value;
    },
    stop,
  };
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// In the page: the calls, and one chat turn through the panel. Defined once.
const pageHelpers = `
  const core = window.__SHELL__.core;
  const poll = async (check, what, bound = 30000) => {
    const deadline = performance.now() + bound;
    for (;;) {
      const value = check();
      if (value) return value;
      if (performance.now() > deadline) throw new Error('timed out waiting for ' + what);
      await new Promise((done) => setTimeout(done, 5));
    }
  };
  // The clock's step: WebKit coarsens performance.now() (to 1 ms); then each sample is
  // the mean of a few calls in a row, for a resolution of 0.1 ms.
  let step = Infinity;
  for (let i = 0; i < 50; i++) {
    const a = performance.now();
    let b = a;
    while (b === a) b = performance.now();
    step = Math.min(step, b - a);
  }
  const group = step <= 0.01 ? 1 : Math.ceil(step / 0.1);
  window.__soak = {
    step, group,
    // n calls in order through the list; each sample is the mean of a group of calls
    // of one command when the clock is too coarse for a single one.
    cursor: 0,
    async calls(n, commands) {
      const samples = [];
      for (let done = 0; done < n; ) {
        const [name, args] = commands[this.cursor++ % commands.length];
        const size = Math.min(group, n - done);
        const start = performance.now();
        for (let i = 0; i < size; i++) await core.invoke(name, args);
        samples.push([name, (performance.now() - start) / size, size, done === 0]);
        done += size;
      }
      return samples;
    },
    async turn(text) {
      const chat = document.getElementById('chat');
      // The panel keeps its latest messages only, so a reply shows as a new last one.
      const lastWhale = () => [...document.querySelectorAll('#messages .msg-whale:not(.typing)')].pop();
      await core.invoke('open_chat');
      await poll(() => !chat.hidden && document.getElementById('root').classList.contains('chat-open'), 'the chat panel to open');
      const input = document.getElementById('chat-input');
      await poll(() => !input.disabled, 'the chat input');
      const before = lastWhale();
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      document.getElementById('send-btn').click();
      await poll(() => lastWhale() !== before && !input.disabled, 'the reply');
      const last = [...document.querySelectorAll('#messages .msg-whale:not(.typing) .msg-text')].pop();
      await core.invoke('close_chat');
      await poll(() => !document.getElementById('root').classList.contains('chat-open'), 'the chat panel to close');
      return last ? last.textContent : '';
    },
  };
  return { step, group };
`;

// One soak of the program, with `env` added to its environment, and the bare window
// beside it; prints its figures and returns what the comparison needs.
async function soak(label, env) {
  const relay = await startTestRelay({ build });
  const relayUrl = relay.url;
  const display = await startDisplay();
  const bareBinary = join(build, 'bench', 'bare-bridge');
  let program;
  let bare = null;
  try {
    const session = await fetch(`${relayUrl}/control/sessions`, {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ token, email: 'soak@example.com' }),
    });
    if (!session.ok) throw new Error(`relay session: ${await session.text()}`);
    // A generous day's quota: the soak sends far more than a user's allowance.
    await fetch(`${relayUrl}/control/quota`, {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ daily_limit: 100000, daily_used: 0 }),
    });

    program = await startProgram({
      display,
      binary: join(build, 'tidemote-testable'),
      env: { TIDEMOTE_RELAY_URL: relayUrl, ...env },
      prepare: storedLogin({ relayUrl, token, email: 'soak@example.com' }),
    });
    await program.waitForPages(['main'], { timeout: 60000 });
    const clock = await program.evaluate('main', pageHelpers);
    if (existsSync(bareBinary)) bare = await startBareBridge(bareBinary, display);
    const bareClock = bare ? await bare.evaluate(pageHelpers) : null;

    // The lists, and the status commands the pages ask for (activity, relay, login,
    // greeting) and the nickname.
    const commands = [
      ['get_settings'], ['get_memories'], ['get_chat_history'], ['get_activity_status'], ['get_relay_status'],
      ['get_auth_status'], ['get_greeting_status'], ['get_nickname'],
    ];

    const samples = [];
    const bareSamples = [];
    let callsDone = 0;
    let turnsDone = 0;
    let warm = null;
    await sleep(restMs);
    const trend = [[0, treePss(program.pid)]];
    const started = Date.now();
    for (let round = 0; round < totalTurns; round++) {
      const reply = await program.evaluate('main', `return window.__soak.turn(${JSON.stringify(messages[round % messages.length])})`);
      if (!reply) throw new Error(`turn ${round + 1}: no reply`);
      turnsDone++;
      const n = Math.min(callsPerTurn, totalCalls - callsDone) || callsPerTurn;
      const part = await program.evaluate('main', `return window.__soak.calls(${n}, ${JSON.stringify(commands)})`);
      const barePart = bare ? await bare.evaluate(`return window.__soak.calls(${n}, ${JSON.stringify(commands)})`) : [];
      callsDone += n;
      if (turnsDone > warmupTurns) {
        samples.push(...part);
        bareSamples.push(...barePart);
      }
      if (turnsDone === warmupTurns) {
        await sleep(restMs);
        warm = treePss(program.pid);
        trend.push([turnsDone, warm]);
      } else if (turnsDone % 50 === 0 && turnsDone < totalTurns) {
        await sleep(restMs);
        trend.push([turnsDone, treePss(program.pid)]);
      }
    }
    await sleep(restMs);
    const end = treePss(program.pid);
    trend.push([turnsDone, end]);
    const memories = await program.evaluate('main', "return (await window.__SHELL__.core.invoke('get_memories')).length");
    const domMessages = await program.evaluate('main', "return document.querySelectorAll('#messages .msg').length");

    const summary = (list) => {
      const sorted = list.map(([, ms]) => ms).sort((a, b) => a - b);
      const calls = list.reduce((sum, [, , size]) => sum + size, 0);
      return { sorted, calls, mean: list.reduce((sum, [, ms, size]) => sum + ms * size, 0) / calls };
    };
    const { sorted: times, calls: measuredCalls, mean: meanMs } = summary(samples);
    const perCommand = commands.map(([name]) => {
      const own = samples.filter(([n]) => n === name).map(([, ms]) => ms).sort((a, b) => a - b);
      return own.length ? `${name} ${percentile(own, 50).toFixed(2)} / ${percentile(own, 99).toFixed(2)}` : `${name} -`;
    });
    const [load1, load5] = loadavg();
    console.log(`soak, ${label} (${turnsDone} chat turns, ${callsDone} bridge calls in ${((Date.now() - started) / 1000).toFixed(0)} s; ` +
      `Xvfb, ${cpus().length} cores, load ${load1.toFixed(1)} / ${load5.toFixed(1)} (1 / 5 min))`);
    console.log(`  bridge round trip, page to page (${measuredCalls} calls after warm-up, ${
      clock.group === 1 ? 'each timed alone' : `each sample the mean of ${clock.group} calls in a row: the page clock steps ${clock.step.toFixed(3)} ms`}):`);
    console.log(`    median ${percentile(times, 50).toFixed(3)} ms, p99 ${percentile(times, 99).toFixed(3)} ms, ` +
      `max ${times[times.length - 1].toFixed(3)} ms, mean ${meanMs.toFixed(3)} ms   (goal: median under 0.5 ms)`);
    console.log(`    by command, median / p99 in ms: ${perCommand.join(', ')}`);
    // The first calls after a pause wake threads that slept in both processes; later
    // calls in a row find them awake.
    const medianOf = (list) => (list.length ? percentile(list.map(([, ms]) => ms).sort((a, b) => a - b), 50).toFixed(3) : '-');
    console.log(`    first group after each chat turn ${medianOf(samples.filter((sample) => sample[3]))} ms, ` +
      `the groups after it ${medianOf(samples.filter((sample) => !sample[3]))} ms (medians)`);
    let bridgeRatio = null;
    if (bareSamples.length) {
      const bareRun = summary(bareSamples);
      const bareTimes = bareRun.sorted;
      console.log(`  bare WebKitGTK window, its page posting to a handler that answers at once, the same calls timed the same way ` +
        `right after ours in each round (${bareRun.calls} calls, ${
          bareClock.group === 1 ? 'each timed alone' : `each sample the mean of ${bareClock.group} calls in a row`}):`);
      console.log(`    median ${percentile(bareTimes, 50).toFixed(3)} ms, p99 ${percentile(bareTimes, 99).toFixed(3)} ms, ` +
        `max ${bareTimes[bareTimes.length - 1].toFixed(3)} ms, mean ${bareRun.mean.toFixed(3)} ms`);
      console.log(`    first group after each chat turn ${medianOf(bareSamples.filter((sample) => sample[3]))} ms, ` +
        `the groups after it ${medianOf(bareSamples.filter((sample) => !sample[3]))} ms (medians)`);
      const ratio = (p) => (percentile(times, p) / percentile(bareTimes, p)).toFixed(2);
      bridgeRatio = ratio(50);
      console.log(`  ours against the bare window: median ${ratio(50)} x, p99 ${ratio(99)} x, mean ${(meanMs / bareRun.mean).toFixed(2)} x`);
    } else {
      console.log(`  bare WebKitGTK window: ${bareBinary} not built, no comparison`);
    }
    console.log(`  PSS of the process tree, after warm-up (${warmupTurns} turns) -> at the end (goal: within 5 %):`);
    console.log(`    whole       ${mib(warm.total)} -> ${mib(end.total)}: ${growth(end.total, warm.total)}`);
    console.log(`    anon + shm  ${mib(warm.own)} -> ${mib(end.own)}: ${growth(end.own, warm.own)}   (what a leak grows)`);
    const names = Object.keys(end.byName);
    console.log(`    anon + shm by process: ${names.map((n) => `${n} ${mib(warm.byName[n] ?? 0)} -> ${mib(end.byName[n])}`).join(', ')}`);
    console.log(`    trend (whole / anon + shm): ${trend.map(([t, p]) => `${t} turns ${mib(p.total)} / ${mib(p.own)}`).join(', ')}`);
    console.log(`  at the end: ${memories} memories, ${domMessages} messages in the chat panel`);
    return { trend, bridgeRatio };
  } finally {
    bare?.stop();
    await program?.stop();
    await display.stop();
    relay.stop();
  }
}

const growth = (after, before) => {
  const percent = (100 * (after - before)) / before;
  return `${percent >= 0 ? '+' : ''}${percent.toFixed(1)} %`;
};

// This build, then the same soak with every window painting directly, as the program
// did before the pet window was composited (its picture then leaves trails on a
// compositing desktop): the yardstick of what compositing costs in use. SOAK_ANCHOR=0
// runs this build alone.
const ours = await soak('this build', {});
if (process.env.SOAK_ANCHOR !== '0') {
  const anchor = await soak('every window painting directly (the old painting, the anchor)', { TIDEMOTE_TEST_DIRECT_PAINTING: '1' });
  // The page process is the one that composites; its anonymous memory is where the
  // painting shows.
  const page = (p) => p.byName.WebKitWebProces ?? 0;
  const at = (trend, turns) => trend.reduce((best, item) => (Math.abs(item[0] - turns) < Math.abs(best[0] - turns) ? item : best))[1];
  const marks = [0, 100, 200, totalTurns].filter((t, i, all) => t <= totalTurns && all.indexOf(t) === i);
  console.log(`soak, this build beside the old painting (PSS of the process tree at turns ${marks.join(' / ')}):`);
  const row = (name, trend) => `    ${name.padEnd(18)} whole ${marks.map((t) => mib(at(trend, t).total)).join(' / ')};  ` +
    `anon + shm ${marks.map((t) => mib(at(trend, t).own)).join(' / ')};  ` +
    `page process anon + shm ${marks.map((t) => mib(page(at(trend, t)))).join(' / ')}`;
  console.log(row('this build', ours.trend));
  console.log(row('old painting', anchor.trend));
  const last = (trend) => trend[trend.length - 1][1];
  const mark = Math.min(100, totalTurns);
  // The whole PSS counts a share of every library page, which other processes on the
  // machine that map the same libraries (other WebKit programs) take part of: it is
  // comparable between the two soaks on a quiet machine only. The anonymous part is not.
  console.log(`  at the end, this build against the old painting: whole ${(last(ours.trend).total / last(anchor.trend).total).toFixed(2)} x ` +
    `(goal: within 1.25 x), anon + shm ${(last(ours.trend).own / last(anchor.trend).own).toFixed(2)} x, ` +
    `page process ${(page(last(ours.trend)) / page(last(anchor.trend))).toFixed(2)} x`);
  const grew = (trend) => `whole ${growth(last(trend).total, at(trend, mark).total)}, anon + shm ${growth(last(trend).own, at(trend, mark).own)}, ` +
    `page process ${growth(page(last(trend)), page(at(trend, mark)))}`;
  console.log(`  growth from turn ${mark} to the end (goal: within 2 %): this build ${grew(ours.trend)}; old painting ${grew(anchor.trend)}`);
  console.log(`  bridge round trip against the bare window (median): this build ${ours.bridgeRatio ?? '-'} x, old painting ${anchor.bridgeRatio ?? '-'} x`);
}
