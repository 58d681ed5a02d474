// Trusted host keys and preferences against the application's own files.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key, domClick, fillConnectForm, screenshot, startApp, textOf, waitFor } from '../lib/app.mjs';

const KEY = 'AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl';

describe('trusted host keys and preferences', () => {
  let app;
  let d;
  before(async () => {
    app = await startApp();
    d = app.driver;
    await d.executeScript('document.querySelector(".lactions button.close-dialog").click()');
  });
  after(async () => app?.stop());

  const rows = () => d.executeScript('return [...document.querySelectorAll("ul.hostkeys li .mono")].map((e) => e.textContent)');

  it('lists the own store and "Forget" removes exactly the [host]:port entry it shows', async () => {
    const dir = path.join(app.home, '.config/wendrel');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(
      path.join(dir, 'known_hosts'),
      `example.org ssh-ed25519 ${KEY} added by wendrel\n[127.0.0.1]:2222 ssh-ed25519 ${KEY} added by wendrel\n[127.0.0.1]:2222 ecdsa-sha2-nistp256 ${KEY} added by wendrel\n`,
    );
    await domClick(d, await d.findElement(By.css('.topbar button[title="Trusted host keys"]')));
    await waitFor(async () => (await rows()).length === 3, 5000, 'the stored keys');
    assert.deepEqual(await rows(), ['example.org', '[127.0.0.1]:2222', '[127.0.0.1]:2222']);
    await screenshot(d, 'settings-host-keys');
    await domClick(d, await d.findElement(By.xpath('//ul[@class="hostkeys"]/li[2]/button')));
    await waitFor(async () => (await rows()).length === 1, 5000, 'the list after forgetting');
    assert.equal(await textOf(d, 'p.status'), 'Removed 2 entries for [127.0.0.1]:2222');
    assert.equal(fs.readFileSync(path.join(dir, 'known_hosts'), 'utf8').trim().split('\n').length, 1);
    await domClick(d, await d.findElement(By.xpath('//div[@class="dlg-actions"]/button[text()="Close"]')));
  });

  it('saves preferences to the file, whole numbers 1 to 8 for parallel transfers, and loads them at the next start', async () => {
    await domClick(d, await d.findElement(By.css('.topbar button[title="Preferences"]')));
    const hidden = await d.findElement(By.xpath('//div[@class="prefs"]/label[contains(., "Show hidden files")]/input'));
    await domClick(d, hidden);
    await d.executeScript('const n = document.querySelector(".prefs input.num"); n.value = "12"; n.dispatchEvent(new Event("input", { bubbles: true }))');
    await domClick(d, await d.findElement(By.xpath('//div[@class="dlg-actions"]/button[text()="Save"]')));
    const file = path.join(app.home, '.config/wendrel/prefs-ornic.json');
    const saved = await waitFor(() => fs.existsSync(file) && JSON.parse(fs.readFileSync(file, 'utf8')), 5000, 'the preferences file');
    assert.equal(saved.show_hidden, true);
    assert.equal(saved.max_parallel, 8);
    const home = app.home;
    await app.stop();
    app = await startApp({ home });
    d = app.driver;
    await waitFor(
      () => d.executeScript('return document.querySelector(\'.topbar button[title="Show hidden files"]\').classList.contains("on")'),
      5000,
      'the Hidden button to show the loaded preference',
    );
  });
  it('one Escape closes only the top dialog: "Save site" goes, the connect dialog beneath stays for the next', async () => {
    const titles = () => d.executeScript('return [...document.querySelectorAll(".modal .mtitle")].map((t) => t.textContent)');
    await domClick(d, await d.findElement(By.xpath('//header//button[normalize-space(.)="Connect…"]')));
    await waitFor(async () => (await titles()).includes('Connect to server'), 5000, 'the connect dialog');
    await fillConnectForm(d, { 'c-host': 'example.org' });
    await domClick(d, await d.findElement(By.xpath("//button[normalize-space()='Save site…']")));
    await waitFor(async () => (await titles()).includes('Save site'), 5000, 'the save dialog');
    assert.deepEqual((await titles()).sort(), ['Connect to server', 'Save site']);
    await d.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => !(await titles()).includes('Save site'), 5000, 'the save dialog to close');
    assert.deepEqual(await titles(), ['Connect to server']);
    await d.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await titles()).length === 0, 5000, 'the connect dialog to close');
  });
});
