// The UI thread under a burst of large answers, in the real program: 200
// concurrent list_local calls of a 10,000-entry folder while the page keeps
// timing home_local round trips; the program's resident memory is sampled
// throughout and for 10 s after. Prints its figures; never fails on a time,
// but fails when an answer does not list the folder's names and sizes.
//
// Run it as tests/e2e/run runs a suite (an X display in DISPLAY, a session
// bus, `npm ci` in tests/e2e): `tests/e2e/run ../../bench/ui/reply_load.mjs`.
// BENCH_CALLS and BENCH_ENTRIES change the load.
import fs from 'node:fs';
import path from 'node:path';
import { sleep, startApp } from '../../tests/e2e/lib/app.mjs';

const CALLS = Number(process.env.BENCH_CALLS ?? 200);
const ENTRIES = Number(process.env.BENCH_ENTRIES ?? 10000);

const rssMiB = (pid) => {
  const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) / 1024 : NaN;
};
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};

const app = await startApp({
  prepare: (home) => {
    const dir = path.join(home, 'big');
    fs.mkdirSync(dir);
    for (let i = 0; i < ENTRIES; i++) fs.writeFileSync(path.join(dir, `entry-${String(i).padStart(5, '0')}.txt`), '');
  },
});
try {
  const d = app.driver;
  await d.manage().setTimeouts({ script: 300_000 });
  const pid = app.pid();
  await sleep(2000);
  const start = rssMiB(pid);
  let peak = start;
  let sampling = true;
  const sampler = (async () => {
    while (sampling) {
      peak = Math.max(peak, rssMiB(pid));
      await sleep(50);
    }
  })();
  const t0 = Date.now();
  const result = await d.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const [calls, folder, count] = [arguments[0], arguments[1], arguments[2]];
     const w = window.__WENDREL__;
     const trips = [];
     let finished = 0, entries = 0, failed = 0, wrong = 0, firstWrong = '';
     // Each answer must hold every entry-NNNNN.txt once, each of 0 bytes.
     const check = (list) => {
       const seen = new Uint8Array(count);
       let bad = list.length === count ? '' : list.length + ' entries, not ' + count;
       for (const e of list) {
         const m = /^entry-(\\d{5})\\.txt$/.exec(e.name);
         const i = m ? Number(m[1]) : -1;
         if (i < 0 || i >= count || seen[i] || e.size !== 0 || e.is_dir) { bad = bad || 'unexpected ' + e.name + ' (' + e.size + ' bytes)'; continue; }
         seen[i] = 1;
       }
       if (bad) { wrong++; firstWrong = firstWrong || bad; }
     };
     for (let i = 0; i < calls; i++)
       w.invoke('list_local', { path: folder }).then((r) => { const list = Array.isArray(r) ? r : (r.entries ?? []); entries += list.length; check(list); finished++; },
                                                      () => { failed++; finished++; });
     const probe = () => {
       const t = performance.now();
       w.invoke('home_local', {}).then(() => {
         trips.push(performance.now() - t);
         if (finished < calls) setTimeout(probe, 10); else done({ trips, entries, failed, wrong, firstWrong });
       });
     };
     probe();`,
    CALLS,
    path.join(app.home, 'big'),
    ENTRIES,
  );
  const burst = (Date.now() - t0) / 1000;
  sampling = false;
  await sampler;
  const afterBurst = rssMiB(pid);
  let back = null;
  for (let i = 0; i < 100; i++) {
    if (rssMiB(pid) - start <= 50) {
      back = i * 0.1;
      break;
    }
    await sleep(100);
  }
  const end = rssMiB(pid);
  const later = [];
  for (let i = 0; i < 2; i++) {
    await sleep(10_000);
    later.push(rssMiB(pid).toFixed(0));
  }
  const t = result.trips;
  console.log(`list_local x${CALLS} of ${ENTRIES} entries: ${burst.toFixed(1)} s, ${result.failed} failed, ${result.entries} entries answered`);
  const slow = t.map((v, i) => [v, i]).sort((a, b) => b[0] - a[0]).slice(0, 4).map(([v, i]) => `#${i} ${v.toFixed(0)} ms`);
  console.log(`home_local round trips during the burst: slowest ${slow.join(', ')}`);
  console.log(`home_local round trips during the burst: n=${t.length} median=${pct(t, 50).toFixed(1)} ms p99=${pct(t, 99).toFixed(1)} ms max=${Math.max(...t).toFixed(1)} ms`);
  if (result.wrong > 0)
    throw new Error(`${result.wrong} of ${CALLS} list_local answers differ from the folder (first: ${result.firstWrong})`);
  console.log(`every answer listed the folder's ${ENTRIES} names and sizes`);
  console.log(`RSS MiB: start=${start.toFixed(0)} peak=${peak.toFixed(0)} after burst=${afterBurst.toFixed(0)} after 10 s=${end.toFixed(0)} (20 s, 30 s: ${later.join(', ')}); within 50 MiB of start after ${back === null ? 'more than 10' : back.toFixed(1)} s`);
  // Where the memory sits: the largest anonymous mappings by resident size.
  const smaps = fs.readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n');
  const maps = [];
  let cur = null;
  for (const line of smaps) {
    if (/^[0-9a-f]+-[0-9a-f]+ /.test(line)) {
      cur = { name: line.split(/\s+/).slice(5).join(' ') || '[anon]', size: 0, rss: 0 };
      maps.push(cur);
    } else if (cur && line.startsWith('Rss:')) cur.rss = Number(line.split(/\s+/)[1]) / 1024;
    else if (cur && line.startsWith('Size:')) cur.size = Number(line.split(/\s+/)[1]) / 1024;
  }
  const anon = maps.filter((m) => m.name === '[anon]' || m.name === '[heap]');
  console.log(`anonymous RSS MiB: ${anon.reduce((a, m) => a + m.rss, 0).toFixed(0)} in ${anon.length} mappings; largest: ` +
    anon.sort((a, b) => b.rss - a.rss).slice(0, 6).map((m) => `${m.rss.toFixed(0)}/${m.size.toFixed(0)}`).join(' '));
} finally {
  await app.stop();
}
