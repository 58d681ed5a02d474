// Synchronize and keep-up in the real program against a real sshd: a mirror
// preview, the question before deleting at the destination, the run and its
// result, the files on disk; then keeping the remote folder up to date, which
// uploads a new local file and lists the remote pane again, and stopping it.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, domClick, fillConnectForm, screenshot, startApp, startNotificationServer, startSshd, statusText, textOf, waitFor } from '../lib/app.mjs';

const L = '.pane[data-kind="local"]';
const R = '.pane[data-kind="remote"]';
const rowNames = (d, pane = L) => d.executeScript(`return [...document.querySelectorAll('${pane} tbody tr[data-name]')].map((r) => r.dataset.name)`);
// The size shown for a name in a pane.
const sizeIn = (d, pane, name) => d.executeScript(`return document.querySelector('${pane} tr[data-name="${name}"]')?.querySelectorAll('td')[1]?.textContent ?? null`);
const titles = (d) => d.executeScript('return [...document.querySelectorAll(".mtitle")].map((e) => e.textContent)');
const clickMenu = async (d, label) => domClick(d, await d.findElement(By.xpath(`//div[@class="ctx"]/button[normalize-space(.)="${label}"]`)));
const clickButton = async (d, label) => domClick(d, await d.findElement(By.xpath(`//div[contains(@class,"modal")]//button[normalize-space(.)="${label}"]`)));
const syncMenu = async (d, label) => {
  await domClick(d, await d.findElement(By.xpath('//header//button[normalize-space(.)="Sync ▾"]')));
  await clickMenu(d, label);
};
const setExclude = (d, value) =>
  d.executeScript(`const el = document.querySelector('.modal .excl input'); el.value = arguments[0]; el.dispatchEvent(new Event('input', { bubbles: true }));`, value);
const setMirror = (d, on) =>
  d.executeScript(`const el = document.querySelector('.modal .chk input'); el.checked = arguments[0]; el.dispatchEvent(new Event('change', { bubbles: true }));`, on);
const looks = [
  ['light', 1280, 820],
  ['dark', 1280, 820],
  ['light', 980, 600],
  ['dark', 980, 600],
];
async function look(d, scheme, w, h) {
  await d.executeScript('document.documentElement.style.colorScheme = arguments[0]', scheme);
  await d.manage().window().setRect({ width: w, height: h });
}

describe('synchronize and keep up to date', () => {
  let app;
  let d;
  let sshd;
  let tree;
  let www;
  let site;
  before(async () => {
    tree = fs.mkdtempSync(path.join(os.tmpdir(), 'wendrel-sync-'));
    www = path.join(tree, 'www');
    fs.mkdirSync(www);
    fs.writeFileSync(path.join(www, 'a.txt'), 'old');
    fs.writeFileSync(path.join(www, 'extra.txt'), 'only on the server');
    sshd = await startSshd();
    app = await startApp({
      width: 1280,
      height: 820,
      prepare: (h) => {
        site = path.join(h, 'site');
        fs.mkdirSync(path.join(site, 'sub'), { recursive: true });
        fs.writeFileSync(path.join(site, 'a.txt'), 'newer text');
        fs.writeFileSync(path.join(site, 'b.txt'), 'b');
        fs.writeFileSync(path.join(site, 'sub', 'c.txt'), 'c');
      },
    });
    d = app.driver;
    await d.executeScript('document.querySelector(".lactions button.close-dialog")?.click()');
    await waitFor(async () => (await rowNames(d)).includes('site'), 10_000, 'the home listing');
    await domClick(d, await d.findElement(By.css(`${L} tr[data-name="site"]`)), 'dblclick');
    await waitFor(async () => (await rowNames(d)).includes('b.txt'), 10_000, 'the site folder');
    await domClick(d, await d.findElement(By.css('.topbar button.primary')));
    await fillConnectForm(d, { 'c-host': '127.0.0.1', 'c-port': sshd.port, 'c-user': sshd.user, 'c-auth': 'key', 'c-key': sshd.clientKey, 'c-path': www });
    await domClick(d, await d.findElement(By.css('.login button[type="submit"]')));
    await waitFor(() => d.findElements(By.xpath('//button[normalize-space(.)="Trust & Connect"]')).then((l) => l[0]), 30_000, 'the host-key prompt');
    await domClick(d, await d.findElement(By.xpath('//button[normalize-space(.)="Trust & Connect"]')));
    await waitFor(async () => (await rowNames(d, R)).includes('extra.txt'), 30_000, 'the remote listing');
  });
  after(async () => {
    await app?.stop();
    await sshd?.stop();
    if (tree) fs.rmSync(tree, { recursive: true, force: true });
  });

  it('Compare folders selects what differs on both sides', async () => {
    await syncMenu(d, 'Compare folders');
    assert.equal(await statusText(d), 'Compare — 3 local, 2 remote differing');
    const sel = (p) => d.executeScript(`return [...document.querySelectorAll('${p} tbody tr.sel')].map((r) => r.dataset.name)`);
    assert.deepEqual((await sel(L)).sort(), ['a.txt', 'b.txt', 'sub']);
    assert.deepEqual((await sel(R)).sort(), ['a.txt', 'extra.txt']);
  });

  it('mirror: preview, a changed setting drops it, the run asks before deleting and then matches the folders', async () => {
    await syncMenu(d, 'Synchronize…');
    await waitFor(async () => (await titles(d)).includes('Synchronize'), 5000, 'the dialog');
    await setMirror(d, true);
    await clickButton(d, 'Preview');
    await waitFor(async () => (await textOf(d, '.plan-head')) !== null, 15_000, 'the preview');
    assert.equal(await textOf(d, '.plan-head'), '3 to copy · 1 new folders · 1 to delete');
    assert.deepEqual(await d.executeScript('return [...document.querySelectorAll(".plan li.del .mono")].map((e) => e.textContent)'), ['extra.txt']);
    for (const [scheme, w, h] of looks) {
      await look(d, scheme, w, h);
      await screenshot(d, `sync-dialog-${scheme}-${w}x${h}`);
    }
    await look(d, 'light dark', 1280, 820);
    await setExclude(d, '*.tmp');
    assert.equal(await textOf(d, '.plan'), null, 'a changed exclusion drops the preview');

    await clickButton(d, 'Synchronize');
    await waitFor(async () => (await textOf(d, '.sync-confirm span')) !== null, 15_000, 'the question');
    assert.equal(await textOf(d, '.sync-confirm span'), 'Delete 1 item at the destination?');
    assert.ok(fs.existsSync(path.join(www, 'extra.txt')), 'nothing is deleted before the answer');
    for (const [scheme, w, h] of looks.filter((l) => l[0] === 'dark' || l[1] === 980)) {
      await look(d, scheme, w, h);
      await screenshot(d, `sync-confirm-${scheme}-${w}x${h}`);
    }
    await look(d, 'light dark', 1280, 820);
    await clickButton(d, 'Delete and synchronize');
    await waitFor(async () => (await textOf(d, '.modal p.ok')) !== null || (await textOf(d, '.modal p.err')) !== null, 30_000, 'the end of the run');
    assert.equal(await textOf(d, '.modal p.err'), null);
    assert.match(await textOf(d, '.modal p.ok'), /^Done — copied 3, skipped 0, \d+ B transferred\.$/);
    assert.equal(await d.executeScript('return [...document.querySelectorAll(".modal .dlg-actions button")].every((b) => !b.disabled)'), true);
    assert.equal(fs.readFileSync(path.join(www, 'a.txt'), 'utf8'), 'newer text');
    assert.equal(fs.readFileSync(path.join(www, 'sub', 'c.txt'), 'utf8'), 'c');
    assert.ok(fs.existsSync(path.join(www, 'b.txt')));
    assert.ok(!fs.existsSync(path.join(www, 'extra.txt')), 'the extra is gone');
    // The remote pane shows the run's result without a Refresh.
    await waitFor(async () => (await sizeIn(d, R, 'a.txt')) === '10 B' && !(await rowNames(d, R)).includes('extra.txt'), 10_000, 'the remote pane relisted after the run');
    await clickButton(d, 'Close');
  });

  it('keep-up: the pill shows, a local change is uploaded and relists the remote pane, Stop ends it', async () => {
    for (const [scheme, w, h] of looks) {
      await look(d, scheme, w, h);
      await syncMenu(d, 'Keep remote folder up to date…');
      await waitFor(async () => (await titles(d)).includes('Keep remote folder up to date'), 5000, 'the dialog');
      await screenshot(d, `keepup-dialog-${scheme}-${w}x${h}`);
      await clickButton(d, 'Cancel');
    }
    await look(d, 'light dark', 1280, 820);
    await syncMenu(d, 'Keep remote folder up to date…');
    await clickButton(d, 'Start');
    await waitFor(async () => (await textOf(d, '.keepup-pill')) !== null, 15_000, 'the pill');
    // The folder's name, its whole path in the tooltip: the top bar has room for both chips at 1280 px.
    assert.equal(await textOf(d, '.keepup-pill > span'), '⟳ Keeping www up to date');
    assert.match(await d.executeScript('return document.querySelector(".keepup-pill").title'), new RegExp(`uploaded to ${www}$`));
    assert.equal(
      await d.executeScript('const p = document.querySelector(".keepup-pill > span"), h = document.querySelector(".hostpill"); return p.scrollWidth <= p.clientWidth && h.scrollWidth <= h.clientWidth'),
      true,
      'neither chip is cut',
    );
    assert.equal(await d.executeScript('return document.querySelector(".topbar button.act.on")?.textContent'), 'Sync ▾');
    fs.writeFileSync(path.join(site, 'fresh.txt'), 'fresh');
    await waitFor(async () => (await rowNames(d, R)).includes('fresh.txt'), 30_000, 'the relisted remote pane');
    assert.equal(fs.readFileSync(path.join(www, 'fresh.txt'), 'utf8'), 'fresh');
    await waitFor(async () => (await statusText(d)) === 'Keep up to date: ↑ fresh.txt', 5000, 'the status line');
    // A changed file's new size shows too, without a Refresh.
    fs.writeFileSync(path.join(site, 'a.txt'), 'changed while kept up to date');
    await waitFor(async () => (await sizeIn(d, R, 'a.txt')) === '29 B', 30_000, 'the new size in the remote pane');
    for (const [scheme, w, h] of looks) {
      await look(d, scheme, w, h);
      await screenshot(d, `keepup-pill-${scheme}-${w}x${h}`);
    }
    await look(d, 'light dark', 1280, 820);
    await domClick(d, await d.findElement(By.css('.keepup-pill button')));
    await waitFor(async () => (await textOf(d, '.keepup-pill')) === null, 15_000, 'the pill to go');
    assert.equal(await statusText(d), 'Stopped keeping the remote folder up to date');
  });

  it('mirror from an empty folder deletes everything only after the question, and then does', async () => {
    fs.mkdirSync(path.join(site, 'void'));
    await waitFor(async () => (await rowNames(d)).includes('void'), 10_000, 'the new local folder');
    await domClick(d, await d.findElement(By.css(`${L} tr[data-name="void"]`)), 'dblclick');
    await waitFor(async () => (await rowNames(d)).length === 0, 10_000, 'the empty local folder');
    const before = fs.readdirSync(www).sort();
    assert.ok(before.length >= 4, before.join());
    await syncMenu(d, 'Synchronize…');
    await waitFor(async () => (await titles(d)).includes('Synchronize'), 5000, 'the dialog');
    await setMirror(d, true);
    await clickButton(d, 'Synchronize');
    await waitFor(async () => (await textOf(d, '.sync-confirm span')) !== null || (await textOf(d, '.modal p.err')) !== null, 15_000, 'the question');
    assert.equal(await textOf(d, '.modal p.err'), null);
    assert.equal(await textOf(d, '.plan-head'), `0 to copy · 0 new folders · ${before.length} to delete`);
    assert.equal(await textOf(d, '.sync-confirm span'), `Delete ${before.length} items at the destination?`);
    assert.deepEqual(fs.readdirSync(www).sort(), before, 'nothing is deleted before the answer');
    // The end of the run is notified while the window is in the background.
    const notes = await startNotificationServer();
    try {
      await d.executeScript('document.hasFocus = () => false');
      await clickButton(d, 'Delete and synchronize');
      await waitFor(async () => (await textOf(d, '.modal p.ok')) !== null || (await textOf(d, '.modal p.err')) !== null, 30_000, 'the end of the run');
      assert.equal(await textOf(d, '.modal p.err'), null);
      assert.equal(await textOf(d, '.modal p.ok'), 'Done — copied 0, skipped 0, 0 B transferred.');
      assert.deepEqual(fs.readdirSync(www), []);
      await waitFor(async () => notes.notes().length > 0, 10_000, 'the notification');
      assert.deepEqual(notes.notes(), [{ title: 'Synchronization finished', body: '0 copied, 0 already up to date' }]);
    } finally {
      await notes.stop();
    }
    await clickButton(d, 'Close');
  });
});
