// Saved sites in the real program, with a real keyring and a real sshd: a
// site saved from the connect form with its password in the keyring, and
// after a restart connected to from the site column without typing it; the
// colour, folder, search and collapsed folders kept across the restart.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { By, Profile, RunningApp, ensureTestUser, fillConnectForm, inEveryLook, poll, screenshot, startKeyring, startSshd, textOf, domClick } from '../lib/app.mjs';

const q = (driver, css) => driver.executeScript('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())', css);

async function saveAs(driver, name, folder, { password = true } = {}) {
  await driver.findElement(By.xpath("//button[normalize-space()='Save site…' or normalize-space()='Save as…']")).click();
  await poll(() => driver.executeScript('return !!document.querySelector(".save-site")'), { what: 'the save dialog' });
  await driver.executeScript(
    `const [n, f] = document.querySelectorAll('.save-site input.dlg-input');
     n.value = arguments[0]; n.dispatchEvent(new Event('input', { bubbles: true }));
     f.value = arguments[1]; f.dispatchEvent(new Event('input', { bubbles: true }));`,
    name,
    folder,
  );
  const box = await driver.findElements(By.css('.pwsave input'));
  assert.equal(box.length, password ? 1 : 0, 'the keychain box is offered only with a password');
  if (password) assert.equal(await box[0].isSelected(), true, 'ticked when the form has a password');
  await driver.findElement(By.css('.save-site button[type=submit]')).click();
}

async function pickColour(driver, label) {
  await driver.findElement(By.css(`.swatches input[aria-label="${label}"]`)).click();
}

async function shots(app, tag) {
  for (const [w, h] of [[1280, 820], [980, 600]]) {
    await app.driver.manage().window().setRect({ width: w, height: h });
    await screenshot(app.driver, `sites-${tag}-${w}x${h}`);
  }
}

describe('saved sites', () => {
  let sshd;
  let keyring;
  let profile;
  const user = ensureTestUser();

  before(async () => {
    sshd = await startSshd({ user: user.name });
    profile = new Profile('sites');
    keyring = await startKeyring(profile);
  });
  after(async () => {
    await keyring?.stop();
    await sshd?.stop();
  });

  test('a site saved with its password connects after a restart without typing it', async () => {
    let app = await RunningApp.start(profile);
    try {
      const d = app.driver;
      await poll(() => textOf(d, '.sites-welcome b').then((t) => t === 'No saved sites yet'), { what: 'the welcome item' });
      await fillConnectForm(d, { 'c-host': '127.0.0.1', 'c-port': sshd.port, 'c-user': user.name, 'c-pass': user.password });
      await pickColour(d, 'Green');
      await saveAs(d, ' box ', ' /Lab/ ');
      await poll(() => q(d, '.srow .slabel').then((l) => l.includes('box')), { what: 'the saved site row' });
      // The row says it waits for the keyring until the password is stored.
      await poll(() => q(d, '.srow .skeyring').then((l) => l.length === 0), { what: 'the keyring to take the password' });
      assert.ok(keyring.lookup('Lab/box')?.includes(user.password), 'the password is in the keyring');
      const stored = await app.invoke('list_sites', {});
      assert.equal(stored.value[0].name, 'Lab/box');
      assert.equal(stored.value[0].save_password, true);
      assert.equal(stored.value[0].color, 'green');
      assert.equal('password' in stored.value[0], false, 'no password in the sites file');

      // Two more sites, one without a password, in another folder.
      await d.findElement(By.css('.sites-new')).click();
      await fillConnectForm(d, { 'c-host': 'web1.example', 'c-user': 'deploy' });
      await pickColour(d, 'Purple');
      await saveAs(d, 'front', 'web', { password: false });
      await d.findElement(By.css('.sites-new')).click();
      await fillConnectForm(d, { 'c-host': 'db.example', 'c-port': '2222' });
      await pickColour(d, 'Orange');
      await saveAs(d, 'db', 'web', { password: false });
      await poll(() => q(d, '.sfolder .sfname').then((l) => l.join() === 'Lab,web'), { what: 'two folders' });
      // The third save has ended once its row is listed.
      await poll(() => d.executeScript('return !!document.querySelector(\'.srow[title="web/db"]\')'), {
        what: 'the third site',
      });

      // The dirty marker comes and goes with the value.
      await domClick(d, await d.findElement(By.css('.srow[title="web/front"]')));
      await fillConnectForm(d, { 'c-host': 'web2.example' });
      assert.deepEqual(await q(d, '.srow.active .sdirty'), ['●']);
      assert.equal(await textOf(d, '.dirty-note'), 'Unsaved changes');
      await fillConnectForm(d, { 'c-host': 'web1.example' });
      await poll(() => q(d, '.sdirty').then((l) => l.length === 0), { what: 'the marker to go' });

      await shots(app, 'light');
      await d.executeScript('localStorage.setItem("theme", "dark"); location.reload();');
      await poll(() => d.executeScript('return !!document.querySelector(".sites-side")').catch(() => false), { what: 'the reload' });
      await shots(app, 'dark');
      await d.executeScript('localStorage.setItem("theme", "light")');

      // Search, then collapse the web folder.
      const search = await d.findElement(By.css('.sites-search'));
      await search.sendKeys('DB.EX');
      await poll(() => q(d, '.srow .slabel').then((l) => l.join() === 'web/db'), { what: 'the search hit' });
      await search.sendKeys('zzz');
      assert.equal(await textOf(d, '.sites-empty'), 'No site matches “DB.EXzzz”');
      await d.executeScript(`const s = document.querySelector('.sites-search'); s.value = ''; s.dispatchEvent(new Event('input', { bubbles: true }));`);
      await d.findElement(By.css('.sfolder[data-site-folder="web"]')).click();
      await poll(() => q(d, '.srow .slabel').then((l) => l.join() === 'box'), { what: 'web collapsed' });
    } finally {
      await app.stop();
    }

    app = await RunningApp.start(profile);
    try {
      const d = app.driver;
      await poll(() => q(d, '.sfolder').then((l) => l.length === 2), { what: 'the folders after the restart' });
      assert.equal(await d.findElement(By.css('.sfolder[data-site-folder="web"]')).getAttribute('aria-expanded'), 'false');
      assert.equal(await textOf(d, '.sfolder[data-site-folder="web"] .spr'), '2');
      const swatch = await d.findElement(By.css('.srow[title="Lab/box"] .sswatch'));
      assert.equal(await swatch.getAttribute('title'), 'green');
      await domClick(d, await d.findElement(By.css('.srow[title="Lab/box"]')), 'dblclick');
      const trust = await d.wait(async () => (await d.findElements(By.xpath("//button[normalize-space()='Trust & Connect']")))[0], 20_000);
      assert.equal(await d.executeScript('return document.getElementById("c-pass").value'), user.password, 'filled from the keyring');
      await trust.click();
      await poll(() => q(d, '.tabstrip .tab .tlabel').then((l) => l.join() === 'box'), { tries: 200, what: 'the tab of the site' });
    } finally {
      await app.stop();
    }
  });
});

describe('the connect dialog with a site loaded', () => {
  let keyring;
  let profile;
  let app;

  before(async () => {
    profile = new Profile('sites-actions');
    keyring = await startKeyring(profile);
    app = await RunningApp.start(profile);
  });
  after(async () => {
    await app?.stop();
    await keyring?.stop();
  });

  // Where each button of the form's action row is, and the form's own box.
  const actionRow = (d) =>
    d.executeScript(`
      const form = document.querySelector('.login').getBoundingClientRect();
      const buttons = [...document.querySelectorAll('.lactions button')].map((b) => {
        const r = b.getBoundingClientRect();
        return { text: b.textContent.trim(), top: r.top, bottom: r.bottom, left: r.left, right: r.right, clipped: b.scrollWidth > b.clientWidth + 1 };
      });
      const note = document.querySelector('.lactions .dirty-note');
      return { left: form.left, right: form.right, buttons, noteWhole: !!note && note.scrollWidth <= note.clientWidth + 1 };`);

  test('keeps every action and Connect on one line inside the form, at both sizes and in both looks', async () => {
    const d = app.driver;
    await d.manage().window().setRect({ width: 1280, height: 820 });
    await poll(() => d.executeScript('return !!document.querySelector(".login")'), { what: 'the connect dialog' });
    await fillConnectForm(d, {
      'c-host': 'archive-mirror.eu-central.storage.example-company.internal',
      'c-user': 'deployment-automation',
      'c-path': '/srv/projects/customer-archives/2026/quarterly',
    });
    await saveAs(d, 'Customer projects — quarterly archive mirror (read-only)', 'Clients/Long running engagements', { password: false });
    await poll(() => d.findElements(By.xpath("//div[@class='lactions']/button[normalize-space()='Save as…']")).then((b) => b.length === 1), {
      what: 'the form linked to the saved site',
    });
    // An edit after loading: Save, Save as…, Delete site and the note all show.
    await fillConnectForm(d, { 'c-path': '/srv/projects/customer-archives/2026/q4' });
    await poll(() => textOf(d, '.dirty-note').then((t) => t === 'Unsaved changes'), { what: 'the unsaved note' });
    await inEveryLook(d, async (w, h, scheme) => {
      const row = await actionRow(d);
      const names = row.buttons.map((b) => b.text);
      assert.deepEqual(names, ['Save', 'Save as…', 'Delete site', 'Close', 'Connect'], `${w}x${h}`);
      // One line: every button overlaps every other one vertically.
      const lowestTop = Math.max(...row.buttons.map((b) => b.top));
      const highestBottom = Math.min(...row.buttons.map((b) => b.bottom));
      assert.ok(lowestTop < highestBottom, `one line at ${w}x${h}: ${JSON.stringify(row.buttons)}`);
      for (const b of row.buttons) {
        assert.ok(b.left >= row.left - 0.5 && b.right <= row.right + 0.5, `${b.text} inside the form at ${w}x${h}: ${JSON.stringify(row)}`);
        assert.equal(b.clipped, false, `${b.text} not cut at ${w}x${h}`);
      }
      assert.equal(row.noteWhole, true, `the unsaved note read whole at ${w}x${h}`);
      await screenshot(d, `sites-actions-${scheme}-${w}x${h}`);
    });
    // The save dialog over it, with a password in the form: the keychain box is offered.
    await fillConnectForm(d, { 'c-pass': 'secret' });
    await d.findElement(By.xpath("//button[normalize-space()='Save as…']")).click();
    await poll(() => d.executeScript('return !!document.querySelector(".save-site")'), { what: 'the save dialog' });
    assert.equal((await d.findElements(By.css('.save-site .pwsave input'))).length, 1);
    await inEveryLook(d, (w, h, scheme) => screenshot(d, `sites-save-dialog-${scheme}-${w}x${h}`));
    await d.findElement(By.xpath("//form[@class='save-site']//button[normalize-space()='Cancel']")).click();
  });
});
