// Frame times of the main window with 500 rows in the transfer queue, in the
// real program against a real sshd: 500 small files are queued with F5 while
// transfers are paused, so that every row is listed and active, and the page
// records the time between animation frames for a few seconds; then while
// the resumed uploads stream their events and finish, and with the queue
// finished and idle, against an empty window for comparison. Prints its
// figures; never fails on a time, but fails when an upload differs from its
// source.
//
// Run it as tests/e2e/run runs a suite (an X display in DISPLAY, a session
// bus, `npm ci` in tests/e2e): `dbus-run-session -- node bench/ui/queue_frames.mjs`.
// BENCH_ROWS changes the number of rows, BENCH_SECONDS the sampling time.
import path from 'node:path';
import { By, Key, domClick, sleep, waitFor } from '../../tests/e2e/lib/app.mjs';
import { activeCount as activeRunning, expectSameFiles, openManyAndConnect, startWithManyFiles } from './many_files.mjs';

const ROWS = Number(process.env.BENCH_ROWS ?? 500);
const SECONDS = Number(process.env.BENCH_SECONDS ?? 5);

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};

// Time between animation frames while `ms` pass, in milliseconds.
async function frames(d, ms) {
  return d.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const gaps = [];
     let last = performance.now();
     const end = last + arguments[0];
     const step = (t) => {
       gaps.push(t - last);
       last = t;
       if (t < end) requestAnimationFrame(step); else done(gaps);
     };
     requestAnimationFrame(step);`,
    ms,
  );
}

function report(label, gaps) {
  const fmt = (x) => x.toFixed(1);
  console.log(
    `${label}: ${gaps.length} frames, median ${fmt(pct(gaps, 50))} ms, p95 ${fmt(pct(gaps, 95))} ms, ` +
      `max ${fmt(Math.max(...gaps))} ms, over 50 ms: ${gaps.filter((g) => g > 50).length}`,
  );
}

const { tree, sshd, app, stop } = await startWithManyFiles({ count: ROWS, size: 64 * 1024, digits: 4, prefix: 'wendrel-qbench-' });
try {
  const d = app.driver;
  await d.manage().setTimeouts({ script: (SECONDS + 30) * 1000 });
  await d.executeScript('return window.__WENDREL__.invoke("set_max_parallel", { n: 4 })');
  const activeCount = () => activeRunning(d);
  const drawnCounts = () =>
    d.executeScript(`return { queueRows: document.querySelectorAll('.qrow').length,
      placeholders: document.querySelectorAll('tr.pending').length,
      elements: document.getElementsByTagName('*').length }`);
  await openManyAndConnect(d, sshd, tree, 'f0000.bin');
  await sleep(1000);
  report('idle window, empty queue', await frames(d, SECONDS * 1000));

  // Paused, so that all the rows stay active and listed until resumed.
  await d.executeScript('return window.__WENDREL__.invoke("set_paused", { paused: true })');
  await d.executeScript(`document.querySelector('.pane[data-kind="local"] .rows').focus()`);
  await domClick(d, await d.findElement(By.css('.pane[data-kind="local"] tbody tr[data-name]')));
  await d.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).sendKeys(Key.F5).perform();
  await waitFor(async () => (await activeCount()) >= ROWS, 60_000, 'the queue rows');
  await sleep(500);
  console.log(`elements drawn: ${JSON.stringify(await drawnCounts())}`);
  report(`${ROWS} queue rows (${await activeCount()} active), paused`, await frames(d, SECONDS * 1000));
  const t0 = Date.now();
  await d.executeScript('return window.__WENDREL__.invoke("set_paused", { paused: false })');
  const gaps = await frames(d, SECONDS * 1000);
  const left = await activeCount();
  report(`${ROWS} rows resumed, 4 workers (${ROWS - left} finished while sampling)`, gaps);
  await waitFor(async () => (await activeCount()) === 0, 300_000, 'the uploads to end');
  console.log(`all ${ROWS} uploads ended ${((Date.now() - t0) / 1000).toFixed(1)} s after lifting the limit`);
  expectSameFiles(path.join(app.home, 'many'), tree, `the ${ROWS} uploads`);
  console.log('every upload compared with its source: all identical');
  console.log(`elements drawn: ${JSON.stringify(await drawnCounts())}`);
  report(`${ROWS} finished rows, idle`, await frames(d, SECONDS * 1000));
} finally {
  await stop();
}
