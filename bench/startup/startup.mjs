// Driver of bench/startup/run.sh (uses the desktop test harness for the display and
// the program). The program is measured in its testable build, which differs from
// the shipped one only by the idle test-control socket.
//
// Each run starts one window (or the program), reads the window's pixels from the X
// server as fast as it can until the whale's body shows (the first painted frame that
// shows it), and reads the memory of the whole process tree 7 s after the start. The
// runs of the different windows take turns, so that a change in the machine's load
// falls on all of them alike.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { startDisplay, startProgram, descendants, waitFor, x11 } from '../../tests/desktop/harness.mjs';

const [build, runsText] = process.argv.slice(2);
const runs = Number(runsText) || 3;
const memoryAtMs = 7000;
const frameTimeoutMs = 20000;
const scratch = mkdtempSync(join(tmpdir(), 'tidemote-startup-'));
const distDir = process.env.TIDEMOTE_DIST_DIR || join(build, 'dist');
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// The program sets these for its web views (unless the user has; see
// src/platform/gtk/software_rendering.h); the bare windows get the same, so that they
// paint the way the program does.
const rendering = { LP_NUM_THREADS: '1', WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1', GLIBC_TUNABLES: 'glibc.malloc.mmap_threshold=131072' };
const webkitDefaultPainting = { LP_NUM_THREADS: '1' };

// Proportional set size of the process and everything below it, by role: the program
// or bare window itself, WebKit's page process, its network process.
function memoryOfTree(pid) {
  const roles = { ui: 0, web: 0, network: 0, other: 0 };
  let rss = 0;
  let processes = 0;
  for (const member of [pid, ...descendants(pid)]) {
    try {
      const text = readFileSync(`/proc/${member}/smaps_rollup`, 'utf8');
      const name = readFileSync(`/proc/${member}/comm`, 'utf8').trim();
      const pss = Number(/^Pss:\s+(\d+) kB/m.exec(text)?.[1] ?? 0) / 1024;
      rss += Number(/^Rss:\s+(\d+) kB/m.exec(text)?.[1] ?? 0) / 1024;
      const role = member === pid ? 'ui' : name.startsWith('WebKitWebProces') ? 'web'
        : name.startsWith('WebKitNetworkPr') ? 'network' : 'other';
      roles[role] += pss;
      processes += 1;
    } catch {
      // a sandbox helper without a readable map, or gone
    }
  }
  return { rssMiB: rss, pssMiB: roles.ui + roles.web + roles.network + roles.other, ...roles, processes };
}

// The whale's body, well inside the drawing whatever its float and drift (see
// tests/desktop/pet-pixels.test.mjs): its colour there means a frame with the whale.
const bodyAt = [Math.round(8 + (48 * 200) / 160), Math.round(8 + (72 * 200) / 160)];
const whaleBody = [0x2e, 0x7d, 0x7b];

// One read of the window's own pixels (xwd keeps a 32-bit window's alpha): whether the
// whale's body shows; null while the window cannot be read (not mapped yet).
async function whaleShows(display, xid, file) {
  try {
    await x11(display.display, 'xwd', ['-id', String(xid), '-silent', '-out', file]);
  } catch {
    return null;
  }
  const dump = readFileSync(file);
  const field = (i) => dump.readUInt32BE(i * 4);
  const [headerSize, , , depth, width, height] = [0, 1, 2, 3, 4, 5].map(field);
  if (depth !== 32 && depth !== 24) return false;
  if (bodyAt[0] >= width || bodyAt[1] >= height) return false;
  const offset = headerSize + field(19) * 12 + bodyAt[1] * field(12) + bodyAt[0] * 4;
  const value = field(7) === 0 ? dump.readUInt32LE(offset) : dump.readUInt32BE(offset);
  const pixel = [(value >>> 16) & 255, (value >>> 8) & 255, value & 255, depth === 32 ? (value >>> 24) & 255 : 255];
  return pixel[3] === 255 && pixel.slice(0, 3).every((c, i) => Math.abs(c - whaleBody[i]) <= 12);
}

// Reads the window until the whale shows; the time of that read, since the start (the
// moment of the spawn, in this process's clock), and how often the window was read.
async function firstWhaleFrame(display, startedAt, xidOf) {
  const deadline = startedAt + frameTimeoutMs;
  let xid = null;
  while (!xid && performance.now() < deadline) {
    xid = await xidOf();
    if (!xid) await sleep(10);
  }
  const file = join(scratch, `frame-${Math.random().toString(16).slice(2)}.xwd`);
  let reads = 0;
  let readable = null;
  const firstRead = performance.now();
  while (xid && performance.now() < deadline) {
    reads += 1;
    const shows = await whaleShows(display, xid, file);
    if (shows !== null && readable === null) readable = performance.now() - startedAt;
    if (shows) {
      const now = performance.now();
      return { frameMs: now - startedAt, readableMs: readable, readEveryMs: (now - firstRead) / reads };
    }
  }
  return { frameMs: null, readableMs: readable, readEveryMs: null };
}

async function measureProgram(display, env) {
  const startedAt = performance.now();
  const program = await startProgram({ display, binary: join(build, 'tidemote-testable'), env });
  try {
    const frame = await firstWhaleFrame(display, startedAt, async () => (await program.window('main').catch(() => null))?.xid);
    const windows = await program.waitForPages(['main'], { timeout: 60000 });
    const main = windows.find((window) => window.label === 'main');
    await sleep(Math.max(0, memoryAtMs - (performance.now() - startedAt)));
    return { loadMs: main.load_finished_ms, mappedMs: main.mapped_ms, ...frame, ...memoryOfTree(program.pid) };
  } finally {
    await program.stop();
  }
}

// A bare window: `binary` prints "load_finished_ms <n>" and, if it reports them,
// "mapped_ms <n> xid <id>" (both since its start).
async function measureBare(display, binary, args, env, showsWhale) {
  const startedAt = performance.now();
  const child = spawn(binary, args, {
    env: { ...process.env, DISPLAY: display.display, NO_AT_BRIDGE: '1', ...env },
    stdio: ['ignore', 'pipe', 'ignore'],
    detached: true,
  });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  try {
    const frame = showsWhale
      ? await firstWhaleFrame(display, startedAt, async () => Number(/xid (\d+)/.exec(output)?.[1]) || null)
      : { frameMs: null, readEveryMs: null };
    const loadMs = await waitFor(() => Number(/load_finished_ms ([\d.]+)/.exec(output)?.[1]) || null, {
      timeout: 60000,
      what: 'the bare page',
    });
    await sleep(Math.max(0, memoryAtMs - (performance.now() - startedAt)));
    const mappedMs = Number(/mapped_ms ([\d.]+)/.exec(output)?.[1]) || null;
    return { loadMs, mappedMs, ...frame, ...memoryOfTree(child.pid) };
  } finally {
    const tree = descendants(child.pid);
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {}
    for (const pid of tree) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {}
    }
  }
}

const bareWindow = join(build, 'bench', 'idle-cpu-bare');
const petPage = (compositing) => ['--size', '216', '--file', join(distDir, 'index.html'), '--compositing', compositing,
  '--transparent', '--fake-idle', '0'];
const subjects = [
  { key: 'program', name: 'tidemote (pet window; the settings page loads when the window is first shown)',
    measure: (display) => measureProgram(display, {}) },
  { key: 'programDirect', name: 'tidemote with every window painting directly (the old painting: trails on a compositing desktop)',
    measure: (display) => measureProgram(display, { TIDEMOTE_TEST_DIRECT_PAINTING: '1' }) },
  { key: 'anchor', name: 'anchor: bare transparent window, the pet page, composited as the pet window is',
    measure: (display) => measureBare(display, bareWindow, petPage('always'), rendering, true) },
  { key: 'bareDirect', name: 'the same bare window painting directly (trails on a compositing desktop)',
    measure: (display) => measureBare(display, bareWindow, petPage('never'), rendering, true) },
  { key: 'bareGl', name: 'the anchor with WebKit\'s default painting of layers (Skia through GL)',
    measure: (display) => measureBare(display, bareWindow, petPage('always'), webkitDefaultPainting, true) },
  { key: 'bareStatic', name: 'bare GTK + WebKitGTK window, static page, WebKit\'s defaults',
    measure: (display) => measureBare(display, join(build, 'bench', 'bare-webview'), [], {}, false) },
];

const median = (values) => {
  const known = values.filter((value) => value !== null && value !== undefined && !Number.isNaN(value));
  return known.length ? [...known].sort((a, b) => a - b)[Math.floor(known.length / 2)] : null;
};
const show = (value, digits) => (value === null || value === undefined ? '-' : value.toFixed(digits));

function report(name, samples) {
  const line = (label, key, digits) => {
    console.log(`  ${label.padEnd(42)} median ${show(median(samples.map((s) => s[key])), digits).padStart(6)}   runs ${
      samples.map((s) => show(s[key], digits)).join(' / ')}`);
  };
  console.log(name);
  line('load-finished after start (ms):', 'loadMs', 0);
  line('map to the first frame with the whale (ms):', 'whaleMs', 0);
  line('PSS of the process tree (MiB):', 'pssMiB', 0);
  line('  of which the program or window (MiB):', 'ui', 0);
  line('  of which the page process (MiB):', 'web', 0);
  line('  of which the network process (MiB):', 'network', 0);
  line('RSS of the process tree (MiB):', 'rssMiB', 0);
  console.log(`  processes in the tree:                     ${samples.map((s) => s.processes).join(' / ')}`);
}

const display = await startDisplay();
try {
  const results = Object.fromEntries(subjects.map((subject) => [subject.key, []]));
  for (let run = 0; run < runs; ++run) {
    for (const subject of subjects) {
      const sample = await subject.measure(display);
      // The window's own report of its map; a build without it, from the first read of
      // the window that succeeded (later by up to one read).
      const mappedMs = sample.mappedMs ?? sample.readableMs;
      sample.whaleMs = sample.frameMs !== null && mappedMs ? sample.frameMs - mappedMs : null;
      results[subject.key].push(sample);
    }
  }
  const reads = median(Object.values(results).flat().map((s) => s.readEveryMs));
  console.log(`startup (${runs} runs each, taking turns; memory ${memoryAtMs / 1000} s after the start; Xvfb, software rendering; ` +
    `the window read every ${show(reads, 0)} ms for its first frame with the whale)`);
  for (const subject of subjects) report(subject.name, results[subject.key]);
  const ratio = (key, of, to) => {
    const a = median(results[of].map((s) => s[key]));
    const b = median(results[to].map((s) => s[key]));
    return a !== null && b ? (a / b).toFixed(2) : '-';
  };
  console.log(`tidemote against the anchor: PSS ${ratio('pssMiB', 'program', 'anchor')} x (goal: within 1.1 x), ` +
    `page process ${ratio('web', 'program', 'anchor')} x, load-finished ${ratio('loadMs', 'program', 'anchor')} x, ` +
    `first frame with the whale ${ratio('whaleMs', 'program', 'anchor')} x`);
  // What compositing the transparent window costs by itself, in the bare window and in
  // the program: the part that stays unless the trails come back.
  const difference = (of, to, key = 'pssMiB') => {
    const a = median(results[of].map((s) => s[key]));
    const b = median(results[to].map((s) => s[key]));
    if (a === null || b === null) return '-';
    return `${a - b >= 0 ? '+' : ''}${(a - b).toFixed(0)}`;
  };
  console.log(`compositing the pet window, side by side with painting it directly: bare window ${difference('anchor', 'bareDirect')} MiB ` +
    `(${ratio('pssMiB', 'anchor', 'bareDirect')} x), tidemote ${difference('program', 'programDirect')} MiB ` +
    `(${ratio('pssMiB', 'program', 'programDirect')} x); first frame with the whale ${difference('anchor', 'bareDirect', 'whaleMs')} ms / ` +
    `${difference('program', 'programDirect', 'whaleMs')} ms`);
} finally {
  await display.stop();
  rmSync(scratch, { recursive: true, force: true });
}
