// How the pane that receives a large batch answers the user, in the real
// program against a real sshd: 2,000 small files are uploaded with F5 into
// the folder the remote pane shows, and while they arrive the user clicks
// "Parent directory" and opens the folder again, a few times. Prints the time
// from each click on Parent directory to the parent's listing drawn (the
// next frame with its rows in place), and how long the batch took with the
// user navigating against the same batch left alone. Never fails on a time;
// fails when a batch's copy differs from its source (names, sizes, SHA-256).
//
// Run it as tests/e2e/run runs a suite (an X display in DISPLAY, a session
// bus, `npm ci` in tests/e2e): `dbus-run-session -- node bench/ui/batch_navigate.mjs`.
// BENCH_FILES changes the number of files, BENCH_CLICKS the clicks per batch.
// BENCH_SERVER_CPUS (a taskset list, e.g. 0-5) moves sshd to other cores
// than the program's, so that the clicks measure the program and not a
// server sharing its cores. It prints what each process used in the
// batch's first seconds (BENCH_CPU_MS, 3500 by default) and on which CPUs.
// Under Xvfb OpenGL is rendered on the CPU, so the program draws without
// compositing (its log says so); WEBKIT_FORCE_COMPOSITING_MODE=1 in the
// environment measures the composited drawing instead.
import fs from 'node:fs';
import path from 'node:path';
import { By, Key, domClick, screenshot, waitFor } from '../../tests/e2e/lib/app.mjs';
import { describeUse, pin, snapshot, usedBetween } from './cpu_use.mjs';
import { activeCount as activeRunning, expectSameFiles, openManyAndConnect, paneNames, startWithManyFiles } from './many_files.mjs';

const FILES = Number(process.env.BENCH_FILES ?? 2000);
const CLICKS = Number(process.env.BENCH_CLICKS ?? 5);
const SERVER_CPUS = process.env.BENCH_SERVER_CPUS ?? '';
const CPU_MS = Number(process.env.BENCH_CPU_MS ?? 3500);

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};

const { tree, sshd, app, stop } = await startWithManyFiles({ count: FILES, size: 16 * 1024, digits: 5, prefix: 'wendrel-navbench-' });
try {
  // Before the program connects: the server's session processes are forked
  // from the listener and keep its CPUs.
  if (SERVER_CPUS) pin(fs.readFileSync(path.join(sshd.dir, 'sshd.pid'), 'utf8').trim(), SERVER_CPUS);
  const d = app.driver;
  await d.manage().setTimeouts({ script: 120_000 });
  const names = (pane) => paneNames(d, pane);
  const activeCount = () => activeRunning(d);
  await openManyAndConnect(d, sshd, tree, 'f00000.bin');

  // The user's clicks, played inside the page: a WebDriver call waits until
  // the page is free, which is just what is measured. Every 700 ms after the
  // batch starts: a click on Parent directory, the time until a frame shows
  // the parent's listing (from the moment the click was due, so a click
  // kept waiting behind other work counts in full), then back into the folder.
  const startClicks = (child) =>
    d.executeScript(
      `const child = arguments[0], count = arguments[1];
       const pane = document.querySelector('.pane[data-kind="remote"]');
       const rows = () => [...pane.querySelectorAll('tbody tr[data-name]')].map((r) => r.dataset.name);
       const frame = () => new Promise((r) => requestAnimationFrame(r));
       const until = async (ok, ms) => {
         const end = performance.now() + ms;
         while (performance.now() < end) { if (ok()) return true; await frame(); }
         return false;
       };
       const result = (window.__navClicks = { times: [], done: false });
       (async () => {
         for (let i = 0; i < count; i++) {
           const due = performance.now() + 700;
           await new Promise((r) => setTimeout(r, 700));
           pane.querySelector('button[title="Parent directory"]').click();
           const shown = await until(() => rows().includes(child) && !rows().some((n) => n.endsWith('.bin')), 60000);
           result.times.push(shown ? performance.now() - due : -1);
           if (!shown) continue;
           pane.querySelector('tr[data-name="' + child + '"]').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
           await until(() => !rows().includes(child), 60000);
         }
         result.done = true;
       })();`,
      child,
      CLICKS,
    );

  // One batch into <tree>/<name>; with `navigate` the user goes up and back
  // in while it runs. Answers the batch's seconds and the click times.
  const batch = async (name, navigate) => {
    fs.mkdirSync(path.join(tree, name));
    fs.chmodSync(path.join(tree, name), 0o777);
    await waitFor(async () => {
      await d.executeScript(`document.querySelector('.pane[data-kind="remote"] button[title="Refresh"]')?.click()`);
      return (await names('remote')).includes(name);
    }, 10_000, 'the remote folder');
    await domClick(d, await d.findElement(By.css(`.pane[data-kind="remote"] tr[data-name="${name}"]`)), 'dblclick');
    await waitFor(async () => !(await names('remote')).includes(name), 10_000, 'the remote folder opened');
    await d.executeScript(`document.querySelector('.pane[data-kind="local"] .rows').focus()`);
    await domClick(d, await d.findElement(By.css('.pane[data-kind="local"] tbody tr[data-name]')));
    const arrivedCount = () => fs.readdirSync(path.join(tree, name)).filter((n) => n.endsWith('.bin')).length;
    const t0 = Date.now();
    // CPU use over the batch's first CPU_MS, or up to its end when shorter.
    let use = null;
    let useTimer = null;
    const before = navigate ? snapshot() : null;
    const takeUse = () => {
      clearTimeout(useTimer);
      if (before && !use) use = { groups: usedBetween(before, snapshot()), ms: Date.now() - t0 };
    };
    if (navigate) useTimer = setTimeout(takeUse, CPU_MS);
    if (navigate) await startClicks(name);
    await d.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).sendKeys(Key.F5).perform();
    await waitFor(async () => arrivedCount() > 0 || (await activeCount()) > 0, 120_000, 'the batch to start');
    // The files may be on the server well before the window has taken in
    // every end: the user navigates while the window is still busy with them.
    let onDisk = null;
    await waitFor(async () => {
      if (onDisk === null && arrivedCount() >= FILES) onDisk = (Date.now() - t0) / 1000;
      return onDisk !== null && (await activeCount()) === 0;
    }, 600_000, 'the batch to end');
    takeUse();
    const seconds = (Date.now() - t0) / 1000;
    const arrived = arrivedCount();
    expectSameFiles(path.join(app.home, 'many'), path.join(tree, name), `the batch into ${name}`);
    let clicks = [];
    if (navigate) {
      await waitFor(() => d.executeScript('return window.__navClicks.done'), 120_000, 'the clicks');
      clicks = await d.executeScript('return window.__navClicks.times');
    }
    await d.executeScript(`document.querySelector('.pane[data-kind="remote"] button[title="Parent directory"]').click()`);
    await waitFor(async () => (await names('remote')).includes(name), 30_000, 'the parent');
    return { seconds, onDisk, clicks, arrived, use };
  };

  const shotOnFailure = async (run) => {
    try {
      return await run();
    } catch (err) {
      await screenshot(d, 'bench-batch-navigate-failure');
      throw err;
    }
  };
  const alone = await shotOnFailure(() => batch('alone', false));
  console.log(`${FILES} files, left alone: all on the server after ${alone.onDisk.toFixed(1)} s, queue idle after ${alone.seconds.toFixed(1)} s`);
  const moving = await shotOnFailure(() => batch('moving', true));
  const fmt = (x) => (x < 0 ? 'never' : `${x.toFixed(0)} ms`);
  console.log(`${FILES} files, user navigating: all on the server after ${moving.onDisk.toFixed(1)} s, queue idle after ${moving.seconds.toFixed(1)} s`);
  console.log(`Parent directory click to the parent drawn during the batch: ${moving.clicks.map(fmt).join(', ')}`);
  if (moving.clicks.length > 0)
    console.log(`  median ${fmt(pct(moving.clicks, 50))}, max ${fmt(Math.max(...moving.clicks))}`);
  if (moving.use) for (const line of describeUse(moving.use.groups, moving.use.ms)) console.log(line);
} finally {
  await stop();
}
