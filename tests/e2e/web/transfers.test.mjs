// Transfers in the real program against a real sshd: an upload and a
// download with their queue rows and the files on disk, the overwrite
// prompt, and the Transfers window showing the main window's rows.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, Key, domClick, fillConnectForm, screenshot, sleep, startApp, startNotificationServer, startSshd, textOf, waitFor } from '../lib/app.mjs';

const L = '.pane[data-kind="local"]';
const R = '.pane[data-kind="remote"]';
const rowNames = (d, pane) => d.executeScript(`return [...document.querySelectorAll('${pane} tbody tr[data-name]')].map((r) => r.dataset.name)`);
const row = (d, name, pane) => d.findElement(By.css(`${pane} tr[data-name="${name}"]`));
const qrows = (d) => d.executeScript('return [...document.querySelectorAll(".qrow")].map((r) => [r.querySelector(".qname").textContent, r.className.replace("qrow ", ""), r.querySelector(".qstat").textContent])');
const titles = (d) => d.executeScript('return [...document.querySelectorAll(".mtitle")].map((e) => e.textContent)');
const clickButton = async (d, label) => domClick(d, await d.findElement(By.xpath(`//div[contains(@class,"modal")]//button[normalize-space(.)="${label}"]`)));
const MANY = 500;
const manyName = (i) => `m${String(i).padStart(3, '0')}.bin`;
// The rows of a list drawn in the page, with their tops and heights, and the list's view.
const drawn = (d, list, rowSel, nameSel) =>
  d.executeScript(
    `const el = document.querySelector(arguments[0]);
     if (!el) return null;
     const v = el.getBoundingClientRect();
     const rows = [...el.querySelectorAll(arguments[1])].map((r) => { const b = r.getBoundingClientRect(); return { name: r.querySelector(arguments[2]).textContent.trim(), top: b.top - v.top, h: Math.round(b.height * 10) / 10 }; });
     return { rows, view: el.clientHeight, scroll: el.scrollTop, height: el.scrollHeight };`,
    list,
    rowSel,
    nameSel,
  );
// The main window's rows in queue order, through the exchange the Transfers window starts.
const snapshot = (d) =>
  d.executeAsyncScript(`const done = arguments[arguments.length - 1];
    window.__WENDREL__.listen('xfer-snapshot', (e) => done(e && typeof e === 'object' && 'payload' in e ? e.payload : e)).then(() => window.__WENDREL__.emit('request-xfer-snapshot'));
    setTimeout(() => done(null), 5000);`);
const scrollList = (d, list, to) => d.executeScript('const el = document.querySelector(arguments[0]); el.scrollTop = arguments[1] === "end" ? el.scrollHeight : arguments[1];', list, to);
const setScheme = (d, s) => d.executeScript('document.documentElement.style.colorScheme = arguments[0]', s);

async function shots(d, name) {
  for (const [w, h] of [[1280, 820], [980, 600]]) {
    await d.manage().window().setRect({ width: w, height: h });
    await sleep(300);
    for (const s of ['light', 'dark']) {
      await setScheme(d, s);
      // The view redraws a moment after the scheme changes.
      await sleep(300);
      await screenshot(d, `transfers-${name}-${s}-${w}x${h}`);
    }
  }
  await setScheme(d, 'light dark');
  await d.manage().window().setRect({ width: 1280, height: 820 });
}

// Connects a new tab to the suite's sshd in `folder`, trusting its key.
async function connectTo(d, sshd, folder) {
  await domClick(d, await d.findElement(By.css('.topbar button.primary')));
  await fillConnectForm(d, { 'c-host': '127.0.0.1', 'c-port': sshd.port, 'c-user': os.userInfo().username, 'c-auth': 'key', 'c-key': sshd.clientKey, 'c-path': folder });
  await domClick(d, await d.findElement(By.css('.login button[type="submit"]')));
  await waitFor(() => d.findElements(By.xpath('//button[normalize-space(.)="Trust & Connect"]')).then((l) => l[0]), 30_000, 'the host-key prompt');
  await domClick(d, await d.findElement(By.xpath('//button[normalize-space(.)="Trust & Connect"]')));
}

describe('transfers', () => {
  let app;
  let d;
  let sshd;
  let tree;
  before(async () => {
    tree = fs.mkdtempSync(path.join(os.tmpdir(), 'wendrel-xfer-'));
    fs.writeFileSync(path.join(tree, 'remote.bin'), Buffer.alloc(3 * 1024 * 1024, 7));
    for (let i = 0; i < 10; i++) fs.writeFileSync(path.join(tree, `c${i}.txt`), `old ${i}`);
    sshd = await startSshd();
    app = await startApp({
      width: 1280,
      height: 820,
      prepare: (h) => {
        fs.writeFileSync(path.join(h, 'up.bin'), Buffer.alloc(4 * 1024 * 1024, 3));
        for (let i = 0; i < 10; i++) fs.writeFileSync(path.join(h, `c${i}.txt`), `new ${i}`);
        fs.writeFileSync(path.join(h, 'slow.bin'), Buffer.alloc(1024 * 1024, 5));
        fs.mkdirSync(path.join(h, 'many'));
        for (let i = 0; i < MANY; i++) fs.writeFileSync(path.join(h, 'many', manyName(i)), `row ${i}`);
      },
    });
    d = app.driver;
    await d.executeScript('document.querySelector(".lactions button.close-dialog")?.click()');
    await waitFor(async () => (await rowNames(d, L)).includes('up.bin'), 10_000, 'the home listing');
    await connectTo(d, sshd, tree);
    await waitFor(async () => (await rowNames(d, R)).includes('remote.bin'), 30_000, 'the remote listing');
    // Slow enough to see the rows move.
    await d.executeScript('document.querySelector(".qspeed")');
  });
  after(async () => {
    await app?.stop();
    await sshd?.stop();
    if (tree) fs.rmSync(tree, { recursive: true, force: true });
  });

  it('uploads with F5 and downloads with the row menu, with rows and files on disk', async () => {
    await domClick(d, await row(d, 'up.bin', L));
    await d.actions().sendKeys(Key.F5).perform();
    await waitFor(async () => (await qrows(d)).some((r) => r[0] === 'up.bin'), 10_000, 'the upload row');
    await waitFor(async () => (await qrows(d)).some((r) => r[0] === 'up.bin' && r[1] === 'done'), 30_000, 'the upload to finish');
    assert.equal(fs.statSync(path.join(tree, 'up.bin')).size, 4 * 1024 * 1024);
    await domClick(d, await row(d, 'remote.bin', R));
    await d.executeScript(
      `const r = arguments[0].getBoundingClientRect(); arguments[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, view: window, button: 2, clientX: r.left + 30, clientY: r.top + 5 }));`,
      await row(d, 'remote.bin', R),
    );
    await domClick(d, await d.findElement(By.xpath('//div[@class="ctx"]/button[normalize-space(.)="← Download"]')));
    await waitFor(async () => (await qrows(d)).some((r) => r[0] === 'remote.bin' && r[1] === 'done'), 30_000, 'the download to finish');
    assert.deepEqual(fs.readFileSync(path.join(app.home, 'remote.bin')), fs.readFileSync(path.join(tree, 'remote.bin')));
    const done = (await qrows(d)).find((r) => r[0] === 'remote.bin');
    assert.equal(done[2], 'done · 3.0 MB');
    await waitFor(async () => (await rowNames(d, L)).includes('remote.bin'), 10_000, 'the local pane listed again');
    await shots(d, 'queue');
  });

  it('asks before overwriting: ten clashes show eight rows and "…and 2 more."; Skip existing sends nothing', async () => {
    await d.executeScript(`document.querySelector('${L} .rows').focus()`);
    const names = Array.from({ length: 10 }, (_, i) => `c${i}.txt`);
    await domClick(d, await row(d, 'c0.txt', L));
    for (const n of names.slice(1)) await d.executeScript('arguments[0].dispatchEvent(new MouseEvent("click", { bubbles: true, ctrlKey: true }))', await row(d, n, L));
    await d.actions().sendKeys(Key.F5).perform();
    await waitFor(async () => (await titles(d)).includes('Files already exist'), 5000, 'the overwrite prompt');
    const text = await d.executeScript('return document.querySelector(".modal p").textContent');
    assert.equal(text, '10 item(s) already exist at the destination. What should happen?');
    assert.equal(await d.executeScript('return document.querySelectorAll("table.ow tbody tr").length'), 8);
    assert.equal(await d.executeScript('return document.querySelector(".modal .hint").textContent'), '…and 2 more.');
    await shots(d, 'overwrite');
    await clickButton(d, 'Skip existing');
    await sleep(800);
    assert.equal(fs.readFileSync(path.join(tree, 'c0.txt'), 'utf8'), 'old 0');
    await d.actions().sendKeys(Key.F5).perform();
    await waitFor(async () => (await titles(d)).includes('Files already exist'), 5000, 'the overwrite prompt');
    await clickButton(d, 'Overwrite');
    await waitFor(() => fs.readFileSync(path.join(tree, 'c9.txt'), 'utf8') === 'new 9', 30_000, 'the overwritten files');
  });

  it('the main window answers request-xfer-snapshot with its rows, and the Transfers window opens', async () => {
    // WebDriver reaches only the main window here, so the exchange the
    // Transfers window starts is made from the main page.
    const mainRows = await d.executeScript('return [...document.querySelectorAll(".qrow .qname")].map((e) => e.textContent)');
    const snap = await d.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__WENDREL__.listen('xfer-snapshot', (e) => done(e && typeof e === 'object' && 'payload' in e ? e.payload : e)).then(() => window.__WENDREL__.emit('request-xfer-snapshot'));
      setTimeout(() => done(null), 5000);`);
    assert.ok(Array.isArray(snap), 'a snapshot came');
    assert.deepEqual(snap.map((r) => r.name), mainRows);
    assert.ok(snap.every((r) => typeof r.session === 'number' && typeof r.id === 'number' && 'speed' in r));
    await d.executeScript('return window.__WENDREL__.invoke("open_transfers_window", {})');
  });

  it('a new session keeps the pause and the speed limit; the upload shows its pending row, the percentage and a notification', async () => {
    const notes = await startNotificationServer();
    try {
      await d.executeScript(`const el = document.querySelector('.qspeed'); el.value = '256'; el.dispatchEvent(new Event('change', { bubbles: true }));`);
      await domClick(d, await d.findElement(By.css('.qctl')));
      assert.equal(await textOf(d, '.qctl'), '▶ Resume');
      // Another session of the same server: the back end starts it unlimited
      // and running unless the window sends its settings again.
      const tabs = () => d.executeScript('return document.querySelectorAll(".tabstrip .tab").length');
      const tabsBefore = await tabs();
      await domClick(d, await d.findElement(By.css('.tabstrip .tnew')));
      await fillConnectForm(d, { 'c-host': '127.0.0.1', 'c-port': sshd.port, 'c-user': os.userInfo().username, 'c-auth': 'key', 'c-key': sshd.clientKey, 'c-path': tree });
      await domClick(d, await d.findElement(By.css('.login button[type="submit"]')));
      await waitFor(async () => (await tabs()) > tabsBefore, 30_000, 'the second tab');
      await waitFor(async () => (await rowNames(d, R)).includes('remote.bin'), 30_000, 'the new tab listing');

      await domClick(d, await row(d, 'slow.bin', L));
      await d.actions().sendKeys(Key.F5).perform();
      await waitFor(async () => (await qrows(d)).some((r) => r[0] === 'slow.bin'), 10_000, 'the upload row');
      const pending = () => d.executeScript(`const r = document.querySelector('${R} tr.pending'); return r && [r.title, r.textContent.includes('slow.bin'), r.querySelector('.ghost-pct').textContent]`);
      await waitFor(async () => (await pending()) !== null, 10_000, 'the pending row');
      assert.deepEqual(await pending(), ['Uploading — in progress', true, '↑ 0%']);
      assert.equal(await textOf(d, '.statusbar .xfer-ind'), 'Paused — 1 file waiting, 0% done');
      // Paused: nothing moves, however long it waits.
      await sleep(3200);
      assert.ok(!fs.existsSync(path.join(tree, 'slow.bin')) || fs.statSync(path.join(tree, 'slow.bin')).size < 1024 * 1024, 'paused');
      assert.equal(await textOf(d, '.statusbar .xfer-ind'), 'Paused — 1 file waiting, 0% done');
      // Paused rows move nothing: no speed, no time left, and no spinner.
      assert.match((await qrows(d)).find((r) => r[0] === 'slow.bin')[2], / · paused$/);
      assert.equal(await d.executeScript('return document.querySelectorAll(".statusbar .spinner").length'), 0);
      assert.match(await textOf(d, '.qhead .agg'), /^1 active .* · paused$/);
      await shots(d, 'pending');
      // The window in the background, so that the end is notified.
      await d.executeScript('document.hasFocus = () => false');
      await domClick(d, await d.findElement(By.css('.qctl')));
      // At 256 KB/s the megabyte takes about four seconds: the row moves.
      await waitFor(async () => /^Transferring 1 file — [1-9]\d?%$/.test((await textOf(d, '.statusbar .xfer-ind')) ?? ''), 15_000, 'the percentage to rise');
      const mid = await pending();
      assert.ok(mid === null || /^↑ \d+%$/.test(mid[2]), String(mid));
      await waitFor(async () => (await qrows(d)).some((r) => r[0] === 'slow.bin' && r[1] === 'done'), 60_000, 'the upload to finish');
      assert.deepEqual(fs.readFileSync(path.join(tree, 'slow.bin')), Buffer.alloc(1024 * 1024, 5));
      assert.equal(await textOf(d, '.statusbar .xfer-ind'), null);
      assert.equal(await textOf(d, `${R} tr.pending`), null);
      await waitFor(async () => notes.notes().length > 0, 10_000, 'the notification');
      assert.equal(notes.notes().length, 1);
      assert.equal(notes.notes()[0].title, 'Transfers finished');
      assert.match(notes.notes()[0].body, /^slow\.bin uploaded to \S+/);
    } finally {
      await d.executeScript(`const el = document.querySelector('.qspeed'); el.value = '0'; el.dispatchEvent(new Event('change', { bubbles: true }));
        if (document.querySelector('.qctl.on')) document.querySelector('.qctl').click();`);
      await notes.stop();
    }
  });

  it('a cancel is told and kept in the history, a folder job shows its whole size, and the list folds away', async () => {
    // A folder of five files, 70 bytes in all: its row and its history entry show 70 B.
    fs.mkdirSync(path.join(app.home, 'five'));
    for (let i = 0; i < 5; i++) fs.writeFileSync(path.join(app.home, 'five', `f${i}.txt`), 'x'.repeat(10 + i * 2));
    fs.writeFileSync(path.join(app.home, 'cancel-me.bin'), Buffer.alloc(2 * 1024 * 1024, 9));
    await waitFor(async () => (await rowNames(d, L)).includes('cancel-me.bin') && (await rowNames(d, L)).includes('five'), 10_000, 'the new local entries');
    await domClick(d, await row(d, 'five', L));
    await d.actions().sendKeys(Key.F5).perform();
    await waitFor(async () => (await qrows(d)).some((r) => r[0] === 'five' && r[1] === 'done'), 30_000, 'the folder job');
    assert.equal((await qrows(d)).find((r) => r[0] === 'five')[2], 'done · 70 B');

    await d.executeScript(`const el = document.querySelector('.qspeed'); el.value = '256'; el.dispatchEvent(new Event('change', { bubbles: true }));`);
    try {
      await domClick(d, await row(d, 'cancel-me.bin', L));
      await d.actions().sendKeys(Key.F5).perform();
      await waitFor(async () => (await qrows(d)).some((r) => r[0] === 'cancel-me.bin' && r[1] === 'active'), 10_000, 'the upload row');
      await domClick(d, await d.findElement(By.xpath('//div[contains(@class,"qrow") and contains(@class,"active")][.//span[@class="qname" and text()="cancel-me.bin"]]//button[@title="Cancel"]')));
      await waitFor(async () => (await qrows(d)).some((r) => r[0] === 'cancel-me.bin' && r[1] === 'cancelled'), 10_000, 'the cancel');
      await waitFor(async () => (await textOf(d, '.statusbar .stxt')) === 'Transfers finished — 1 cancelled', 5000, 'the status line');
    } finally {
      await d.executeScript(`const el = document.querySelector('.qspeed'); el.value = '0'; el.dispatchEvent(new Event('change', { bubbles: true }));`);
    }

    await domClick(d, await d.findElement(By.xpath('//header//button[normalize-space(.)="Tools ▾"]')));
    await domClick(d, await d.findElement(By.xpath('//div[@class="ctx"]/button[normalize-space(.)="Transfer history…"]')));
    await waitFor(async () => (await titles(d)).includes('Transfer history'), 5000, 'the history');
    const hist = await d.executeScript('return [...document.querySelectorAll(".htable tbody tr")].map((r) => [...r.querySelectorAll("td")].map((c) => c.textContent.trim()))');
    const byName = (n) => hist.find((cells) => cells[2].startsWith(n));
    assert.equal(byName('cancel-me.bin').at(-1), '⊘ Cancelled');
    assert.equal(byName('five')[3], '70 B');
    // Today's entries show the time as the panes do (24 hours, no seconds).
    assert.match(byName('five')[0], /^\d\d:\d\d$/);
    await shots(d, 'history');
    await clickButton(d, 'Close');

    // The list folds to its head line and stays folded.
    await domClick(d, await d.findElement(By.css('.qhead .qfold')));
    assert.equal(await d.executeScript('return document.querySelectorAll(".qrows").length'), 0);
    assert.equal(await d.executeScript('return localStorage.getItem("xfer-collapsed")'), '1');
    await shots(d, 'folded');
    // At the smallest window the remote pane (one column more than the local one) shows whole names.
    await d.manage().window().setRect({ width: 980, height: 600 });
    await sleep(300);
    const cut = await d.executeScript(`return [...document.querySelectorAll('${R} tbody tr[data-name] td.name .nm')].filter((c) => c.scrollWidth > c.clientWidth).map((c) => c.textContent.trim())`);
    assert.deepEqual(cut, []);
    await d.manage().window().setRect({ width: 1280, height: 820 });
    await domClick(d, await d.findElement(By.css('.qhead .qfold')));
    assert.equal(await d.executeScript('return document.querySelectorAll(".qrows").length'), 1);
    // However long the queue, the panel leaves the panes their room.
    const h = await d.executeScript('return [document.querySelector(".queue").getBoundingClientRect().height, window.innerHeight]');
    assert.ok(h[0] <= Math.min(0.3 * h[1], 232) + 1, `the panel is ${h[0]} of ${h[1]} px`);
  });

  it('500 queued rows: the panel and the pane draw a screenful each, scroll to the last and keep the selection', async () => {
    // Paused, so that every row stays listed and active; the earlier rows
    // are all finished, so that the queue then holds only the new ones.
    await domClick(d, await d.findElement(By.css('.qctl')));
    assert.equal(await textOf(d, '.qctl'), '▶ Resume');
    await domClick(d, await d.findElement(By.css('.qhead .clear')));
    assert.equal(await d.executeScript('return document.querySelectorAll(".queue").length'), 0);
    await domClick(d, await row(d, 'many', L), 'dblclick');
    await waitFor(async () => (await rowNames(d, L)).includes(manyName(0)), 10_000, 'the folder of many files');
    await d.executeScript(`document.querySelector('${L} .rows').focus()`);
    await domClick(d, await row(d, manyName(0), L));
    await d.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).sendKeys(Key.F5).perform();
    await waitFor(async () => (await textOf(d, '.statusbar .xfer-ind')) === `Paused — ${MANY} files waiting, 0% done`, 30_000, 'the queued rows');
    await waitFor(async () => (await drawn(d, '.qrows', '.qrow', '.qname'))?.rows.length > 0, 10_000, 'the drawn rows');
    assert.equal(await textOf(d, '.qctl'), '▶ Resume');

    const q = await drawn(d, '.qrows', '.qrow', '.qname');
    assert.ok(q.rows.length >= Math.floor(q.view / q.rows[0].h), `the view is filled: ${q.rows.length}`);
    assert.ok(q.rows.length <= 60, `only a screenful and the overscan: ${q.rows.length} of ${MANY}`);
    // Replies to the 500 enqueues come in any order, and so do the rows.
    const order = (await snapshot(d)).map((r) => r.name);
    assert.equal(order.length, MANY);
    assert.deepEqual(q.rows.map((r) => r.name), order.slice(0, q.rows.length), 'in queue order from the first');
    assert.ok(q.rows.every((r) => r.h === q.rows[0].h), 'rows of one height');
    assert.ok(Math.abs(q.height - MANY * q.rows[0].h) < q.rows[0].h * 2, `scrolls the whole list: ${q.height}`);
    // The remote pane shows a placeholder per upload, drawn the same way.
    const pend = await drawn(d, `${R} .rows`, 'tr.pending', '.nm');
    assert.ok(pend.rows.length > 0 && pend.rows.length <= 80, `placeholders drawn: ${pend.rows.length}`);
    const entryH = await d.executeScript(`return document.querySelector('${R} .rows tr.up').getBoundingClientRect().height`);
    assert.ok(pend.rows.every((r) => Math.abs(r.h - entryH) < 0.5), `placeholders as high as the rows: ${pend.rows[0].h} / ${entryH}`);
    await shots(d, 'many');

    await scrollList(d, '.qrows', 'end');
    await waitFor(async () => (await drawn(d, '.qrows', '.qrow', '.qname')).rows.at(-1)?.name === order.at(-1), 5000, 'the last row drawn');
    const end = await drawn(d, '.qrows', '.qrow', '.qname');
    const last = end.rows.at(-1);
    assert.ok(last.top >= 0 && last.top + last.h <= end.view + 1, `the last row in view: ${JSON.stringify(last)} of ${end.view}`);
    assert.ok(end.rows.length <= 60, String(end.rows.length));
    // The middle of the placeholders, by scrolling the pane.
    const mid = MANY / 2;
    const lead = await d.executeScript(`const t = document.querySelector('${R} .rows'); return t.querySelector('thead').getBoundingClientRect().height + t.querySelector('tr.up').getBoundingClientRect().height`);
    await scrollList(d, `${R} .rows`, Math.round(lead + (mid - 3) * entryH));
    await waitFor(async () => (await drawn(d, `${R} .rows`, 'tr.pending', '.nm')).rows.some((r) => r.name === order[mid]), 5000, 'a placeholder from the middle');
    const midRows = await drawn(d, `${R} .rows`, 'tr.pending', '.nm');
    const at = midRows.rows.find((r) => r.name === order[mid]);
    assert.ok(at.top >= 0 && at.top < midRows.view, `in view: ${JSON.stringify(at)}`);
    assert.ok(midRows.rows.length <= 80, String(midRows.rows.length));

    // The local pane's selection outlives its rows being scrolled out.
    await scrollList(d, `${L} .rows`, 'end');
    await waitFor(async () => (await rowNames(d, L)).includes(manyName(MANY - 1)), 5000, 'the local pane at its end');
    assert.ok(!(await rowNames(d, L)).includes(manyName(0)), 'the first row is no longer drawn');
    assert.match(await textOf(d, `${L} .foot`), new RegExp(`^${MANY} of ${MANY} selected · `));
    await scrollList(d, `${L} .rows`, 0);
    await waitFor(async () => (await rowNames(d, L)).includes(manyName(0)), 5000, 'the local pane at its top');
    assert.equal(await d.executeScript(`return document.querySelector('${L} tr[data-name="${manyName(0)}"]').classList.contains('sel')`), true);

    await domClick(d, await d.findElement(By.css('.qctl')));
    await waitFor(async () => (await textOf(d, '.statusbar .xfer-ind')) === null, 180_000, 'the uploads to end');
    assert.equal(fs.readFileSync(path.join(tree, manyName(MANY - 1)), 'utf8'), `row ${MANY - 1}`);
    await waitFor(async () => (await d.executeScript('return document.querySelectorAll(".qrow.active").length')) === 0, 5000, 'the drawn rows done');
    assert.equal(await textOf(d, `${R} tr.pending`), null);
    await domClick(d, await d.findElement(By.css(`${L} .ptool button[title="Parent directory"]`)));
  });

  // WebDriver reaches only the main window, so the main window's own web
  // view is turned into the Transfers page ("#transfers", as the second
  // window loads it). The back end's xfer events reach every window, so a
  // transfer started from that page moves its rows; the main window's
  // answer to request-xfer-snapshot is played by the test from the rows the
  // main page gave just before. The main page is gone afterwards: last test.
  it('the Transfers page seeds its rows from the snapshot and follows the back end’s events', async () => {
    const snap = await d.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__WENDREL__.listen('xfer-snapshot', (e) => done(e && typeof e === 'object' && 'payload' in e ? e.payload : e)).then(() => window.__WENDREL__.emit('request-xfer-snapshot'));
      setTimeout(() => done(null), 5000);`);
    assert.ok(Array.isArray(snap) && snap.length > 0, 'a snapshot came');
    const session = snap.at(-1).session;
    await d.executeScript('location.hash = "#transfers"; location.reload()');
    await waitFor(async () => (await d.findElements(By.css('.win header'))).length > 0, 20_000, 'the Transfers page');
    assert.equal(await textOf(d, '.win .empty'), 'No transfers yet.');
    await d.executeScript('return window.__WENDREL__.emit("xfer-snapshot", arguments[0])', snap);
    const winRows = () => d.executeScript('return [...document.querySelectorAll(".win .row")].map((r) => [r.querySelector(".name").textContent, r.className.replace("row ", ""), r.querySelector(".stat").textContent])');
    // The list ends with the new rows: the window is kept at its end.
    const endRows = async () => {
      await scrollList(d, '.win .rows', 'end');
      return winRows();
    };
    await waitFor(async () => (await winRows()).length > 0, 10_000, 'the seeded rows');
    // Of the 500 and more rows only those in view and a few more are drawn, from the first.
    const seeded = await winRows();
    assert.ok(snap.length >= MANY, String(snap.length));
    assert.ok(seeded.length >= 10 && seeded.length <= 60, String(seeded.length));
    assert.deepEqual(seeded.map((r) => r[0]), snap.slice(0, seeded.length).map((r) => r.name));
    assert.ok(seeded.every((r) => r[1] === 'done' || r[1] === 'failed' || r[1] === 'cancelled'), JSON.stringify(seeded));
    await waitFor(async () => (await endRows()).at(-1)?.[0] === snap.at(-1).name, 5000, 'the last seeded row');
    const w = await drawn(d, '.win .rows', '.row', '.name');
    assert.ok(w.rows.length <= 60, String(w.rows.length));
    assert.ok(w.rows.at(-1).top + w.rows.at(-1).h <= w.view + 1, JSON.stringify(w.rows.at(-1)));

    fs.writeFileSync(path.join(app.home, 'win.bin'), Buffer.alloc(2 * 1024 * 1024, 9));
    await d.executeScript('return window.__WENDREL__.invoke("set_paused", { paused: false })');
    await d.executeScript('return window.__WENDREL__.invoke("set_speed_limit", { kbs: 512 })');
    const id = await d.executeScript(
      'return window.__WENDREL__.invoke("enqueue", arguments[0])',
      { sessionId: session, upload: true, isDir: false, name: 'win.bin', local: path.join(app.home, 'win.bin'), remote: path.join(tree, 'win.bin'), overwrite: 0 },
    );
    assert.equal(typeof id, 'number');
    await waitFor(async () => (await endRows()).some((r) => r[0] === 'win.bin' && r[1] === 'active' && !r[2].startsWith('0 B')), 15_000, 'the moving row');
    assert.match(await textOf(d, '.win .agg'), /^1 active · \d+%/);
    await shots(d, 'window');
    await d.executeScript('return window.__WENDREL__.invoke("set_speed_limit", { kbs: 0 })');
    await waitFor(async () => (await endRows()).some((r) => r[0] === 'win.bin' && r[1] === 'done'), 60_000, 'the row to finish');
    assert.deepEqual(fs.readFileSync(path.join(tree, 'win.bin')), Buffer.alloc(2 * 1024 * 1024, 9));
    assert.equal(await textOf(d, '.win .agg'), 'idle');
    await domClick(d, await d.findElement(By.css('.win .clear')));
    assert.equal(await textOf(d, '.win .empty'), 'No transfers yet.');

    // ↻ asks the main window to retry by the queue panel's rule (the test
    // plays the main window here); a refusal brings the row back and says why.
    const failed = { ...snap[0], id: 990001, name: 'refused.bin', state: 'failed', error: 'connection lost', restored: false };
    await d.executeScript('return window.__WENDREL__.emit("xfer-snapshot", arguments[0])', [failed]);
    await waitFor(async () => (await winRows()).some((r) => r[0] === 'refused.bin'), 5000, 'the failed row');
    await d.executeScript(`window.__asked = null; window.__WENDREL__.listen('xfer-retry', (e) => (window.__asked = e && typeof e === 'object' && 'payload' in e ? e.payload : e));`);
    await sleep(200);
    await d.findElement(By.css('.win .row.failed .x')).click();
    const asked = await waitFor(() => d.executeScript('return window.__asked'), 5000, 'the ask to retry');
    assert.equal(asked.name, 'refused.bin');
    assert.equal(asked.session, failed.session);
    assert.deepEqual(await winRows(), [], 'the row leaves at once');
    const said = `Cannot retry refused.bin: connect to ${failed.siteLabel || 'its server'} first`;
    await d.executeScript('return window.__WENDREL__.emit("xfer-retry-refused", arguments[0])', { key: `${failed.session}:${failed.id}`, text: said });
    await waitFor(async () => (await winRows()).some((r) => r[0] === 'refused.bin'), 5000, 'the row back');
    assert.equal(await textOf(d, '.win .wnote-text'), said);
    await shots(d, 'window-retry-refused');
  });
});

// A retry while the server is down: the retried row comes back failed and
// says why (it used to vanish: the worker that could not connect told only
// "failed", and the page makes a row from "started").
describe('a retry while the server cannot be reached', () => {
  let app;
  let d;
  let sshd;
  let tree;
  before(async () => {
    tree = fs.mkdtempSync(path.join(os.tmpdir(), 'wendrel-xfer-down-'));
    sshd = await startSshd();
    app = await startApp({
      width: 1280,
      height: 820,
      prepare: (h) => fs.writeFileSync(path.join(h, 'late.bin'), Buffer.alloc(64 * 1024, 4)),
    });
    d = app.driver;
    await d.executeScript('document.querySelector(".lactions button.close-dialog")?.click()');
    await waitFor(async () => (await rowNames(d, L)).includes('late.bin'), 10_000, 'the home listing');
    await connectTo(d, sshd, tree);
    await waitFor(async () => (await d.findElements(By.css(`${R} tbody`))).length > 0, 30_000, 'the remote pane');
  });
  after(async () => {
    await app?.stop();
    await sshd?.stop();
    if (tree) fs.rmSync(tree, { recursive: true, force: true });
  });

  it('keeps the retried row, failed with why', async () => {
    await sshd.stop();
    await domClick(d, await row(d, 'late.bin', L));
    await d.actions().sendKeys(Key.F5).perform();
    const failedRows = async () => (await qrows(d)).filter((r) => r[0] === 'late.bin' && r[1] === 'failed');
    await waitFor(async () => (await failedRows()).length === 1, 30_000, 'the failed upload');
    const lateRows = async () => ((await snapshot(d)) ?? []).filter((r) => r.name === 'late.bin');
    const [first] = await lateRows();
    await domClick(d, await d.findElement(By.css('.qrow.failed button[title="Retry"]')));
    // The retry takes the row out at once; the retried transfer's own row
    // (a new id) comes back failed, with why.
    const retried = await waitFor(async () => {
      const rows = await lateRows();
      return rows.length === 1 && rows[0].id !== first.id && rows[0].state === 'failed' ? rows[0] : null;
    }, 30_000, 'the retried row, failed');
    assert.match(retried.error ?? '', /\S/, 'the row says why');
    assert.equal((await failedRows()).length, 1);
    assert.ok(!fs.existsSync(path.join(tree, 'late.bin')));
    await shots(d, 'retry-unreachable');
  });
});
