// Driver of bench/startup/run.sh (uses the desktop test harness for the display and
// the program). The program is measured in its testable build, which differs from
// the shipped one only by the idle test-control socket.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { startDisplay, startProgram, descendants, waitFor } from '../../tests/desktop/harness.mjs';

const [build, runsText] = process.argv.slice(2);
const runs = Number(runsText) || 3;
const idleMs = 5000;

function memoryOfTree(pid) {
  let rss = 0;
  let pss = 0;
  let processes = 0;
  for (const member of [pid, ...descendants(pid)]) {
    try {
      const text = readFileSync(`/proc/${member}/smaps_rollup`, 'utf8');
      rss += Number(/^Rss:\s+(\d+) kB/m.exec(text)?.[1] ?? 0);
      pss += Number(/^Pss:\s+(\d+) kB/m.exec(text)?.[1] ?? 0);
      processes += 1;
    } catch {
      // a sandbox helper without a readable map, or gone
    }
  }
  return { rssMiB: rss / 1024, pssMiB: pss / 1024, processes };
}

async function measureProgram(display) {
  const program = await startProgram({ display, binary: join(build, 'tidemote-testable') });
  try {
    const windows = await program.waitForPages(['main'], { timeout: 60000 });
    const loadMs = windows.find((window) => window.label === 'main').load_finished_ms;
    await new Promise((done) => setTimeout(done, idleMs));
    return { loadMs, ...memoryOfTree(program.pid) };
  } finally {
    await program.stop();
  }
}

async function measureBare(display) {
  const child = spawn(join(build, 'bench', 'bare-webview'), [], {
    env: { ...process.env, DISPLAY: display.display, NO_AT_BRIDGE: '1' },
    stdio: ['ignore', 'pipe', 'ignore'],
    detached: true,
  });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  try {
    const loadMs = await waitFor(() => Number(/load_finished_ms ([\d.]+)/.exec(output)?.[1]) || null, {
      timeout: 60000,
      what: 'the bare page',
    });
    await new Promise((done) => setTimeout(done, idleMs));
    return { loadMs, ...memoryOfTree(child.pid) };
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

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function report(name, samples) {
  const line = (key, digits) => samples.map((sample) => sample[key].toFixed(digits)).join(' / ');
  console.log(`${name}`);
  console.log(`  load-finished after start (ms): median ${median(samples.map((s) => s.loadMs)).toFixed(0)}   runs ${line('loadMs', 0)}`);
  console.log(`  RSS of the process tree (MiB):  median ${median(samples.map((s) => s.rssMiB)).toFixed(0)}   runs ${line('rssMiB', 0)}`);
  console.log(`  PSS of the process tree (MiB):  median ${median(samples.map((s) => s.pssMiB)).toFixed(0)}   runs ${line('pssMiB', 0)}`);
  console.log(`  processes in the tree:          ${samples.map((s) => s.processes).join(' / ')}`);
}

const display = await startDisplay();
try {
  const program = [];
  const bare = [];
  for (let run = 0; run < runs; ++run) {
    program.push(await measureProgram(display));
    bare.push(await measureBare(display));
  }
  console.log(`startup (${runs} runs each, memory after ${idleMs / 1000} s idle, Xvfb, software rendering)`);
  report('tidemote (pet window + hidden settings window)', program);
  report('bare GTK + WebKitGTK window, static page', bare);
} finally {
  await display.stop();
}
