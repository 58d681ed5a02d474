// How the pane that receives a large batch answers the user, in the real
// program against a real sshd: 2,000 small files are uploaded with F5 into
// the folder the remote pane shows, and while they arrive the user clicks
// "Parent directory" and opens the folder again, a few times. Prints the time
// from each click on Parent directory to the parent's listing drawn (the
// next frame with its rows in place), and how long the batch took with the
// user navigating against the same batch left alone. Never fails on a time.
//
// Run it as tests/e2e/run runs a suite (an X display in DISPLAY, a session
// bus, `npm ci` in tests/e2e): `dbus-run-session -- node bench/ui/batch_navigate.mjs`.
// BENCH_FILES changes the number of files, BENCH_CLICKS the clicks per batch.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, Key, domClick, fillConnectForm, screenshot, sleep, startApp, startSshd, waitFor } from '../../tests/e2e/lib/app.mjs';

const FILES = Number(process.env.BENCH_FILES ?? 2000);
const CLICKS = Number(process.env.BENCH_CLICKS ?? 5);

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};

const tree = fs.mkdtempSync(path.join(os.tmpdir(), 'wendrel-navbench-'));
fs.chmodSync(tree, 0o755);
const sshd = await startSshd();
const app = await startApp({
  width: 1280,
  height: 820,
  prepare: (h) => {
    const dir = path.join(h, 'many');
    fs.mkdirSync(dir);
    for (let i = 0; i < FILES; i++) fs.writeFileSync(path.join(dir, `f${String(i).padStart(5, '0')}.bin`), Buffer.alloc(16 * 1024, i & 255));
  },
});
try {
  const d = app.driver;
  await d.manage().setTimeouts({ script: 120_000 });
  const names = (pane) =>
    d.executeScript(`return [...document.querySelectorAll('.pane[data-kind="${pane}"] tbody tr[data-name]')].map((r) => r.dataset.name)`);
  const activeCount = async () => {
    const t = await d.executeScript('return document.querySelector(".statusbar .xfer-ind")?.textContent ?? ""');
    const m = /(?:Transferring|Paused —) (\d+) file/.exec(t);
    return m ? Number(m[1]) : 0;
  };
  await d.executeScript('document.querySelector(".lactions button.close-dialog")?.click()');
  await waitFor(async () => (await names('local')).includes('many'), 10_000, 'the home listing');
  await domClick(d, await d.findElement(By.css('.pane[data-kind="local"] tr[data-name="many"]')), 'dblclick');
  await waitFor(async () => (await names('local')).includes('f00000.bin'), 20_000, 'the folder');
  await domClick(d, await d.findElement(By.css('.topbar button.primary')));
  await fillConnectForm(d, { 'c-host': '127.0.0.1', 'c-port': sshd.port, 'c-user': os.userInfo().username, 'c-auth': 'key', 'c-key': sshd.clientKey, 'c-path': tree });
  await domClick(d, await d.findElement(By.css('.login button[type="submit"]')));
  await waitFor(() => d.findElements(By.xpath('//button[normalize-space(.)="Trust & Connect"]')).then((l) => l[0]), 30_000, 'the host-key prompt');
  await domClick(d, await d.findElement(By.xpath('//button[normalize-space(.)="Trust & Connect"]')));
  await waitFor(async () => (await d.findElements(By.css('.pane[data-kind="remote"]'))).length > 0, 30_000, 'the remote pane');

  // Clicks Parent directory in the remote pane; answers the milliseconds
  // until a frame shows the parent's listing (the row of `child`).
  const parentClick = (child) =>
    d.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const child = arguments[0];
       const pane = document.querySelector('.pane[data-kind="remote"]');
       const t0 = performance.now();
       pane.querySelector('button[title="Parent directory"]').click();
       const end = t0 + 60000;
       const step = () => {
         const rows = [...pane.querySelectorAll('tbody tr[data-name]')].map((r) => r.dataset.name);
         if (rows.length === 1 && rows[0] === child) done(performance.now() - t0);
         else if (performance.now() > end) done(-1);
         else requestAnimationFrame(step);
       };
       requestAnimationFrame(step);`,
      child,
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
    await d.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).sendKeys(Key.F5).perform();
    await waitFor(async () => arrivedCount() > 0 || (await activeCount()) > 0, 120_000, 'the batch to start');
    const clicks = [];
    if (navigate) {
      for (let i = 0; i < CLICKS && arrivedCount() < FILES * 0.9; i++) {
        await sleep(700);
        clicks.push(await parentClick(name));
        await domClick(d, await d.findElement(By.css(`.pane[data-kind="remote"] tr[data-name="${name}"]`)), 'dblclick');
        await waitFor(async () => !(await names('remote')).includes(name), 30_000, 'the folder opened again');
      }
    }
    await waitFor(async () => arrivedCount() >= FILES && (await activeCount()) === 0, 600_000, 'the batch to end');
    const seconds = (Date.now() - t0) / 1000;
    const arrived = arrivedCount();
    await parentClick(name);
    return { seconds, clicks, arrived };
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
  console.log(`${FILES} files, left alone: ${alone.seconds.toFixed(1)} s (${alone.arrived} arrived)`);
  const moving = await shotOnFailure(() => batch('moving', true));
  const fmt = (x) => (x < 0 ? 'never' : `${x.toFixed(0)} ms`);
  console.log(`${FILES} files, user navigating: ${moving.seconds.toFixed(1)} s (${moving.arrived} arrived)`);
  console.log(`Parent directory click to the parent drawn during the batch: ${moving.clicks.map(fmt).join(', ')}`);
  if (moving.clicks.length > 0)
    console.log(`  median ${fmt(pct(moving.clicks, 50))}, max ${fmt(Math.max(...moving.clicks))}`);
} finally {
  await app.stop();
  await sshd.stop();
  fs.rmSync(tree, { recursive: true, force: true });
}
