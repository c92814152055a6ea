// Processor time of a process and all its descendants over a window of time, from
// /proc (utime + stime). Processes that start during the window count from zero;
// children that end during it are reaped into their parent's cutime/cstime, which
// is counted for the whole tree too.
//
//   node tree-cpu.mjs PID SECONDS  ->  prints "cpu_seconds wall_seconds percent_of_core"
import { readFileSync, readdirSync } from 'node:fs';
import { execFileSync } from 'node:child_process';

const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;

function readStat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = text.slice(text.lastIndexOf(')') + 2).split(' ');
    // fields after the name: state(0) ppid(1) ... utime(11) stime(12) cutime(13) cstime(14)
    return { ppid: Number(f[1]), own: Number(f[11]) + Number(f[12]), reaped: Number(f[13]) + Number(f[14]) };
  } catch {
    return null;
  }
}

export function treeTicks(root) {
  const stats = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const s = readStat(Number(entry));
    if (s) stats.set(Number(entry), s);
  }
  const inTree = new Set([root]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const [pid, s] of stats) {
      if (!inTree.has(pid) && inTree.has(s.ppid)) { inTree.add(pid); grew = true; }
    }
  }
  const perPid = new Map();
  for (const pid of inTree) {
    const s = stats.get(pid);
    if (s) perPid.set(pid, s.own + s.reaped);
  }
  return perPid;
}

// Processor ticks of the threads of `pid` named `name` (their comm).
export function threadTicks(pid, name) {
  let ticks = 0;
  try {
    for (const tid of readdirSync(`/proc/${pid}/task`)) {
      try {
        if (readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim() !== name) continue;
        const text = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        const f = text.slice(text.lastIndexOf(')') + 2).split(' ');
        ticks += Number(f[11]) + Number(f[12]);
      } catch {
        // the thread ended meanwhile
      }
    }
  } catch {
    // the process is gone
  }
  return ticks;
}

// `threads`: names of threads of the root process whose share is reported apart (byThread).
export async function measure(root, seconds, threads = []) {
  const threadsBefore = threads.map((name) => threadTicks(root, name));
  const before = treeTicks(root);
  const start = process.hrtime.bigint();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const after = treeTicks(root);
  const wall = Number(process.hrtime.bigint() - start) / 1e9;
  let ticks = 0;
  const byName = {};
  for (const [pid, t] of after) {
    const d = t - (before.get(pid) || 0);
    ticks += d;
    let name = '?';
    try { name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch {}
    byName[name] = (byName[name] || 0) + d / ticksPerSecond;
  }
  const cpu = ticks / ticksPerSecond;
  const byThread = {};
  threads.forEach((name, i) => { byThread[name] = (threadTicks(root, name) - threadsBefore[i]) / ticksPerSecond; });
  return { cpu, wall, percent: (100 * cpu) / wall, byName, byThread };
}

if (process.argv[1] && process.argv[1].endsWith('tree-cpu.mjs')) {
  const [pid, seconds] = process.argv.slice(2).map(Number);
  const r = await measure(pid, seconds || 60);
  console.log(`${r.cpu.toFixed(2)} ${r.wall.toFixed(2)} ${r.percent.toFixed(2)}`);
}
