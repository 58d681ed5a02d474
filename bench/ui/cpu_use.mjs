// Where a UI benchmark's processes spend CPU: the bench's own processes
// (everything started below this node process, and the X server it draws
// on) read from /proc, so a figure can say whether the program, its WebKit
// processes, the server or the display took the cores.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { descendants } from '../../tests/e2e/lib/app.mjs';

const read = (file) => {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return null;
  }
};

// utime + stime of a /proc stat line, in clock ticks, and the name in it.
const parseStat = (s) => {
  const comm = s.slice(s.indexOf('(') + 1, s.lastIndexOf(')'));
  const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
  return { comm, ticks: Number(f[11]) + Number(f[12]) };
};

/** The bench's processes: below this node process, and the X server beside it (started by the e2e runner). */
export function benchProcesses() {
  const pids = new Set(descendants(process.pid));
  // tests/e2e/run starts Xvfb, then node under dbus-run-session: the X
  // server is a child of one of node's first ancestors.
  let up = process.ppid;
  for (let i = 0; i < 3 && up > 1; i++) {
    for (const pid of descendants(up)) if (read(`/proc/${pid}/comm`)?.trim() === 'Xvfb') pids.add(pid);
    const st = read(`/proc/${up}/stat`);
    if (!st) break;
    up = Number(st.slice(st.lastIndexOf(')') + 2).split(' ')[1]);
  }
  return [...pids];
}

/** One reading: per process its name, its CPUs, its ticks (dead threads included) and its threads' ticks. */
export function snapshot() {
  const out = new Map();
  for (const pid of benchProcesses()) {
    const st = read(`/proc/${pid}/stat`);
    const status = read(`/proc/${pid}/status`);
    if (!st || !status) continue;
    const { comm, ticks } = parseStat(st);
    const cpus = /Cpus_allowed_list:\s*(\S+)/.exec(status)?.[1] ?? '?';
    const threads = new Map();
    for (const tid of fs.readdirSync(`/proc/${pid}/task`, { throwIfNoEntry: false }) ?? []) {
      const t = read(`/proc/${pid}/task/${tid}/stat`);
      if (!t) continue;
      const th = parseStat(t);
      const name = tid === String(pid) ? `${th.comm} (main)` : th.comm;
      threads.set(name, (threads.get(name) ?? 0) + th.ticks);
    }
    out.set(pid, { comm, cpus, ticks, threads });
  }
  return out;
}

/**
 * What each kind of process used between two readings, busiest first:
 * [{ name, cpus, ticks, threads: [[name, ticks], ...] }] with the processes
 * of one name and CPU set added up.
 */
export function usedBetween(before, after) {
  const groups = new Map();
  for (const [pid, a] of after) {
    const b = before.get(pid);
    const key = `${a.comm}@${a.cpus}`;
    const g = groups.get(key) ?? { name: a.comm, cpus: a.cpus, ticks: 0, threads: new Map() };
    g.ticks += a.ticks - (b?.ticks ?? 0);
    for (const [name, t] of a.threads) g.threads.set(name, (g.threads.get(name) ?? 0) + t - (b?.threads.get(name) ?? 0));
    groups.set(key, g);
  }
  return [...groups.values()]
    .filter((g) => g.ticks > 0)
    .sort((x, y) => y.ticks - x.ticks)
    .map((g) => ({ ...g, threads: [...g.threads].filter(([, t]) => t > 0).sort((x, y) => y[1] - x[1]) }));
}

/** The lines a bench prints for `usedBetween`'s answer over `ms` milliseconds. */
export function describeUse(groups, ms) {
  const hz = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;
  const s = (t) => `${(t / hz).toFixed(2)} s`;
  const lines = [`CPU used in the first ${(ms / 1000).toFixed(1)} s of the batch (process on CPUs: CPU time; busiest threads):`];
  for (const g of groups)
    lines.push(`  ${g.name} on ${g.cpus}: ${s(g.ticks)}; ${g.threads.slice(0, 4).map(([n, t]) => `${n} ${s(t)}`).join(', ')}`);
  return lines;
}

/** Moves every thread of process `pid` (and what it starts from now on) to `cpus`, as taskset's list. */
export function pin(pid, cpus) {
  execFileSync('taskset', ['-a', '-p', '-c', cpus, String(pid)], { stdio: 'ignore' });
}
