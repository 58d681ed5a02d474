// sftp links handed over by a second start of the program fill the connect
// form of the running one.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { BINARY, By, startApp, statusText, waitFor } from '../lib/app.mjs';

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
});
