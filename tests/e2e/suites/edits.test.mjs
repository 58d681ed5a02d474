// Edited copies an earlier run could not upload, offered at start, in every
// look.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { afterEach, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { Profile, RunningApp, inEveryLook, poll } from '../lib/app.mjs';

// What the back end leaves in the data folder for a copy it kept.
function keepCopy(profile, id, name, remote, text) {
  const dir = path.join(profile.data, 'net.ostrel.wendrel', 'unsent-edits', id);
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(dir, name), text);
  const record = {
    remote,
    name,
    protocol: 'sftp',
    host: '127.0.0.1',
    port: 2222,
    user: 'deploy',
    bucket: '',
  };
  fs.writeFileSync(path.join(dir, '.wendrel-edit.json'), JSON.stringify({ ...record, uploaded: [0, 0] }));
  return dir;
}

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

    // Upload needs the server: without a tab to it the dialog says so and keeps the copy.
    await rows[0].findElement(By.xpath('.//button[normalize-space(.)="Upload"]')).click();
    await poll(async () => (await d.findElements(By.css('.unsent .lerror'))).length === 1, { what: 'the refusal' });
    assert.match(await d.findElement(By.css('.unsent .lerror')).getText(), /connect to deploy@127\.0\.0\.1:2222 first/);
    assert.ok(fs.existsSync(first));

    await rows[0].findElement(By.xpath('.//button[normalize-space(.)="Discard"]')).click();
    await poll(async () => (await d.findElements(By.css('.unsent-list li'))).length === 1, { what: 'the discard' });
    assert.ok(!fs.existsSync(first), 'the discarded copy is gone');
    await d.findElement(By.xpath('//div[contains(@class,"modal")]//button[normalize-space(.)="Later"]')).click();
    await poll(async () => (await d.findElements(dialog)).length === 0, {
      what: 'the dialog to close',
    });
  });
});
