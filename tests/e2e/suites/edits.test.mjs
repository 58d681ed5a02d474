// Edited copies an earlier run could not upload, offered at start, in every
// look.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { afterEach, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import os from 'node:os';
import { Profile, RunningApp, domClick, inEveryLook, keySite, poll, saveSites, startSshd } from '../lib/app.mjs';

// What the back end leaves in the data folder for a copy it kept.
function keepCopy(profile, id, name, remote, text, server = { host: '127.0.0.1', port: 2222, user: 'deploy' }) {
  const dir = path.join(profile.data, 'net.ostrel.wendrel', 'unsent-edits', id);
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(dir, name), text);
  const record = {
    remote,
    name,
    protocol: 'sftp',
    ...server,
    bucket: '',
  };
  fs.writeFileSync(path.join(dir, '.wendrel-edit.json'), JSON.stringify({ ...record, uploaded: [0, 0] }));
  return dir;
}

const buttonsOf = (d, row) =>
  d.executeScript('return [...arguments[0].querySelectorAll("button")].map((b) => b.textContent.trim())', row);

describe('edited copies kept from an earlier run', () => {
  let running = [];
  afterEach(async () => {
    for (const app of running) await app.stop();
    running = [];
  });

  test('a copy an earlier run could not upload is offered at start and can be discarded', async () => {
    const profile = new Profile('unsent');
    const first = keepCopy(profile, 'wenedit-1-a-1', 'app.conf', '/etc/myapp/app.conf', 'version 2');
    keepCopy(
      profile,
      'wenedit-1-b-2',
      'a-rather-long-file-name-for-the-list.yaml',
      '/srv/www/config/deploy/a.yaml',
      'x',
    );
    const app = await RunningApp.start(profile);
    running.push(app);
    const d = app.driver;
    const dialog = By.xpath('//div[contains(@class,"modal")][.//*[normalize-space(.)="Edited files not uploaded"]]');
    await poll(async () => (await d.findElements(dialog)).length === 1, {
      what: 'the kept copies dialog',
    });
    const rows = await d.findElements(By.css('.unsent-list li'));
    assert.equal(rows.length, 2);
    const first_text = await d.executeScript('return arguments[0].textContent', rows[0]);
    assert.match(first_text, /app\.conf/);
    assert.match(first_text, /deploy@127\.0\.0\.1:2222:\/etc\/myapp\/app\.conf/);
    await inEveryLook(d, (w, h, scheme) => app.screenshot(`edits-unsent-${w}x${h}-${scheme}`));

    // Not connected: the copy offers to connect to its server, not to upload.
    assert.deepEqual(await buttonsOf(d, rows[0]), ['Connect…', 'Discard…']);
    // Discard asks first; Keep leaves the copy.
    await rows[0].findElement(By.xpath('.//button[normalize-space(.)="Discard…"]')).click();
    await poll(async () => (await d.findElements(By.css('.unsent-confirm'))).length === 1, { what: 'the question' });
    assert.match(await d.findElement(By.css('.unsent-confirm')).getText(), /^Discard your changes to app\.conf\?/);
    await inEveryLook(d, (w, h, scheme) => app.screenshot(`edits-unsent-discard-${w}x${h}-${scheme}`));
    await rows[0].findElement(By.xpath('.//button[normalize-space(.)="Keep"]')).click();
    assert.ok(fs.existsSync(first), 'kept');
    await rows[0].findElement(By.xpath('.//button[normalize-space(.)="Discard…"]')).click();
    await rows[0].findElement(By.xpath('.//button[normalize-space(.)="Discard changes"]')).click();
    await poll(async () => (await d.findElements(By.css('.unsent-list li'))).length === 1, { what: 'the discard' });
    assert.ok(!fs.existsSync(first), 'the discarded copy is gone');
    await d.findElement(By.xpath('//div[contains(@class,"modal")]//button[normalize-space(.)="Later"]')).click();
    await poll(async () => (await d.findElements(dialog)).length === 0, {
      what: 'the dialog to close',
    });
  });

  test('a kept copy reaches its server: Connect… opens its site, and the list comes back with Upload', async () => {
    const sshd = await startSshd();
    const remote = fs.mkdtempSync(path.join(os.tmpdir(), 'wendrel-unsent-remote-'));
    try {
      const target = path.join(remote, 'app.conf');
      fs.writeFileSync(target, 'version 1');
      const profile = new Profile('unsent-connect');
      keepCopy(profile, 'wenedit-2-a-1', 'app.conf', target, 'version 2', { host: '127.0.0.1', port: sshd.port, user: sshd.user });
      // The server's key is trusted already, as after the run that edited it.
      fs.mkdirSync(path.join(profile.home, '.config/wendrel'), { recursive: true });
      const [type, key] = fs.readFileSync(`${sshd.hostKey}.pub`, 'utf8').split(' ');
      fs.writeFileSync(path.join(profile.home, '.config/wendrel/known_hosts'), `[127.0.0.1]:${sshd.port} ${type} ${key} added by wendrel\n`);
      let app = await RunningApp.start(profile);
      running.push(app);
      await saveSites(app.driver, [keySite(sshd, remote, 'web')]);
      await app.stop();
      running = [];
      app = await RunningApp.start(profile);
      running.push(app);
      const d = app.driver;
      await d.manage().window().setRect({ width: 1280, height: 820 });
      const row = async () => (await d.findElements(By.css('.unsent-list li')))[0];
      await poll(async () => (await row()) !== undefined, { what: 'the kept copy' });
      await poll(async () => (await d.findElements(By.css('.srow[title="web"]'))).length === 1, { what: 'the sites' });
      assert.match(await d.executeScript('return arguments[0].textContent', await row()), /not connected/);
      await (await row()).findElement(By.xpath('.//button[normalize-space(.)="Connect…"]')).click();
      // Connected through the site, the list is back, now with Upload.
      await poll(async () => (await d.findElements(By.css('.tabstrip .tab'))).length === 1, { tries: 300, what: 'the tab' });
      await poll(async () => (await row()) !== undefined && (await buttonsOf(d, await row()))[0] === 'Upload', {
        tries: 100,
        what: 'the copy offered again',
      });
      await inEveryLook(d, (w, h, scheme) => app.screenshot(`edits-unsent-connected-${w}x${h}-${scheme}`));
      await domClick(d, await (await row()).findElement(By.xpath('.//button[normalize-space(.)="Upload"]')));
      await poll(() => fs.readFileSync(target, 'utf8') === 'version 2', { what: 'the upload' });
      await poll(async () => (await d.findElements(By.css('.unsent-list'))).length === 0, { what: 'the dialog to close' });
      const kept = path.join(profile.data, 'net.ostrel.wendrel', 'unsent-edits', 'wenedit-2-a-1');
      assert.ok(!fs.existsSync(kept), 'the sent copy is no longer kept');
    } finally {
      await sshd.stop();
      fs.rmSync(remote, { recursive: true, force: true });
    }
  });
});
