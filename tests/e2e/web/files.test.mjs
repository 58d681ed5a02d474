// File commands and the keyboard in the real program: the row and empty-area
// menus, rename, delete past a failure on a real sshd (a root-owned file that
// the "nobody" session may not remove), properties of links, the rights
// editor, and the keys of the main window, also the ones the web view would
// otherwise take for itself.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, Key, clickButton, clickMenu, domClick, fillConnectForm, inEveryLook, rightClick, screenshot, setField, sleep, startApp, startSshd, statusText, textOf, waitFor } from '../lib/app.mjs';

const NOBODY = 65534;
const L = '.pane[data-kind="local"]';
const R = '.pane[data-kind="remote"]';
const rowNames = (d, pane = L) => d.executeScript(`return [...document.querySelectorAll('${pane} tbody tr[data-name]')].map((r) => r.dataset.name)`);
const selected = (d, pane = L) => d.executeScript(`return [...document.querySelectorAll('${pane} tbody tr.sel')].map((r) => r.dataset.name)`);
const crumb = (d, pane = L) => d.executeScript(`return document.querySelector('${pane} .crumb.current')?.textContent`);
const titles = (d) => d.executeScript('return [...document.querySelectorAll(".mtitle")].map((e) => e.textContent)');
const menuLabels = (d) => d.executeScript('return [...document.querySelectorAll(".ctx button")].map((b) => b.textContent.trim())');
// The key drawn beside each item, the one that does the same.
const menuKeys = (d) => d.executeScript('return [...document.querySelectorAll(".ctx button")].map((b) => b.dataset.key ?? "")');
const row = (d, name, pane = L) => d.findElement(By.css(`${pane} tr[data-name="${name}"]`));
const keys = (d, ...k) => d.actions().sendKeys(...k).perform();
const chord = (d, mod, ...k) => d.actions().keyDown(mod).sendKeys(...k).keyUp(mod).perform();
// Every text the status line shows from now on, in order.
const watchStatus = (d) =>
  d.executeScript(`window.__stx = []; const el = document.querySelector('.stxt');
    new MutationObserver(() => window.__stx.push(el.textContent)).observe(el, { childList: true, characterData: true, subtree: true });`);
const statusSeen = (d) => d.executeScript('return window.__stx || []');

describe('file commands and keys', () => {
  let app;
  let d;
  let sshd;
  let tree;
  before(async () => {
    tree = fs.mkdtempSync(path.join(os.tmpdir(), 'wendrel-files-'));
    fs.chmodSync(tree, 0o755);
    const del = path.join(tree, 'del');
    fs.mkdirSync(del);
    fs.chmodSync(del, 0o1777); // anyone may add, only the owner may remove
    for (const n of ['a.txt', 'b.txt', 'c.txt']) fs.writeFileSync(path.join(del, n), n);
    fs.chownSync(path.join(del, 'a.txt'), NOBODY, NOBODY);
    fs.chownSync(path.join(del, 'c.txt'), NOBODY, NOBODY);
    fs.mkdirSync(path.join(tree, 'target'));
    fs.writeFileSync(path.join(tree, 'target', 'x.bin'), 'x'.repeat(3000));
    fs.writeFileSync(path.join(tree, 'mode.txt'), 'm');
    fs.chmodSync(path.join(tree, 'mode.txt'), 0o640);
    fs.chownSync(path.join(tree, 'mode.txt'), NOBODY, NOBODY);
    fs.symlinkSync('target', path.join(tree, 'lnk-dir'));
    fs.symlinkSync('mode.txt', path.join(tree, 'lnk-file'));
    sshd = await startSshd({ user: 'nobody' });
    app = await startApp({
      width: 1280,
      height: 820,
      prepare: (h) => {
        for (const n of ['apple.txt', 'apricot.txt', 'banana.txt', 'cherry.txt', 'keep.txt', 'rename-me.txt']) fs.writeFileSync(path.join(h, n), n);
        fs.mkdirSync(path.join(h, 'sub'));
        fs.writeFileSync(path.join(h, 'sub', 'inner.txt'), 'i');
        fs.mkdirSync(path.join(h, 'rows'));
        for (let i = 0; i < 30; i++) fs.writeFileSync(path.join(h, 'rows', `r${String(i).padStart(2, '0')}.txt`), '');
        fs.symlinkSync('sub', path.join(h, 'lnk-sub'));
      },
    });
    d = app.driver;
    await d.executeScript('document.querySelector(".lactions button.close-dialog")?.click()');
    await waitFor(async () => (await rowNames(d)).includes('apple.txt'), 10_000, 'the home listing');
  });
  after(async () => {
    await app?.stop();
    await sshd?.stop();
    if (tree) fs.rmSync(tree, { recursive: true, force: true });
  });

  it('right click: an unselected row alone, one of three selected keeps three', async () => {
    await domClick(d, await row(d, 'apple.txt'));
    await rightClick(d, await row(d, 'banana.txt'));
    assert.deepEqual(await selected(d), ['banana.txt']);
    // Not connected: no Upload, as F5 would not run either.
    assert.deepEqual(await menuLabels(d), ['View', 'Rename…', 'Checksum (SHA-256)', 'Delete…', 'New folder…', 'Copy path', 'Open containing folder', 'Properties…']);
    assert.deepEqual(await menuKeys(d), ['F3', 'F2', '', 'Del', 'F7', '', '', '']);
    await keys(d, Key.ESCAPE);
    await domClick(d, await row(d, 'apple.txt'));
    await d.executeScript('arguments[0].dispatchEvent(new MouseEvent("click", { bubbles: true, ctrlKey: true }))', await row(d, 'banana.txt'));
    await d.executeScript('arguments[0].dispatchEvent(new MouseEvent("click", { bubbles: true, ctrlKey: true }))', await row(d, 'cherry.txt'));
    await rightClick(d, await row(d, 'banana.txt'));
    assert.deepEqual((await selected(d)).sort(), ['apple.txt', 'banana.txt', 'cherry.txt']);
    assert.ok((await menuLabels(d)).includes('Delete (3)…'));
    const box = await d.executeScript('const r = document.querySelector(".ctx").getBoundingClientRect(); return [r.right <= innerWidth, r.bottom <= innerHeight]');
    assert.deepEqual(box, [true, true], 'the menu stays inside the window');
    await keys(d, Key.ESCAPE);
    await rightClick(d, await d.findElement(By.css(`${L} .rows`)));
    assert.deepEqual(await menuLabels(d), ['Refresh', 'New folder…', 'Select all']);
    await keys(d, Key.ESCAPE);
  });

  it('rename to the same name or to blanks calls nothing; F2 renames with trimmed blanks', async () => {
    await domClick(d, await row(d, 'rename-me.txt'));
    const before = await statusText(d);
    for (const value of ['rename-me.txt', '   ']) {
      await keys(d, Key.F2);
      await waitFor(async () => (await titles(d)).includes('Rename'), 5000, 'the Rename dialog');
      assert.equal(await d.executeScript('return document.activeElement.classList.contains("dlg-input") && document.activeElement.value'), 'rename-me.txt');
      await setField(d, '.modal .dlg-input', value);
      await clickButton(d, 'Rename');
      await waitFor(async () => !(await titles(d)).includes('Rename'), 5000, 'the dialog to close');
      // A call would list the folder again and empty the selection, or fail in the status line.
      await sleep(300);
      assert.deepEqual(await selected(d), ['rename-me.txt']);
      assert.equal(await statusText(d), before);
    }
    await keys(d, Key.F2);
    await waitFor(async () => (await titles(d)).includes('Rename'), 5000, 'the Rename dialog');
    await setField(d, '.modal .dlg-input', '  renamed.txt ');
    await keys(d, Key.ENTER);
    await waitFor(async () => (await rowNames(d)).includes('renamed.txt'), 5000, 'the renamed row');
    assert.ok(fs.existsSync(path.join(app.home, 'renamed.txt')));
  });

  it('moves through rows with the keys, and type-ahead restarts after a second', async () => {
    await domClick(d, await row(d, 'rows'), 'dblclick');
    await waitFor(async () => (await crumb(d)) === 'rows', 5000, 'the rows folder');
    await domClick(d, await row(d, 'r00.txt'));
    // A page is the rows that fit under the header, less one kept in view.
    const step = await d.executeScript(`const list = document.querySelector('${L} .rows');
      const rowH = list.querySelector('tr.up').getBoundingClientRect().height;
      return Math.floor((list.clientHeight - list.querySelector('thead').getBoundingClientRect().height) / rowH) - 1;`);
    await keys(d, Key.PAGE_DOWN);
    assert.deepEqual(await selected(d), [`r${String(Math.min(step, 29)).padStart(2, '0')}.txt`]);
    await domClick(d, await row(d, 'r14.txt'));
    await chord(d, Key.SHIFT, Key.ARROW_DOWN, Key.ARROW_DOWN);
    assert.deepEqual(await selected(d), ['r14.txt', 'r15.txt', 'r16.txt']);
    await chord(d, Key.SHIFT, Key.ARROW_UP);
    assert.deepEqual(await selected(d), ['r14.txt', 'r15.txt']);
    await keys(d, Key.SPACE);
    assert.deepEqual(await selected(d), ['r14.txt']);
    await keys(d, Key.SPACE);
    assert.deepEqual(await selected(d), ['r14.txt', 'r15.txt']);
    await chord(d, Key.CONTROL, 'i');
    assert.equal((await selected(d)).length, 28);
    await keys(d, Key.END);
    assert.deepEqual(await selected(d), ['r29.txt']);
    await keys(d, Key.BACK_SPACE);
    await waitFor(async () => (await rowNames(d)).includes('apple.txt'), 5000, 'the parent folder');
    await keys(d, 'ap');
    await keys(d, 'r');
    assert.deepEqual(await selected(d), ['apricot.txt']);
    await sleep(1100);
    await keys(d, 'b');
    assert.deepEqual(await selected(d), ['banana.txt']);
    await keys(d, 'ch');
    assert.deepEqual(await selected(d), ['banana.txt'], 'no name begins with "bch"');
  });

  it('Enter opens a folder and does nothing on a file; keys in a text field move nothing', async () => {
    await sleep(1100);
    await keys(d, 'apple');
    assert.deepEqual(await selected(d), ['apple.txt']);
    await keys(d, Key.ENTER);
    await sleep(300);
    assert.equal(await crumb(d), path.basename(app.home));
    assert.equal((await titles(d)).length, 0);
    const filter = await d.findElement(By.css(`${L} input.filter`));
    await filter.click();
    await filter.sendKeys(Key.ARROW_DOWN, Key.F7, 'p');
    assert.deepEqual(await selected(d), ['apple.txt']);
    assert.equal((await titles(d)).length, 0, 'F7 in a field opens nothing');
    await filter.sendKeys(Key.BACK_SPACE);
    await chord(d, Key.CONTROL, 'a');
    assert.equal(await d.executeScript('return document.activeElement === arguments[0]', filter), true, 'the field keeps the focus');
    await d.executeScript('document.activeElement.blur()');
    await sleep(1100);
    await keys(d, 'sub');
    await keys(d, Key.ENTER);
    await waitFor(async () => (await crumb(d)) === 'sub', 5000, 'the sub folder');
    await keys(d, Key.BACK_SPACE);
    await waitFor(async () => (await crumb(d)) === path.basename(app.home), 5000, 'home again');
  });

  it('F5 and Ctrl+R keep the page, F7 opens "New folder" with the cursor in its field, F1 the manual, Ctrl+F nothing', async () => {
    await d.executeScript('window.__kept = 42');
    await keys(d, Key.F5);
    await chord(d, Key.CONTROL, 'r');
    await keys(d, Key.F3);
    await chord(d, Key.CONTROL, 'f');
    await keys(d, Key.F1);
    await sleep(500);
    assert.equal(await d.executeScript('return window.__kept'), 42, 'the page was not reloaded');
    // F1 opens the user manual over everything; its Escape closes only it.
    assert.equal(await d.executeScript('return document.querySelector(".manual") !== null'), true, 'F1 opens the manual');
    await keys(d, Key.ESCAPE);
    await waitFor(() => d.executeScript('return document.querySelector(".manual") === null'), 5000, 'the manual to close');
    // F3 may have opened the viewer on the selected file.
    await keys(d, Key.ESCAPE);
    await keys(d, Key.F7);
    await waitFor(async () => (await titles(d)).includes('New folder'), 5000, 'the New folder dialog');
    assert.equal(await d.executeScript('return document.activeElement.placeholder'), 'folder name');
    await keys(d, Key.TAB, Key.TAB, Key.TAB);
    assert.equal(await d.executeScript('return !!document.activeElement.closest(".modal")'), true, 'Tab stays in the dialog');
    await keys(d, Key.ESCAPE);
    // The function-key bar's New folder button opens the same dialog.
    await domClick(d, await d.findElement(By.xpath('//div[@class="fnbar"]/button[contains(., "New folder")]')));
    await waitFor(async () => (await titles(d)).includes('New folder'), 5000, 'the New folder dialog');
    await setField(d, '.modal .dlg-input', 'made-here');
    await keys(d, Key.ENTER);
    await waitFor(async () => (await rowNames(d)).includes('made-here'), 5000, 'the new folder');
    await keys(d, Key.TAB);
    assert.equal(await d.executeScript('return document.querySelector(".pane.focused")?.dataset.kind ?? "none"'), 'none');
    await keys(d, Key.TAB);
  });

  it('Ctrl+A and Ctrl+L reach the page; Ctrl+A in a dialog field selects only its text; a double click selects no text', async () => {
    await chord(d, Key.CONTROL, 'a');
    assert.equal((await selected(d)).length, (await rowNames(d)).length);
    assert.equal(await d.executeScript('return window.getSelection().toString()'), '', 'no page text is selected');
    await d.actions().doubleClick(await d.findElement(By.css(`${L} tr[data-name="keep.txt"] td.name`))).perform();
    assert.equal(await d.executeScript('return window.getSelection().toString()'), '', 'the name is not selected as text');
    await chord(d, Key.CONTROL, 'l');
    await waitFor(() => d.executeScript('return document.activeElement?.tagName === "INPUT" && !!document.activeElement.closest(".pane")'), 5000, 'the path editor');
    await keys(d, Key.ESCAPE);
    await d.executeScript('document.activeElement.blur()');
    await keys(d, Key.F7);
    await waitFor(async () => (await titles(d)).includes('New folder'), 5000, 'the New folder dialog');
    await keys(d, 'abc');
    await chord(d, Key.CONTROL, 'a');
    const sel = await d.executeScript('const f = document.activeElement; return [f.selectionStart, f.selectionEnd, window.getSelection().toString()]');
    assert.deepEqual(sel.slice(0, 2), [0, 3]);
    await keys(d, Key.TAB);
    await chord(d, Key.CONTROL, 'a');
    assert.equal(await d.executeScript('return window.getSelection().toString()'), '', 'Ctrl+A on a dialog button selects nothing');
    await keys(d, Key.ESCAPE);
  });

  it('select by mask: "*" the first time, the last mask afterwards; "-" deselects only what matches', async () => {
    await d.executeScript('document.activeElement.blur()');
    await keys(d, Key.HOME);
    await keys(d, '+');
    await waitFor(async () => (await titles(d)).includes('Select by mask'), 5000, 'the mask dialog');
    assert.equal(await d.executeScript('return document.activeElement.value'), '*');
    await setField(d, '.modal .dlg-input', 'AP*.TXT');
    await keys(d, Key.ENTER);
    await waitFor(async () => (await titles(d)).length === 0, 5000, 'the dialog to close');
    // Home puts the cursor on the first row: the link to a folder sorts with the folders.
    assert.deepEqual(await selected(d), ['lnk-sub', 'apple.txt', 'apricot.txt']);
    await keys(d, '-');
    await waitFor(async () => (await titles(d)).includes('Deselect by mask'), 5000, 'the deselect dialog');
    assert.equal(await d.executeScript('return document.activeElement.value'), 'AP*.TXT');
    await setField(d, '.modal .dlg-input', 'apple.???');
    await keys(d, Key.ENTER);
    await waitFor(async () => (await titles(d)).length === 0, 5000, 'the dialog to close');
    assert.deepEqual(await selected(d), ['lnk-sub', 'apricot.txt']);
  });

  it('a mask with "-" selects what it names; one that matches nothing says so in the dialog', async () => {
    for (const n of ['file-001.txt', 'file-002.txt']) fs.writeFileSync(path.join(app.home, n), n);
    await domClick(d, await d.findElement(By.css(`${L} button[title="Refresh"]`)));
    await waitFor(async () => (await rowNames(d)).includes('file-002.txt'), 5000, 'the new files');
    await d.executeScript('document.activeElement.blur()');
    await keys(d, Key.HOME);
    await keys(d, '+');
    await waitFor(async () => (await titles(d)).includes('Select by mask'), 5000, 'the mask dialog');
    await setField(d, '.modal .dlg-input', 'file-00*');
    await keys(d, Key.ENTER);
    await waitFor(async () => (await titles(d)).length === 0, 5000, 'the dialog to close');
    assert.ok((await selected(d)).includes('file-001.txt') && (await selected(d)).includes('file-002.txt'), String(await selected(d)));
    const before = await selected(d);
    await keys(d, '+');
    await waitFor(async () => (await titles(d)).includes('Select by mask'), 5000, 'the mask dialog');
    await setField(d, '.modal .dlg-input', 'file-1*');
    await keys(d, Key.ENTER);
    await waitFor(() => d.findElements(By.css('.modal .mask-problem')).then((l) => l.length === 1), 5000, 'the word on the mask');
    assert.equal(await textOf(d, '.modal .mask-problem'), 'No name in this folder matches “file-1*”.');
    assert.deepEqual(await titles(d), ['Select by mask'], 'the dialog stays for another try');
    assert.deepEqual(await selected(d), before, 'the selection is left as it was');
    await inEveryLook(d, (w, h, scheme) => screenshot(d, `mask-no-match-${w}x${h}-${scheme}`));
    // Typing again takes the word away; Cancel leaves the selection.
    await d.findElement(By.css('.modal .dlg-input')).sendKeys('x');
    assert.equal((await d.findElements(By.css('.modal .mask-problem'))).length, 0);
    await keys(d, Key.ESCAPE);
    await waitFor(async () => (await titles(d)).length === 0, 5000, 'the dialog to close');
    for (const n of ['file-001.txt', 'file-002.txt']) fs.rmSync(path.join(app.home, n));
    await domClick(d, await d.findElement(By.css(`${L} button[title="Refresh"]`)));
    await waitFor(async () => !(await rowNames(d)).includes('file-002.txt'), 5000, 'the files to go');
  });

  it('the name column edge moves with the pointer and keeps the table inside the pane', async () => {
    const handle = await d.findElement(By.css(`${L} th:first-child .resizer`));
    const w0 = await d.executeScript(`return document.querySelector('${L} thead th:first-child').getBoundingClientRect().width`);
    // The Size column next to it gives the width (72 px by default, at least 40).
    await d.actions().move({ origin: handle }).press().move({ origin: handle, x: 20, y: 0 }).release().perform();
    const m = await d.executeScript(`const l = document.querySelector('${L} .rows');
      return [document.querySelector('${L} thead th:first-child').getBoundingClientRect().width, l.scrollWidth <= l.clientWidth];`);
    assert.ok(Math.abs(m[0] - (w0 + 20)) <= 2, `name width ${w0} → ${m[0]}`);
    assert.equal(m[1], true, 'no sideways scrolling');
    await d.executeScript('localStorage.removeItem("colw.local")');
  });

  it('connects as nobody, shows both menus, and Copy URL names the user and the path', async () => {
    await domClick(d, await d.findElement(By.css('.topbar button.primary')));
    await fillConnectForm(d, { 'c-host': '127.0.0.1', 'c-port': sshd.port, 'c-user': 'nobody', 'c-auth': 'key', 'c-key': sshd.clientKey, 'c-path': tree });
    await domClick(d, await d.findElement(By.css('.login button[type="submit"]')));
    await waitFor(() => d.findElements(By.xpath('//button[normalize-space(.)="Trust & Connect"]')).then((l) => l[0]), 30_000, 'the host-key prompt');
    await domClick(d, await d.findElement(By.xpath('//button[normalize-space(.)="Trust & Connect"]')));
    await waitFor(async () => (await rowNames(d, R)).includes('mode.txt'), 30_000, 'the remote listing');
    await rightClick(d, await row(d, 'mode.txt', R));
    assert.deepEqual(await menuLabels(d), ['← Download', 'View', 'Edit', 'Rename…', 'Duplicate…', 'Checksum (SHA-256)', 'Compress…', 'Delete…', 'New folder…', 'Copy path', 'Copy URL', 'Properties…']);
    assert.deepEqual(await menuKeys(d), ['F5', 'F3', 'F4', 'F2', '', '', '', 'Del', 'F7', '', '', '']);
    // A real click: the clipboard takes text only during a user's own action.
    await d.findElement(By.xpath('//div[@class="ctx"]/button[normalize-space(.)="Copy URL"]')).click();
    await waitFor(async () => (await statusText(d)).startsWith('Copied') || (await statusText(d)) === 'Copy failed', 5000, 'the copy');
    assert.equal(await statusText(d), `Copied: sftp://nobody@127.0.0.1:${sshd.port}${tree}/mode.txt`);
  });

  it('properties: a link to a folder is a Folder with Calculate, a link to a file a Symlink', async () => {
    await rightClick(d, await row(d, 'lnk-dir', R));
    await clickMenu(d, 'Properties…');
    await waitFor(async () => (await titles(d)).includes('lnk-dir'), 5000, 'the properties');
    assert.equal(await d.executeScript('return document.querySelector(".props span:nth-child(2)").textContent'), 'Folder');
    await domClick(d, await d.findElement(By.css('.props button.calc-go')));
    await waitFor(async () => (await textOf(d, '.props span:nth-child(4)')) === '2.9 KB', 10_000, 'the folder size');
    await clickButton(d, 'Close');
    await rightClick(d, await row(d, 'lnk-file', R));
    await clickMenu(d, 'Properties…');
    await waitFor(async () => (await titles(d)).includes('lnk-file'), 5000, 'the properties');
    assert.equal(await d.executeScript('return document.querySelector(".props span:nth-child(2)").textContent'), 'Symlink');
    await clickButton(d, 'Close');
  });

  it('Apply sends nothing for "abc" and refuses "17777"; "600" changes the mode', async () => {
    for (const value of ['abc', '17777']) {
      await rightClick(d, await row(d, 'mode.txt', R));
      await clickMenu(d, 'Properties…');
      await waitFor(async () => (await titles(d)).includes('mode.txt'), 5000, 'the properties');
      assert.equal(await d.executeScript('return document.querySelector("form.chmod input").value'), '640');
      await setField(d, 'form.chmod input', value);
      await clickButton(d, 'Apply');
      await waitFor(async () => (await titles(d)).length === 0, 5000, 'the dialog to close');
    }
    await sleep(300);
    assert.equal(fs.statSync(path.join(tree, 'mode.txt')).mode & 0o7777, 0o640);
    assert.equal(await statusText(d), 'chmod failed: 17777 is not a permission value — use at most 7777 (octal)');
    await rightClick(d, await row(d, 'mode.txt', R));
    await clickMenu(d, 'Properties…');
    await setField(d, 'form.chmod input', '600');
    await clickButton(d, 'Apply');
    await waitFor(() => (fs.statSync(path.join(tree, 'mode.txt')).mode & 0o7777) === 0o600, 5000, 'the new mode');
  });

  it('deletes three where the second is root-owned: the SFTP sentence shows, the third still goes', async () => {
    await domClick(d, await row(d, 'del', R), 'dblclick');
    await waitFor(async () => (await rowNames(d, R)).length === 3, 10_000, 'the del folder');
    await d.findElement(By.css(`${R} tr[data-name="a.txt"] td.name`)).click();
    await chord(d, Key.SHIFT, Key.END);
    assert.deepEqual(await selected(d, R), ['a.txt', 'b.txt', 'c.txt']);
    await watchStatus(d);
    await keys(d, Key.DELETE);
    await waitFor(async () => (await titles(d)).includes('Delete'), 5000, 'the Delete dialog');
    assert.equal(await textOf(d, '.modal p'), 'Delete 3 items on the server?');
    await clickButton(d, 'Delete');
    await waitFor(async () => (await rowNames(d, R)).length === 1, 10_000, 'the listing after the delete');
    assert.deepEqual(await rowNames(d, R), ['b.txt']);
    // The reason stays in sight after the listing (which would put its item
    // count there), and the file it left stays selected.
    const failure = 'Delete failed: Permission denied — this account isn\u2019t allowed to do that here (SFTP error 3)';
    await sleep(500);
    assert.equal(await statusText(d), failure, JSON.stringify(await statusSeen(d)));
    assert.deepEqual(await selected(d, R), ['b.txt']);
    assert.deepEqual(fs.readdirSync(path.join(tree, 'del')), ['b.txt']);
    await inEveryLook(d, (w, h, scheme) => screenshot(d, `files-delete-failed-${w}x${h}-${scheme}`));

  });

  it('with confirm_delete off, Del deletes at once', async () => {
    fs.writeFileSync(path.join(tree, 'del', 'd.txt'), 'd');
    fs.chownSync(path.join(tree, 'del', 'd.txt'), NOBODY, NOBODY);
    await domClick(d, await d.findElement(By.css('.topbar button[title="Preferences"]')));
    await waitFor(async () => (await titles(d)).includes('Preferences'), 5000, 'the preferences');
    await d.executeScript(`const l = [...document.querySelectorAll('.prefs label')].find((e) => e.textContent.includes('Confirm before deleting'));
      const c = l.querySelector('input'); if (c.checked) c.click();`);
    await clickButton(d, 'Save');
    await waitFor(async () => (await titles(d)).length === 0, 5000, 'the preferences to close');
    await domClick(d, await d.findElement(By.css(`${R} button[title="Refresh"]`)));
    await waitFor(async () => (await rowNames(d, R)).includes('d.txt'), 5000, 'd.txt');
    await d.findElement(By.css(`${R} tr[data-name="d.txt"] td.name`)).click();
    await keys(d, Key.DELETE);
    await waitFor(async () => !(await rowNames(d, R)).includes('d.txt'), 10_000, 'd.txt to go');
    assert.equal((await titles(d)).length, 0);
    // The user acted since the last failure: the listing's count takes its place.
    await waitFor(async () => /— 1 item\(s\)$/.test(await statusText(d)), 5000, 'the item count');
    assert.ok(!fs.existsSync(path.join(tree, 'del', 'd.txt')));
  });

  it('screenshots of both menus, the properties and the shortcuts dialog, light and dark, two sizes', async () => {
    await keys(d, Key.BACK_SPACE);
    await waitFor(async () => (await rowNames(d, R)).includes('mode.txt'), 5000, 'the tree folder');
    const rightAt = (el, fx, fy) =>
      d.executeScript(
        `const r = arguments[0].getBoundingClientRect();
         arguments[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, view: window, button: 2,
           clientX: r.left + r.width * arguments[1], clientY: r.top + r.height * arguments[2] }));`,
        el,
        fx,
        fy,
      );
    for (const theme of ['light', 'dark']) {
      await d.executeScript('document.documentElement.style.colorScheme = arguments[0]', theme);
      for (const [w, h] of [[1280, 820], [980, 600]]) {
        await d.manage().window().setRect({ width: w, height: h });
        await sleep(200);
        const tag = `${theme}-${w}x${h}`;
        // The row menu of a file near the right edge: it must stay inside the window.
        await rightAt(await row(d, 'mode.txt', R), 0.97, 0.5);
        await screenshot(d, `files-row-menu-${tag}`);
        const inside = await d.executeScript('const r = document.querySelector(".ctx").getBoundingClientRect(); return r.right <= innerWidth && r.bottom <= innerHeight && r.left >= 0 && r.top >= 0');
        assert.ok(inside, `the row menu stays inside the window at ${tag}`);
        await keys(d, Key.ESCAPE);
        await rightAt(await d.findElement(By.css(`${R} .rows`)), 0.5, 0.95);
        await screenshot(d, `files-pane-menu-${tag}`);
        await keys(d, Key.ESCAPE);
        await rightAt(await row(d, 'lnk-dir', R), 0.3, 0.5);
        await clickMenu(d, 'Properties…');
        await waitFor(async () => (await titles(d)).includes('lnk-dir'), 5000, 'the properties');
        await screenshot(d, `files-properties-${tag}`);
        await keys(d, Key.ESCAPE);
        await domClick(d, await d.findElement(By.css('.topbar button[title="Keyboard shortcuts"]')));
        await waitFor(async () => (await titles(d)).includes('Keyboard shortcuts'), 5000, 'the shortcuts');
        await screenshot(d, `files-shortcuts-${tag}`);
        await keys(d, Key.ESCAPE);
      }
    }
  });
});
