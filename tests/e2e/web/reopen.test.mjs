// Reopening the last session against a real sshd: a tab opened from a saved
// site and moved into a sub-folder, the local pane in a folder of its own;
// after a restart the connect dialog offers "Last time: <site>", and Reopen
// brings the tab back in the folder it showed, with the local folder too.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, domClick, ensureTestUser, inEveryLook, keySite, saveSites, screenshot, setField, startApp, startSshd, statusText, textOf, waitFor } from '../lib/app.mjs';

const L = '.pane[data-kind="local"]';
const R = '.pane[data-kind="remote"]';
const names = (d, pane) => d.executeScript(`return [...document.querySelectorAll('${pane} tbody tr[data-name]')].map((r) => r.dataset.name)`);
const tabCount = (d) => d.executeScript('return document.querySelectorAll(".tabstrip .tab").length');
const offerText = (d) => d.executeScript('return document.querySelector(".login .reopen .reopen-text")?.textContent ?? null');

describe('reopening the last session', () => {
  let sshd;
  let app;
  let d;
  let remote;
  const site = 'reopen-site';

  const restart = async () => {
    await app.stop();
    app = await startApp({ profile: app.profile, width: 1280, height: 820 });
    d = app.driver;
  };
  const openDir = async (pane, name) => {
    await waitFor(async () => (await names(d, pane)).includes(name), 20_000, `${name} listed`);
    await domClick(d, await d.findElement(By.css(`${pane} tr[data-name="${name}"]`)), 'dblclick');
  };
  const trustIfAsked = async () => {
    const trust = await d.findElements(By.xpath('//button[normalize-space(.)="Trust & Connect"]'));
    if (trust.length > 0) await domClick(d, trust[0]);
    return trust.length > 0;
  };

  before(async () => {
    sshd = await startSshd();
    // The server account reads it, so it lives outside the run's private folder.
    remote = fs.mkdtempSync(path.join(os.tmpdir(), 'wendrel-reopen-remote-'));
    fs.mkdirSync(path.join(remote, 'inner'));
    fs.writeFileSync(path.join(remote, 'inner', 'deep.txt'), 'deep');
    fs.writeFileSync(path.join(remote, 'top.txt'), 'top');
    fs.chmodSync(remote, 0o755);
    fs.chmodSync(path.join(remote, 'inner'), 0o755);
    app = await startApp({
      width: 1280,
      height: 820,
      prepare: (home) => {
        fs.mkdirSync(path.join(home, 'work'));
        fs.writeFileSync(path.join(home, 'work', 'local-note.txt'), 'note');
      },
    });
    d = app.driver;
    await waitFor(() => d.executeScript('return !!document.querySelector(".login")'), 10_000, 'the connect dialog');
    await saveSites(d, [keySite(sshd, remote, site)]);
    // Started again, the site column shows the saved site.
    await restart();
  });
  after(async () => {
    await app?.stop();
    await sshd?.stop();
    if (remote) fs.rmSync(remote, { recursive: true, force: true });
  });

  it('no offer before a session was ever opened', async () => {
    await waitFor(() => d.executeScript(`return !!document.querySelector('.srow[title="${site}"]')`), 10_000, 'the site');
    assert.equal(await offerText(d), null);
  });

  it('after a restart offers the last session, and Reopen brings back its tab and both folders', async () => {
    await domClick(d, await d.findElement(By.css(`.srow[title="${site}"]`)));
    await domClick(d, await d.findElement(By.xpath("//form[contains(@class,'login')]//button[normalize-space()='Connect']")));
    await waitFor(async () => (await trustIfAsked()) || (await tabCount(d)) === 1, 30_000, 'the host-key prompt or the tab');
    await waitFor(async () => (await tabCount(d)) === 1, 30_000, 'the tab');
    await openDir(R, 'inner');
    await waitFor(async () => (await names(d, R)).includes('deep.txt'), 20_000, 'the remote sub-folder');
    await openDir(L, 'work');
    await waitFor(async () => (await names(d, L)).includes('local-note.txt'), 20_000, 'the local folder');
    // What the next run reopens is kept as the folders change.
    await waitFor(
      () => d.executeScript('return (localStorage.getItem("last-session") ?? "").includes("inner")'),
      10_000,
      'the session kept',
    );

    await restart();
    await waitFor(async () => (await offerText(d)) !== null, 15_000, 'the offer');
    assert.equal(await offerText(d), `Last time: ${site}`);
    assert.equal(await tabCount(d), 0, 'nothing opens before the user asks');
    await inEveryLook(d, (w, h, scheme) => screenshot(d, `reopen-offer-${w}x${h}-${scheme}`));

    await domClick(d, await d.findElement(By.xpath('//div[contains(@class,"reopen")]//button[normalize-space()="Reopen"]')));
    await waitFor(async () => {
      await trustIfAsked();
      return (await names(d, R)).includes('deep.txt');
    }, 30_000, 'the tab in its sub-folder');
    assert.equal(await tabCount(d), 1);
    assert.deepEqual(await names(d, R), ['deep.txt']);
    await waitFor(async () => (await names(d, L)).includes('local-note.txt'), 10_000, 'the local folder back');
    await waitFor(async () => /^Reopened 1 session/.test(await statusText(d)), 10_000, 'the status');
    assert.equal(await d.executeScript('return !!document.querySelector(".login")'), false, 'the connect dialog is closed');
    await screenshot(d, 'reopen-reopened');
  });
});

// Two sites on one server that log in with a password none of them saved:
// Reopen asks for each password as a double-click does, a failure names
// the site it was for, and Home of the reopened tab goes to the site's own
// folder.
describe('reopening sites without a saved password', () => {
  let sshd;
  let app;
  let d;
  let remote;
  const user = ensureTestUser();

  before(async () => {
    sshd = await startSshd({ user: user.name });
    remote = fs.mkdtempSync(path.join(os.tmpdir(), 'wendrel-reopen-pw-'));
    fs.mkdirSync(path.join(remote, 'inner'));
    fs.writeFileSync(path.join(remote, 'inner', 'deep.txt'), 'deep');
    fs.writeFileSync(path.join(remote, 'top.txt'), 'top');
    fs.chmodSync(remote, 0o755);
    fs.chmodSync(path.join(remote, 'inner'), 0o755);
    app = await startApp({
      width: 1280,
      height: 820,
      // The server's key is trusted already: only the passwords are asked.
      prepare: (home) => {
        fs.mkdirSync(path.join(home, '.config/wendrel'), { recursive: true });
        const [type, key] = fs.readFileSync(`${sshd.hostKey}.pub`, 'utf8').split(' ');
        fs.writeFileSync(path.join(home, '.config/wendrel/known_hosts'), `[127.0.0.1]:${sshd.port} ${type} ${key} added by wendrel\n`);
      },
    });
    d = app.driver;
    await waitFor(() => d.executeScript('return !!document.querySelector(".login")'), 10_000, 'the connect dialog');
    const pwSite = (name) => ({ name, protocol: 'sftp', host: '127.0.0.1', port: sshd.port, username: user.name, auth_mode: 'password', path: remote, color: '' });
    await saveSites(d, [pwSite('deploy'), pwSite('backup')]);
    await d.executeScript('localStorage.setItem("last-session", arguments[0])', JSON.stringify({
      tabs: [
        { site: 'deploy', path: path.join(remote, 'inner'), active: true },
        { site: 'backup', path: '', active: false },
      ],
      local: '',
    }));
    await app.stop();
    app = await startApp({ profile: app.profile, width: 1280, height: 820 });
    d = app.driver;
  });
  after(async () => {
    await app?.stop();
    await sshd?.stop();
    if (remote) fs.rmSync(remote, { recursive: true, force: true });
  });

  it('asks for each password, names the site that failed, and Home goes to the site’s folder', async () => {
    const R = '.pane[data-kind="remote"]';
    const names = () => d.executeScript(`return [...document.querySelectorAll('${R} tbody tr[data-name]')].map((r) => r.dataset.name)`);
    await waitFor(async () => (await offerText(d)) === 'Last time: deploy, backup', 15_000, 'the offer');
    await domClick(d, await d.findElement(By.xpath('//div[contains(@class,"reopen")]//button[normalize-space()="Reopen"]')));
    const ask = async (site) => {
      await waitFor(async () => (await textOf(d, '.pw-ask p'))?.includes(`No password is saved for ${site}.`), 15_000, `the password question for ${site}`);
      assert.equal(await textOf(d, '.pw-ask p'), `No password is saved for ${site}. Enter the password for ${user.name}@127.0.0.1:${sshd.port} to connect.`);
    };
    await ask('deploy');
    await inEveryLook(d, (w, h, scheme) => screenshot(d, `reopen-password-${w}x${h}-${scheme}`));
    await setField(d, '.pw-ask input[type="password"]', user.password);
    await domClick(d, await d.findElement(By.css('.pw-ask button[type="submit"]')));
    await waitFor(async () => (await names()).includes('deep.txt'), 30_000, 'the first tab in its folder');
    // The second site: a wrong password fails, and the failure says which site it was.
    await ask('backup');
    await setField(d, '.pw-ask input[type="password"]', 'not-the-password');
    await domClick(d, await d.findElement(By.css('.pw-ask button[type="submit"]')));
    await waitFor(() => textOf(d, '.conn-box .conn-err'), 40_000, 'the failure');
    assert.equal(await textOf(d, '.conn-box .conn-err + div'), `Could not connect to ${user.name}@127.0.0.1:${sshd.port} (site “backup”).`);
    await inEveryLook(d, (w, h, scheme) => screenshot(d, `reopen-failed-site-${w}x${h}-${scheme}`));
    await domClick(d, await d.findElement(By.xpath('//div[contains(@class,"modal")][.//div[contains(@class,"conn-box")]]//button[normalize-space()="Close"]')));
    await domClick(d, await d.findElement(By.css('.login button.close-dialog')));
    assert.equal(await tabCount(d), 1);
    assert.deepEqual(await names(), ['deep.txt']);
    await domClick(d, await d.findElement(By.css(`${R} button[title="Home"]`)));
    await waitFor(async () => (await names()).includes('top.txt'), 10_000, 'Home: the site’s own folder');
    assert.deepEqual((await names()).sort(), ['inner', 'top.txt']);
  });
});
