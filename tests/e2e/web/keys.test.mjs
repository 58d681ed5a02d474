// Where the keys land and how they move, in the real program against a real
// sshd, driven with real pointer clicks and key presses: a click takes the
// keyboard for its pane (also right after a menu command in the other pane),
// type-ahead keeps "-" and "+" inside a name, going up marks the folder left,
// a new folder is selected, PageDown moves by the rows that fit, F2 picks the
// name without its extension, and one Escape closes only the top dialog.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, Key, domClick, fillConnectForm, freePort, inEveryLook, rightClick, screenshot, sleep, startApp, startSshd, waitFor } from '../lib/app.mjs';

const L = '.pane[data-kind="local"]';
const R = '.pane[data-kind="remote"]';
const rowNames = (d, pane = L) => d.executeScript(`return [...document.querySelectorAll('${pane} tbody tr[data-name]')].map((r) => r.dataset.name)`);
const selected = (d, pane = L) => d.executeScript(`return [...document.querySelectorAll('${pane} tbody tr.sel')].map((r) => r.dataset.name)`);
const crumb = (d, pane = L) => d.executeScript(`return document.querySelector('${pane} .crumb.current')?.textContent`);
const titles = (d) => d.executeScript('return [...document.querySelectorAll(".mtitle")].map((e) => e.textContent)');
const dialogText = (d) => d.executeScript('return document.querySelector(".modal")?.innerText ?? ""');
const activePane = (d) => d.executeScript('return document.querySelector(".pane.focused")?.dataset.kind ?? "none"');
const row = (d, name, pane = L) => d.findElement(By.css(`${pane} tr[data-name="${name}"] td.name`));
const keys = (d, ...k) => d.actions().sendKeys(...k).perform();
const noDialog = (d) => waitFor(async () => (await titles(d)).length === 0, 5000, 'no dialog');
// Whether the row lies wholly inside its pane's scrolled list.
const rowInView = (d, name, pane = L) =>
  d.executeScript(
    `const tr = document.querySelector('${pane} tr[data-name="' + arguments[0] + '"]');
     if (!tr) return false;
     const list = tr.closest('.rows').getBoundingClientRect();
     const head = tr.closest('table').querySelector('thead').getBoundingClientRect();
     const r = tr.getBoundingClientRect();
     return r.top >= head.bottom - 1 && r.bottom <= list.bottom + 1;`,
    name,
  );

describe('keys act where the user is', () => {
  let app;
  let d;
  let sshd;
  let tree;
  before(async () => {
    tree = fs.mkdtempSync(path.join(os.tmpdir(), 'wendrel-keys-'));
    fs.chmodSync(tree, 0o755);
    for (const n of ['app-1.log', 'app-2.log', 'app-3.log']) fs.writeFileSync(path.join(tree, n), n);
    sshd = await startSshd();
    app = await startApp({
      width: 1280,
      height: 820,
      prepare: (h) => {
        for (const n of ['file-0100.txt', 'file-0777.txt', 'file+plus.txt', 'file.txt', 'keep.txt', 'report.final.pdf']) fs.writeFileSync(path.join(h, n), n);
        // Folders sort first: 70 of them fill more than a page.
        fs.mkdirSync(path.join(h, 'many'));
        for (let i = 0; i < 70; i++) fs.mkdirSync(path.join(h, 'many', `d${String(i).padStart(2, '0')}`));
        fs.writeFileSync(path.join(h, 'many', 'd63', 'inside.txt'), 'i');
      },
    });
    d = app.driver;
    await d.executeScript('document.querySelector(".lactions button.close-dialog")?.click()');
    await waitFor(async () => (await rowNames(d)).includes('keep.txt'), 10_000, 'the home listing');
    await domClick(d, await d.findElement(By.css('.topbar button.primary')));
    await fillConnectForm(d, { 'c-host': '127.0.0.1', 'c-port': sshd.port, 'c-user': sshd.user, 'c-auth': 'key', 'c-key': sshd.clientKey, 'c-path': tree });
    await domClick(d, await d.findElement(By.css('.login button[type="submit"]')));
    const trust = await waitFor(() => d.findElements(By.xpath('//button[normalize-space(.)="Trust & Connect"]')).then((l) => l[0]), 30_000, 'the host-key prompt');
    await domClick(d, trust);
    await waitFor(async () => (await rowNames(d, R)).includes('app-3.log'), 30_000, 'the remote listing');
  });
  after(async () => {
    await app?.stop();
    await sshd?.stop();
    if (tree) fs.rmSync(tree, { recursive: true, force: true });
  });

  // A real right press on a row, then its menu's entry. The driver's right
  // click ends in a left-button click that closes the menu it opened; the
  // menu is then opened by its own event, as the other suites do.
  const menuCommand = async (name, pane, label) => {
    const el = await row(d, name, pane);
    await d.actions().contextClick(el).perform();
    if ((await d.findElements(By.css('.ctx'))).length === 0) await rightClick(d, el);
    await d.findElement(By.xpath(`//div[@class="ctx"]/button[normalize-space(.)="${label}"]`)).click();
    await waitFor(() => d.executeScript('return document.querySelector(".ctx") === null'), 5000, 'the menu to close');
  };
  const deleteQuestion = () => d.executeScript('return document.querySelector(".modal p").firstChild.textContent.trim()');

  it('after a menu command in the remote pane, one click on a local row takes Del to the local pane', async () => {
    await menuCommand('app-3.log', R, 'Copy path');
    await (await row(d, 'keep.txt')).click();
    assert.deepEqual(await selected(d), ['keep.txt']);
    assert.equal(await activePane(d), 'local', 'the clicked pane is the active one');
    await keys(d, Key.DELETE);
    await waitFor(async () => (await titles(d)).includes('Delete'), 5000, 'the Delete dialog');
    assert.equal(await deleteQuestion(), 'Delete \u201ckeep.txt\u201d on this computer?');
    await keys(d, Key.ESCAPE);
    await noDialog(d);
    assert.ok(fs.existsSync(path.join(tree, 'app-3.log')) && fs.existsSync(path.join(app.home, 'keep.txt')));
    // And the other way round: the remote file is named as the server's.
    await menuCommand('keep.txt', L, 'Copy path');
    await (await row(d, 'app-3.log', R)).click();
    assert.equal(await activePane(d), 'remote');
    await keys(d, Key.DELETE);
    await waitFor(async () => (await titles(d)).includes('Delete'), 5000, 'the Delete dialog');
    assert.equal(await deleteQuestion(), 'Delete \u201capp-3.log\u201d on the server?');
    await inEveryLook(d, async (w, h, scheme) => screenshot(d, `keys-delete-side-${scheme}-${w}x${h}`));
    await keys(d, Key.ESCAPE);
    await noDialog(d);
    // Rename names the side and folder it works in.
    await keys(d, Key.F2);
    await waitFor(async () => (await titles(d)).includes('Rename'), 5000, 'the Rename dialog');
    assert.equal(await d.executeScript('return document.querySelector(".modal .where").textContent'), `Remote \u2014 ${tree}`);
    await keys(d, Key.ESCAPE);
    await noDialog(d);
    assert.ok(fs.existsSync(path.join(tree, 'app-3.log')));
  });

  it('type-ahead keeps "-" and "+" in the name; on their own they open the mask dialogs', async () => {
    await (await row(d, 'keep.txt')).click();
    await sleep(1100);
    await keys(d, 'file-07');
    assert.deepEqual(await selected(d), ['file-0777.txt']);
    assert.deepEqual(await titles(d), [], 'no mask dialog opened at the "-"');
    await sleep(1100);
    await keys(d, 'file+');
    assert.deepEqual(await selected(d), ['file+plus.txt']);
    assert.deepEqual(await titles(d), []);
    await sleep(1100);
    await keys(d, '-');
    await waitFor(async () => (await titles(d)).includes('Deselect by mask'), 5000, 'the deselect dialog');
    await keys(d, Key.ESCAPE);
    await noDialog(d);
    // Shift held by hand: right after Escape the driver may send "+" as its unshifted key.
    await d.actions().keyDown(Key.SHIFT).sendKeys('+').keyUp(Key.SHIFT).perform();
    await waitFor(async () => (await titles(d)).includes('Select by mask'), 5000, 'the select dialog').catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await titles(d))} ${JSON.stringify(await selected(d))}`);
    });
    await keys(d, Key.ESCAPE);
    await noDialog(d);
  });

  it('going up marks the folder left, shows it, and Enter opens it again', async () => {
    await (await row(d, 'many')).click();
    await keys(d, Key.ENTER);
    await waitFor(async () => (await crumb(d)) === 'many', 5000, 'the many folder');
    await keys(d, Key.END);
    await waitFor(() => rowInView(d, 'd69'), 5000, 'the last row in view');
    await (await row(d, 'd63')).click();
    await keys(d, Key.ENTER);
    await waitFor(async () => (await crumb(d)) === 'd63', 5000, 'd63');
    await keys(d, Key.BACK_SPACE);
    await waitFor(async () => (await crumb(d)) === 'many', 5000, 'back in many');
    await waitFor(async () => JSON.stringify(await selected(d)) === '["d63"]', 5000, 'the folder left to be the cursor row');
    await waitFor(() => rowInView(d, 'd63'), 5000, 'the folder left to be in view');
    await keys(d, Key.ARROW_DOWN);
    assert.deepEqual(await selected(d), ['d64'], 'the cursor continues from the folder left');
    await keys(d, Key.ARROW_UP, Key.ENTER);
    await waitFor(async () => (await crumb(d)) === 'd63', 5000, 'd63 again');
    // The toolbar's Parent directory button lands the same way.
    await domClick(d, await d.findElement(By.css(`${L} button[title="Parent directory"]`)));
    await waitFor(async () => JSON.stringify(await selected(d)) === '["d63"]', 5000, 'd63 marked after the Up button');
    await inEveryLook(d, async (w, h, scheme) => {
      await waitFor(() => rowInView(d, 'd63'), 5000, 'd63 in view');
      await screenshot(d, `keys-up-lands-${scheme}-${w}x${h}`);
    });
  });

  it('PageDown and PageUp move by the rows that fit in the list', async () => {
    for (const [w, h] of [
      [1280, 820],
      [980, 600],
    ]) {
      await d.manage().window().setRect({ width: w, height: h });
      await sleep(300);
      await keys(d, Key.HOME);
      assert.deepEqual(await selected(d), ['d00']);
      // The rows wholly visible under the header, the ".." row among them.
      const fit = await d.executeScript(`const list = document.querySelector('${L} .rows');
        const head = list.querySelector('thead').getBoundingClientRect().height;
        const rowH = list.querySelector('tr.up').getBoundingClientRect().height;
        return Math.floor((list.clientHeight - head) / rowH);`);
      assert.ok(fit > 14 || h === 600, `${fit} rows fit at ${w}x${h}`);
      await keys(d, Key.PAGE_DOWN);
      const step = fit - 1;
      assert.deepEqual(await selected(d), [`d${String(step).padStart(2, '0')}`], `a page is ${step} rows at ${w}x${h}`);
      assert.equal(await rowInView(d, `d${String(step).padStart(2, '0')}`), true);
      await keys(d, Key.PAGE_DOWN, Key.PAGE_UP);
      assert.deepEqual(await selected(d), [`d${String(step).padStart(2, '0')}`]);
      await keys(d, Key.PAGE_UP);
      assert.deepEqual(await selected(d), ['d00']);
    }
    await d.manage().window().setRect({ width: 1280, height: 820 });
  });

  it('F7 selects the folder it made', async () => {
    await keys(d, Key.F7);
    await waitFor(async () => (await titles(d)).includes('New folder'), 5000, 'the New folder dialog');
    await keys(d, 'made-by-f7', Key.ENTER);
    await waitFor(async () => JSON.stringify(await selected(d)) === '["made-by-f7"]', 5000, 'the new folder selected');
    assert.ok(fs.statSync(path.join(app.home, 'many', 'made-by-f7')).isDirectory());
    await waitFor(() => rowInView(d, 'made-by-f7'), 5000, 'the new folder in view');
    await keys(d, Key.ENTER);
    await waitFor(async () => (await crumb(d)) === 'made-by-f7', 5000, 'Enter opens the new folder');
    await keys(d, Key.BACK_SPACE);
    await waitFor(async () => (await crumb(d)) === 'many', 5000, 'many again');
    await keys(d, Key.BACK_SPACE);
    await waitFor(async () => JSON.stringify(await selected(d)) === '["many"]', 5000, 'home with many marked');
  });

  it('F2 selects the name without its extension, a second F2 the whole name', async () => {
    const picked = () => d.executeScript('const f = document.activeElement; return f.value.slice(f.selectionStart, f.selectionEnd)');
    for (const [name, base] of [
      ['report.final.pdf', 'report.final'],
      ['file-0777.txt', 'file-0777'],
      ['many', 'many'],
    ]) {
      await (await row(d, name)).click();
      await keys(d, Key.F2);
      await waitFor(async () => (await titles(d)).includes('Rename'), 5000, 'the Rename dialog');
      await waitFor(async () => (await picked()) === base, 5000, `"${base}" picked in the field`);
      await keys(d, Key.F2);
      assert.equal(await picked(), name, 'a second F2 picks the whole name');
      if (name === 'report.final.pdf') {
        await keys(d, Key.F2);
        assert.equal(await picked(), base, 'and a third the name again');
        await inEveryLook(d, async (w, h, scheme) => screenshot(d, `keys-rename-${scheme}-${w}x${h}`));
      }
      await keys(d, Key.ESCAPE);
      await noDialog(d);
    }
    assert.ok(fs.existsSync(path.join(app.home, 'report.final.pdf')));
  });

  it('one Escape closes only the top dialog: the failure over the connect form leaves the form', async () => {
    await domClick(d, await d.findElement(By.css('.tabstrip button.tnew')));
    await waitFor(async () => (await titles(d)).includes('Connect to server'), 5000, 'the connect form');
    const closed = await freePort();
    await fillConnectForm(d, { 'c-host': '127.0.0.1', 'c-port': closed, 'c-user': 'x', 'c-auth': 'password', 'c-path': '' });
    await domClick(d, await d.findElement(By.css('.login button[type="submit"]')));
    await waitFor(async () => (await titles(d)).includes('Connection failed'), 30_000, 'the failure dialog');
    await keys(d, Key.ESCAPE);
    await waitFor(async () => !(await titles(d)).includes('Connection failed'), 5000, 'the failure dialog to close');
    await sleep(200);
    assert.deepEqual(await titles(d), ['Connect to server'], 'the connect form stays');
    await keys(d, Key.ESCAPE);
    await noDialog(d);
  });

  it('the shortcuts help shows this platform\u2019s keys and every key the window knows', async () => {
    await domClick(d, await d.findElement(By.css('.topbar button[title="Keyboard shortcuts"]')));
    await waitFor(async () => (await titles(d)).includes('Keyboard shortcuts'), 5000, 'the shortcuts');
    const caps = await d.executeScript('return [...document.querySelectorAll(".keys .k")].map((k) => k.textContent)');
    const text = await dialogText(d);
    assert.ok(!text.includes('\u2318'), 'no Mac keys on Linux');
    for (const cap of ['F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7', 'Del', 'Enter', 'Backspace', 'Tab', 'Home / End', 'PageUp / PageDown', 'Ctrl+A / Ctrl+I', 'Space', '+ / \u2212', 'Ctrl+C \u00b7 Ctrl+V', 'Ctrl+K', 'Ctrl+L', 'Esc', '\u2190 \u2192'])
      assert.ok(caps.includes(cap), `${cap} in ${JSON.stringify(caps)}`);
    await inEveryLook(d, async (w, h, scheme) => screenshot(d, `keys-shortcuts-${scheme}-${w}x${h}`));
    await keys(d, Key.ESCAPE);
    await noDialog(d);
  });
});
