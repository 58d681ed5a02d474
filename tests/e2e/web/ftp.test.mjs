// An FTP tab in the real program against a real vsftpd on loopback: an
// empty user logs in anonymously through the connect dialog, "Copy URL"
// leaves out the "@" and puts exactly that text on the clipboard, and the
// rights editor's Apply reaches the server, whose refusal shows in the
// status line. A scripted server whose listings hold lines that name no
// entry: the remote pane says how many lines it couldn't read.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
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
  sleep,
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

/**
 * A scripted FTP server on 127.0.0.1 for listings no real server writes:
 * `listings` maps a folder to the lines its LIST sends. It answers the login,
 * PWD, CWD, TYPE and PASV; anything else gets 502.
 */
function startScriptedFtp(listings) {
  const sockets = new Set();
  const server = net.createServer((c) => {
    sockets.add(c);
    c.on('close', () => sockets.delete(c));
    c.on('error', () => {});
    let data = null;
    let buf = '';
    const say = (line) => c.write(`${line}\r\n`);
    say('220 scripted server ready');
    c.on('data', (chunk) => {
      buf += chunk.toString('latin1');
      for (let i = buf.indexOf('\r\n'); i >= 0; i = buf.indexOf('\r\n')) {
        const line = buf.slice(0, i);
        buf = buf.slice(i + 2);
        const [verb, ...rest] = line.split(' ');
        const arg = rest.join(' ');
        if (verb === 'USER') say('331 password please');
        else if (verb === 'PASS') say('230 logged in');
        else if (verb === 'TYPE' || verb === 'NOOP') say('200 ok');
        else if (verb === 'PWD') say('257 "/pub"');
        else if (verb === 'CWD') say('250 ok');
        else if (verb === 'QUIT') (say('221 bye'), c.end());
        else if (verb === 'PASV') {
          // The client connects before it sends LIST: keep its socket until then.
          const listener = net.createServer();
          sockets.add(listener);
          data = { listener, socket: new Promise((got) => listener.once('connection', got)) };
          listener.listen(0, '127.0.0.1', () => {
            const port = listener.address().port;
            say(`227 Entering Passive Mode (127,0,0,1,${port >> 8},${port & 255})`);
          });
        } else if (verb === 'LIST' && data) {
          const folder = arg.replace(/^-a /, '');
          const lines = listings[folder] ?? [];
          const { listener, socket } = data;
          data = null;
          say('150 here it comes');
          void socket.then((d) =>
            d.end(lines.map((l) => `${l}\r\n`).join(''), () => {
              listener.close();
              say('226 done');
            }),
          );
        } else say('502 not here');
      }
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () =>
      resolve({
        port: server.address().port,
        stop: () => {
          for (const s of sockets) s.destroy?.() ?? s.close();
          return new Promise((done) => server.close(() => done()));
        },
      }),
    );
  });
}

describe('a listing with lines the program can\u2019t read', () => {
  let app;
  let d;
  let ftpd;
  const note = () =>
    d.executeScript(`const n = document.querySelector('${R} .list-note'); return n ? n.textContent : null`);
  before(async () => {
    ftpd = await startScriptedFtp({
      '/pub': [
        '-rw-r--r-- 1 u g 5 Jan 1 2020 notes.txt',
        'drwxr-xr-x 2 u g 4096 Jan 1 2020 sub',
        'this line names nothing',
        '-rw-r--r-- broken',
        '??',
      ],
      '/pub/sub': ['-rw-r--r-- 1 u g 1 Jan 1 2020 inner.txt', 'not an entry'],
      '/': ['drwxr-xr-x 2 u g 4096 Jan 1 2020 pub'],
    });
    app = await startApp({ width: 1280, height: 820 });
    d = app.driver;
  });
  after(async () => {
    await app?.stop();
    await ftpd?.stop();
  });

  it('the remote pane says how many lines of each listing it couldn\u2019t read, and nothing when all were read', async () => {
    await fillConnectForm(d, { 'c-proto': 'ftp' });
    await fillConnectForm(d, { 'c-host': '127.0.0.1', 'c-port': ftpd.port, 'c-user': 'u', 'c-pass': 'p', 'c-path': '/pub' });
    await domClick(d, await d.findElement(By.css('.login button[type="submit"]')));
    await waitFor(async () => (await rowNames(d, R)).includes('notes.txt'), 30_000, 'the remote listing');
    assert.deepEqual(await rowNames(d, R), ['sub', 'notes.txt']);
    assert.equal(await note(), "3 lines of this listing couldn't be read");
    for (const theme of ['light', 'dark']) {
      await d.executeScript('document.documentElement.style.colorScheme = arguments[0]', theme);
      for (const [w, h] of [
        [1280, 820],
        [980, 600],
      ]) {
        await d.manage().window().setRect({ width: w, height: h });
        await sleep(200);
        const shown = await d.executeScript(`const n = document.querySelector('${R} .list-note');
          const r = n.getBoundingClientRect(); return r.height > 0 && r.bottom <= innerHeight && n.scrollWidth <= n.clientWidth`);
        assert.ok(shown, `the note is shown whole at ${theme} ${w}x${h}`);
        await screenshot(d, `ftp-unreadable-lines-${theme}-${w}x${h}`);
      }
    }
    await d.executeScript('document.documentElement.style.colorScheme = ""');
    await d.manage().window().setRect({ width: 1280, height: 820 });

    // Into the folder by a double click: its own listing, its own count.
    await d.actions().doubleClick(await d.findElement(By.css(`${R} tr[data-name="sub"] td.name`))).perform();
    await waitFor(async () => (await rowNames(d, R)).includes('inner.txt'), 10_000, 'the folder below');
    assert.equal(await note(), "1 line of this listing couldn't be read");
    // Up twice, to a folder whose lines were all read: no note.
    const up = () => d.findElement(By.css(`${R} button[aria-label="Parent directory"]`)).click();
    await up();
    await waitFor(async () => (await rowNames(d, R)).includes('notes.txt'), 10_000, 'the folder above');
    assert.equal(await note(), "3 lines of this listing couldn't be read");
    await up();
    await waitFor(async () => (await rowNames(d, R)).join() === 'pub', 10_000, 'the root folder');
    assert.equal(await note(), null);
  });
});
