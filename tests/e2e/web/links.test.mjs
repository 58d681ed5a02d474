// sftp links handed over by a second start of the program fill the connect
// form of the running one.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { BINARY, By, clickButton, inEveryLook, screenshot, startApp, statusText, waitFor } from '../lib/app.mjs';

const secondStart = (app, args) =>
  new Promise((resolve) => {
    const second = spawn(BINARY, args, { env: app.env, stdio: 'ignore' });
    const t = setTimeout(() => (second.kill('SIGKILL'), resolve('timeout')), 20_000);
    second.once('exit', (c) => (clearTimeout(t), resolve(c)));
  });

const value = (d, id) => d.executeScript(`return document.getElementById("${id}").value`);

describe('sftp links', () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => app?.stop());

  it('a second start with a link raises the window and opens the link in the form', async () => {
    const d = app.driver;
    await d.executeScript('document.querySelector(".lactions button.close-dialog").click()');
    const link = 'sftp://ann@127.0.0.1:2299/srv/www%20site';
    const second = spawn(BINARY, [link], { env: app.env, stdio: 'ignore' });
    const code = await new Promise((resolve) => {
      const t = setTimeout(() => (second.kill('SIGKILL'), resolve('timeout')), 20_000);
      second.once('exit', (c) => (clearTimeout(t), resolve(c)));
    });
    assert.equal(code, 0, 'the second start hands over and ends');
    await waitFor(() => d.findElements(By.css('#c-host')).then((l) => l.length === 1), 10_000, 'the connect form');
    assert.equal(await value(d, 'c-host'), '127.0.0.1');
    assert.equal(await value(d, 'c-port'), '2299');
    assert.equal(await value(d, 'c-user'), 'ann');
    assert.equal(await value(d, 'c-path'), '/srv/www site');
    assert.equal(await statusText(d), `Opened ${link} — check the details and press Connect`);
  });

  it('a link that cannot be opened runs nothing and says that it was refused, and why', async () => {
    const d = app.driver;
    const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'wendrel-links-'));
    const marker = path.join(scratch, 'ran');
    const refused = [
      [[`sftp://-oProxyCommand=touch ${marker}`], 'its server name holds a blank or a control character'],
      // A launcher that split the link at its blank hands over two arguments.
      [['sftp://a;b', 'c@host'], 'it came as 2 separate arguments'],
    ];
    for (const [args, why] of refused) {
      assert.equal(await secondStart(app, args), 0, 'the second start hands over and ends');
      const dialog = By.xpath('//div[contains(@class,"modal")][.//*[normalize-space(.)="Link not opened"]]');
      await waitFor(() => d.findElements(dialog).then((l) => l.length === 1), 10_000, 'the refusal');
      const shown = await d.executeScript('return document.querySelector(".refused-list").textContent');
      assert.ok(shown.includes(args.join(' ')), shown);
      assert.ok(shown.includes(`Not opened: ${why}`), shown);
      assert.match(await statusText(d), new RegExp(`^Link not opened: ${why}`));
      if (args.length === 1) await inEveryLook(d, (w, h, scheme) => screenshot(d, `links-refused-${w}x${h}-${scheme}`));
      await clickButton(d, 'OK');
      await waitFor(() => d.findElements(dialog).then((l) => l.length === 0), 5_000, 'the refusal closed');
    }
    assert.equal(fs.existsSync(marker), false, 'nothing ran');
    fs.rmSync(scratch, { recursive: true, force: true });
  });
});
