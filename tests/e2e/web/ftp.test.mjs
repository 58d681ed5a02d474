// An FTP tab in the real program against a real vsftpd on loopback: an
// empty user logs in anonymously through the connect dialog, "Copy URL"
// leaves out the "@" and puts exactly that text on the clipboard, and the
// rights editor's Apply reaches the server, whose refusal shows in the
// status line.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  By,
  clickButton,
  clickMenu,
  copyUrlOf,
  domClick,
  fillConnectForm,
  rightClick,
  screenshot,
  setField,
  startApp,
  startVsftpd,
  statusText,
  waitFor,
} from '../lib/app.mjs';

const R = '.pane[data-kind="remote"]';
const rowNames = (d, pane) =>
  d.executeScript(`return [...document.querySelectorAll('${pane} tbody tr[data-name]')].map((r) => r.dataset.name)`);
const row = (d, name) => d.findElement(By.css(`${R} tr[data-name="${name}"]`));
const titles = (d) => d.executeScript('return [...document.querySelectorAll(".mtitle")].map((e) => e.textContent)');

describe('an FTP tab with an empty user', () => {
  let app;
  let d;
  let ftpd;
  before(async () => {
    ftpd = await startVsftpd();
    fs.mkdirSync(path.join(ftpd.root, 'pub'), { mode: 0o755 });
    fs.writeFileSync(path.join(ftpd.root, 'pub', 'notes.txt'), 'n');
    fs.chmodSync(path.join(ftpd.root, 'pub', 'notes.txt'), 0o644);
    app = await startApp({ width: 1280, height: 820 });
    d = app.driver;
  });
  after(async () => {
    await app?.stop();
    await ftpd?.stop();
  });

  it('connects anonymously from the connect dialog and lists the start folder', async () => {
    // The dialog is open at the start; the user field stays empty.
    await fillConnectForm(d, { 'c-proto': 'ftp' });
    assert.equal(await d.executeScript('return document.getElementById("c-port").value'), '21');
    await fillConnectForm(d, {
      'c-host': '127.0.0.1',
      'c-port': ftpd.port,
      'c-user': '',
      'c-pass': '',
      'c-path': '/pub',
    });
    await domClick(d, await d.findElement(By.css('.login button[type="submit"]')));
    await waitFor(async () => (await rowNames(d, R)).includes('notes.txt'), 30_000, 'the remote listing');
    assert.match(await statusText(d), /^Connected — 1 item\(s\)$/);
    assert.match(ftpd.log(), /"USER anonymous"/);
    await screenshot(d, 'ftp-anonymous-tab');
  });

  it('Copy URL leaves out the "@" and puts exactly the URL on the clipboard', async () => {
    const url = `ftp://127.0.0.1:${ftpd.port}/pub/notes.txt`;
    // The status line, and what the clipboard itself holds.
    assert.deepEqual(await copyUrlOf(d, 'notes.txt'), { status: `Copied: ${url}`, pasted: url });
  });

  it('Apply in the properties sends SITE CHMOD, and the server\u2019s refusal shows in the status line', async () => {
    await rightClick(d, await row(d, 'notes.txt'));
    await clickMenu(d, 'Properties…');
    await waitFor(async () => (await titles(d)).includes('notes.txt'), 5000, 'the properties');
    // FTP listings carry no rights text, so the editor starts at 644.
    assert.equal(await d.executeScript('return document.querySelector("form.chmod input").value'), '644');
    await setField(d, 'form.chmod input', '600');
    await clickButton(d, 'Apply');
    await waitFor(async () => (await statusText(d)).startsWith('chmod failed'), 10_000, 'the chmod answer');
    assert.equal(await statusText(d), 'chmod failed: protocol error: Invalid response: [550] 550 Permission denied.');
    assert.match(ftpd.log(), /"SITE CHMOD 600 \/pub\/notes\.txt"/);
    assert.equal(fs.statSync(path.join(ftpd.root, 'pub', 'notes.txt')).mode & 0o7777, 0o644);
    assert.deepEqual(await titles(d), [], 'the dialog closed');
  });
});
