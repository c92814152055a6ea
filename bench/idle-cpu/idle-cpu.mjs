// Driver of bench/idle-cpu/run.sh: processor time (utime + stime of the whole process
// tree, from /proc) of the idle pet on screen with its animations running, beside a
// bare GTK + WebKitGTK window of the same size running one continuous CSS transform
// animation. Uses the desktop test harness for the display and the program.
import { spawn } from 'node:child_process';
import { join } from 'node:path';

import { startDisplay, startProgram, descendants } from '../../tests/desktop/harness.mjs';
import { measure } from './tree-cpu.mjs';

const [build, secondsText, warmupText] = process.argv.slice(2);
const seconds = Number(secondsText) || 60;
const warmupSeconds = Number(warmupText) || 10;
// Extra environment for the pet's run, for trying renderer settings: IDLE_CPU_PET_ENV="A=1 B=2".
const petEnv = () => Object.fromEntries((process.env.IDLE_CPU_PET_ENV || '').split(/\s+/).filter(Boolean).map((kv) => kv.split('=')));
const sleep = (s) => new Promise((done) => setTimeout(done, s * 1000));

// `asleep`: the sleep switch turned on from the pet's menu first, as a user does.
async function measurePet(display, binary, asleep) {
  const program = await startProgram({ display, binary, env: petEnv() });
  try {
    await program.waitForPages(['main', 'settings'], { timeout: 60000 });
    // A first run opens the settings window; the pet alone is what sits on the desktop.
    await program.evaluate('settings', "await window.__SHELL__.core.invoke('close_settings'); return true").catch(() => {});
    if (asleep) {
      await program.evaluate('main', `document.getElementById('menu-sleep').click();
        for (let i = 0; i < 50 && !document.getElementById('root').classList.contains('face-sleeping'); i++)
          await new Promise((done) => setTimeout(done, 100));
        return true;`);
    }
    await sleep(warmupSeconds);
    // The activity sampler's own thread (its 200 ms cycle runs all day) is shown apart.
    const figures = await measure(program.pid, seconds, ['activity']);
    const end = await program.evaluate('main', `const a = await window.__SHELL__.core.invoke('get_activity_status');
      return { classes: document.getElementById('root').className, idle: a && a.idle_seconds };`)
      .catch((error) => ({ error: String(error) }));
    // Idle 60 s or more adds a rising bubble every 5 s; 300 s or more, sleep and Z's.
    return { ...figures, note: end.error ? `activity figures unavailable (${end.error}): calm state`
      : `at the end: idle ${end.idle} s, root classes "${end.classes}"` };
  } finally {
    await program.stop();
  }
}

async function measureBare(display, args, env = {}) {
  const child = spawn(join(build, 'bench', 'idle-cpu-bare'), ['--size', '216', ...args], {
    env: { ...process.env, DISPLAY: display.display, NO_AT_BRIDGE: '1', ...env },
    stdio: 'ignore',
    detached: true,
  });
  try {
    await sleep(warmupSeconds);
    return await measure(child.pid, seconds);
  } finally {
    const tree = descendants(child.pid);
    try { process.kill(-child.pid, 'SIGKILL'); } catch {}
    for (const pid of tree) {
      try { process.kill(pid, 'SIGKILL'); } catch {}
    }
  }
}

const line = (name, r) =>
  `  ${name.padEnd(52)} ${r.cpu.toFixed(2).padStart(6)} s over ${r.wall.toFixed(1)} s = ${r.percent.toFixed(2).padStart(6)} % of a core\n` +
  `    by process: ${Object.entries(r.byName).filter(([, s]) => s > 0).map(([n, s]) => `${n} ${(100 * s / r.wall).toFixed(2)} %`).join(', ')}` +
  (r.byThread && Object.keys(r.byThread).length
    ? `\n    of which threads: ${Object.entries(r.byThread).map(([n, s]) => `${n} ${(100 * s / r.wall).toFixed(3)} %`).join(', ')}`
    : '');

// The pet page itself in the bare window, transparent and composited like the pet window, with
// a stand-in bridge that reports an idle time: the long-idle states without waiting
// for them (idle 120 s: a rising bubble every 5 s; 400 s: asleep, a Z every 5 s).
// The pages as built (TIDEMOTE_DIST_DIR when set, else the build folder's dist/).
const distDir = process.env.TIDEMOTE_DIST_DIR || join(build, 'dist');
const petPage = (idle) => ['--file', join(distDir, 'index.html'), '--compositing', 'always', '--transparent',
  '--fake-idle', String(idle)];
// The program keeps the software rasteriser to one thread (unless the user set it); so do these.
const petPageEnv = { LP_NUM_THREADS: process.env.LP_NUM_THREADS ?? '1' };

const display = await startDisplay();
try {
  // IDLE_CPU_BEFORE names another build's tidemote-testable: both are then measured in
  // turn, awake and asleep, IDLE_CPU_ROUNDS times (default 2), so that a change shows
  // side by side under the same load.
  const before = process.env.IDLE_CPU_BEFORE;
  const pets = before ? [['before', before], ['this build', join(build, 'tidemote-testable')]]
    : [['', join(build, 'tidemote-testable')]];
  const rounds = Number(process.env.IDLE_CPU_ROUNDS) || (before ? 2 : 1);
  const runs = [];
  for (let round = 1; round <= rounds; round++) {
    for (const asleep of [false, true]) {
      for (const [label, binary] of pets) {
        const name = `tidemote, pet ${asleep ? 'asleep' : 'awake'} on screen (216 x 216)${label ? `, ${label}` : ''}${rounds > 1 ? `, round ${round}` : ''}`;
        runs.push([name, await measurePet(display, binary, asleep)]);
      }
    }
  }
  runs.push(
    ['pet page, bare transparent window, told idle 0 s', await measureBare(display, petPage(0), petPageEnv)],
    ['  the same, told idle 120 s (rising bubbles)', await measureBare(display, petPage(120), petPageEnv)],
    ['  the same, told idle 400 s (asleep, Z\'s)', await measureBare(display, petPage(400), petPageEnv)],
    ['bare GTK + WebKitGTK window, one CSS transform', await measureBare(display, [])],
  );
  const load = (await import('node:os')).loadavg().map((l) => l.toFixed(1)).join(' ');
  console.log(`idle-cpu (${seconds} s after ${warmupSeconds} s warm-up each, Xvfb, software rendering, ${
    (await import('node:os')).cpus().length} cores, load average ${load} at the end)`);
  for (const [name, result] of runs) {
    console.log(line(name, result));
    if (result.note) console.log(`    ${result.note}`);
  }
} finally {
  await display.stop();
}
