// Frame times of the main window with 500 rows in the transfer queue, in the
// real program against a real sshd: 500 small files are queued with F5 while
// transfers are paused, so that every row is listed and active, and the page
// records the time between animation frames for a few seconds; then while
// the resumed uploads stream their events and finish, and with the queue
// finished and idle, against an empty window for comparison. Prints its
// figures; never fails on a time.
//
// Run it as tests/e2e/run runs a suite (an X display in DISPLAY, a session
// bus, `npm ci` in tests/e2e): `dbus-run-session -- node bench/ui/queue_frames.mjs`.
// BENCH_ROWS changes the number of rows, BENCH_SECONDS the sampling time.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, Key, domClick, fillConnectForm, sleep, startApp, startSshd, waitFor } from '../../tests/e2e/lib/app.mjs';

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

const tree = fs.mkdtempSync(path.join(os.tmpdir(), 'wendrel-qbench-'));
const sshd = await startSshd();
const app = await startApp({
  width: 1280,
  height: 820,
  prepare: (h) => {
    const dir = path.join(h, 'many');
    fs.mkdirSync(dir);
    for (let i = 0; i < ROWS; i++) fs.writeFileSync(path.join(dir, `f${String(i).padStart(4, '0')}.bin`), Buffer.alloc(64 * 1024, i & 255));
  },
});
try {
  const d = app.driver;
  await d.manage().setTimeouts({ script: (SECONDS + 30) * 1000 });
  await d.executeScript('return window.__WENDREL__.invoke("set_max_parallel", { n: 4 })');
  // The active transfers as the status line counts them: the queue panel
  // may draw only the rows in view.
  const activeCount = async () => {
    const t = await d.executeScript('return document.querySelector(".statusbar .xfer-ind")?.textContent ?? ""');
    const m = /(?:Transferring|Paused —) (\d+) file/.exec(t);
    return m ? Number(m[1]) : 0;
  };
  const drawnCounts = () =>
    d.executeScript(`return { queueRows: document.querySelectorAll('.qrow').length,
      placeholders: document.querySelectorAll('tr.pending').length,
      elements: document.getElementsByTagName('*').length }`);
  const names = (pane) => d.executeScript(`return [...document.querySelectorAll('.pane[data-kind="${pane}"] tbody tr[data-name]')].map((r) => r.dataset.name)`);
  await d.executeScript('document.querySelector(".lactions button.close-dialog")?.click()');
  await waitFor(async () => (await names('local')).includes('many'), 10_000, 'the home listing');
  await domClick(d, await d.findElement(By.css('.pane[data-kind="local"] tr[data-name="many"]')), 'dblclick');
  await waitFor(async () => (await names('local')).length > 0, 10_000, 'the folder');
  await domClick(d, await d.findElement(By.css('.topbar button.primary')));
  await fillConnectForm(d, { 'c-host': '127.0.0.1', 'c-port': sshd.port, 'c-user': os.userInfo().username, 'c-auth': 'key', 'c-key': sshd.clientKey, 'c-path': tree });
  await domClick(d, await d.findElement(By.css('.login button[type="submit"]')));
  await waitFor(() => d.findElements(By.xpath('//button[normalize-space(.)="Trust & Connect"]')).then((l) => l[0]), 30_000, 'the host-key prompt');
  await domClick(d, await d.findElement(By.xpath('//button[normalize-space(.)="Trust & Connect"]')));
  await waitFor(async () => (await d.findElements(By.css('.pane[data-kind="remote"]'))).length > 0, 30_000, 'the remote pane');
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
  console.log(`elements drawn: ${JSON.stringify(await drawnCounts())}`);
  report(`${ROWS} finished rows, idle`, await frames(d, SECONDS * 1000));
} finally {
  await app.stop();
  await sshd.stop();
  fs.rmSync(tree, { recursive: true, force: true });
}
