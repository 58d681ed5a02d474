// Connecting against a real sshd on loopback: the unknown-key prompt, a
// changed key, a wrong password and aborting a server that never answers.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, domClick, fillConnectForm, inEveryLook, screenshot, setField, startApp, startSilentListener, startSshd, statusText, textOf, waitFor } from '../lib/app.mjs';

const knownHosts = (home) => {
  try {
    return fs.readFileSync(path.join(home, '.config/wendrel/known_hosts'), 'utf8');
  } catch {
    return '';
  }
};
const tabCount = (d) => d.executeScript('return document.querySelectorAll(".tabstrip .tab").length');
const clickText = async (d, text) => domClick(d, await d.findElement(By.xpath(`//button[normalize-space(.)="${text}"]`)));

describe('connecting', () => {
  let app;
  let sshd;
  let d;
  before(async () => {
    sshd = await startSshd();
    app = await startApp();
    d = app.driver;
  });
  after(async () => {
    await app?.stop();
    await sshd?.stop();
  });

  const keyForm = () => ({ 'c-host': '127.0.0.1', 'c-port': sshd.port, 'c-user': sshd.user, 'c-auth': 'key', 'c-key': sshd.clientKey, 'c-path': '/' });

  it('asks about an unknown key, then "Trust & Connect" stores it under [127.0.0.1]:PORT and opens a tab', async () => {
    // A fresh form leaves the start folder empty: the server's login folder.
    assert.equal(await d.executeScript('return document.getElementById("c-path").value'), '');
    await fillConnectForm(d, keyForm());
    await domClick(d, await d.findElement(By.css('.login button[type="submit"]')));
    const prompt = await waitFor(() => d.findElements(By.css('.hostkey')).then((l) => l[0]), 30_000, 'the host-key prompt');
    assert.equal(await textOf(d, '.hostkey code'), sshd.fingerprint);
    // Which server, what kind of key, what trusting means, and one main button.
    assert.equal(await textOf(d, '.hostkey .hk-server'), `First connection to 127.0.0.1:${sshd.port}`);
    assert.equal(await textOf(d, '.hostkey .hk-key'), `ssh-ed25519 key: ${sshd.fingerprint}`);
    assert.match(await textOf(d, '.hostkey .hk-why'), /^Trusting stores this key: from then on this server must show the same key/);
    assert.deepEqual(
      await d.executeScript('return [...document.querySelectorAll(".login button.primary")].filter((b) => b.offsetParent !== null).map((b) => b.textContent.trim())'),
      ['Trust & Connect'],
    );
    assert.equal(await statusText(d), 'Unknown host key — confirm to continue');
    await screenshot(d, 'connect-unknown-key');
    // Connect stays on the line of Close, also at the smallest window.
    await d.manage().window().setRect({ width: 980, height: 600 });
    assert.equal(
      await d.executeScript('const b = [...document.querySelectorAll(".lactions button")]; return new Set(b.filter((x) => x.offsetParent !== null).map((x) => Math.round(x.getBoundingClientRect().top))).size'),
      1,
    );
    await screenshot(d, 'connect-unknown-key-980x600');
    await d.manage().window().setRect({ width: 1280, height: 820 });
    await clickText(d, 'Trust & Connect');
    await waitFor(async () => (await tabCount(d)) === 1, 30_000, 'the tab');
    assert.match(knownHosts(app.home), new RegExp(`^\\[127\\.0\\.0\\.1\\]:${sshd.port} `, 'm'));
    assert.match(await statusText(d), /^Connected — \d+ item\(s\)$/);
    await waitFor(() => d.findElements(By.css('.pane[data-kind="remote"] tr[data-name="tmp"]')).then((l) => l.length === 1), 10_000, 'the remote listing');
    await screenshot(d, 'connect-connected');
    await domClick(d, await d.findElement(By.css('.topbar button:not([title])'))); // Disconnect
    await waitFor(async () => (await tabCount(d)) === 0, 10_000, 'the tab to close');
  });

  it('refuses a changed key until "Forget old key & connect", which yields a tab', async () => {
    await sshd.stop();
    sshd = await startSshd({ port: sshd.port });
    await domClick(d, await d.findElement(By.css('.topbar button.primary'))); // Connect…
    await fillConnectForm(d, keyForm());
    await domClick(d, await d.findElement(By.css('.login button[type="submit"]')));
    await waitFor(() => d.findElements(By.css('.hostkey.mismatch')).then((l) => l.length === 1), 30_000, 'the mismatch prompt');
    assert.equal(await statusText(d), 'HOST KEY MISMATCH');
    assert.equal(await textOf(d, '.hostkey.mismatch .hk-server'), `127.0.0.1:${sshd.port} · ssh-ed25519`);
    // The warning reads as words, the fingerprint set off by blanks.
    const warning = await d.executeScript('return document.querySelector(".hostkey.mismatch").textContent.replace(/\\s+/g, " ")');
    assert.ok(
      warning.includes(`⚠ Host key ${await textOf(d, '.hostkey.mismatch code')} contradicts the one stored for this host. Only continue`),
      warning,
    );
    await inEveryLook(d, (w, h, scheme) => screenshot(d, `connect-changed-key-${w}x${h}-${scheme}`));
    await clickText(d, 'Forget old key & connect');
    await waitFor(async () => (await tabCount(d)) === 1, 30_000, 'the tab');
    const lines = knownHosts(app.home).split('\n').filter((l) => l.startsWith(`[127.0.0.1]:${sshd.port} `));
    assert.equal(lines.length, 1, 'only the new key is stored');
    assert.ok(lines[0].includes(fs.readFileSync(`${sshd.hostKey}.pub`, 'utf8').split(' ')[1]));
    await domClick(d, await d.findElement(By.css('.tab .tclose')));
    await waitFor(async () => (await tabCount(d)) === 0, 10_000, 'the tab to close');
  });

  it('shows "Connection failed" for a wrong password', async () => {
    await domClick(d, await d.findElement(By.css('.topbar button.primary')));
    await fillConnectForm(d, { 'c-host': '127.0.0.1', 'c-port': sshd.port, 'c-user': sshd.user, 'c-auth': 'password' });
    await fillConnectForm(d, { 'c-pass': 'certainly-wrong' });
    await domClick(d, await d.findElement(By.css('.login button[type="submit"]')));
    const title = await waitFor(
      () => d.executeScript('return [...document.querySelectorAll(".mtitle")].map((e) => e.textContent).find((t) => t === "Connection failed")'),
      40_000,
      'the failure dialog',
    );
    assert.equal(title, 'Connection failed');
    // The cause in plain words after the kind's own text, the library's code last.
    assert.match(await statusText(d), /^Error: authentication failed: wrong user name or password; the server offered [a-z-, ]+ \[Session\(-18\)\]$/);
    await screenshot(d, 'connect-failed');
    await clickText(d, 'Close');
  });

  it('an empty Remote folder lands where the server logs the user in, and Home goes back there; "/" stays "/"', async () => {
    const crumbPath = () =>
      d.executeScript(`const parts = [...document.querySelectorAll('.pane[data-kind="remote"] .crumbs .crumb:not(.below)')].map((c) => c.textContent.trim());
        return parts.length === 0 ? '' : '/' + parts.filter((p) => p !== '/' && p !== '').join('/')`);
    const login = os.userInfo().homedir;
    await domClick(d, await d.findElement(By.css('.topbar button.primary')));
    assert.equal(await d.executeScript('return document.getElementById("c-path").placeholder'), 'Home folder');
    await fillConnectForm(d, { ...keyForm(), 'c-path': '' });
    await domClick(d, await d.findElement(By.css('.login button[type="submit"]')));
    await waitFor(async () => (await tabCount(d)) === 1, 30_000, 'the tab');
    await waitFor(async () => (await crumbPath()) === login, 10_000, `the login folder ${login}`);
    await screenshot(d, 'connect-login-folder');
    await domClick(d, await d.findElement(By.css('.pane[data-kind="remote"] button[title="Parent directory"]')));
    await waitFor(async () => (await crumbPath()) === path.dirname(login), 10_000, 'the parent');
    await domClick(d, await d.findElement(By.css('.pane[data-kind="remote"] button[title="Home"]')));
    await waitFor(async () => (await crumbPath()) === login, 10_000, 'home again');
    await domClick(d, await d.findElement(By.css('.tab .tclose')));
    await waitFor(async () => (await tabCount(d)) === 0, 10_000, 'the tab to close');
    // An explicit "/" opens "/".
    await domClick(d, await d.findElement(By.css('.topbar button.primary')));
    await fillConnectForm(d, keyForm());
    await domClick(d, await d.findElement(By.css('.login button[type="submit"]')));
    await waitFor(async () => (await tabCount(d)) === 1, 30_000, 'the tab');
    await waitFor(() => d.findElements(By.css('.pane[data-kind="remote"] tr[data-name="tmp"]')).then((l) => l.length === 1), 10_000, 'the listing of /');
    await domClick(d, await d.findElement(By.css('.tab .tclose')));
    await waitFor(async () => (await tabCount(d)) === 0, 10_000, 'the tab to close');
    // The next case starts from an open form, as after a failure.
    await domClick(d, await d.findElement(By.css('.topbar button.primary')));
  });

  it('aborts an attempt at a server that never speaks SSH, and Connect works again', async () => {
    const silent = await startSilentListener();
    try {
      await fillConnectForm(d, { 'c-host': '127.0.0.1', 'c-port': silent.port });
      await domClick(d, await d.findElement(By.css('.login button[type="submit"]')));
      await waitFor(() => d.findElements(By.css('.conn-box .spinner')).then((l) => l.length === 1), 10_000, 'the connecting dialog');
      await screenshot(d, 'connect-connecting');
      await clickText(d, 'Abort');
      assert.equal(await statusText(d), 'Connection aborted');
      const submit = await d.findElement(By.css('.login button[type="submit"]'));
      assert.equal(await textOf(d, '.login button[type="submit"]'), 'Connect');
      assert.equal(await submit.isEnabled(), true);
    } finally {
      await silent.stop();
    }
  });

  it("asks about a jump host's first-seen key, naming the jump host, and stores it only when trusted", async () => {
    const jump = await startSshd();
    try {
      await fillConnectForm(d, keyForm());
      await domClick(d, await d.findElement(By.css('.login label.jrow input[type="checkbox"]')));
      await fillConnectForm(d, { 'c-jhost': '127.0.0.1', 'c-jport': jump.port, 'c-juser': jump.user });
      await setField(d, 'select[aria-label="Jump authentication"]', 'key');
      await fillConnectForm(d, { 'c-jkey': jump.clientKey });
      await domClick(d, await d.findElement(By.css('.login button[type="submit"]')));
      await waitFor(() => d.findElements(By.css('.hostkey')).then((l) => l.length === 1), 30_000, 'the jump host prompt');
      assert.equal(await textOf(d, '.hostkey .hk-server'), `First connection to jump host 127.0.0.1:${jump.port}`);
      assert.equal(await textOf(d, '.hostkey .hk-key'), `ssh-ed25519 key: ${jump.fingerprint}`);
      assert.match(await textOf(d, '.hostkey .hk-why'), /from then on this jump host must show the same key/);
      assert.equal(await statusText(d), 'Unknown jump host key — confirm to continue');
      assert.equal(await tabCount(d), 0);
      assert.doesNotMatch(knownHosts(app.home), new RegExp(`^\\[127\\.0\\.0\\.1\\]:${jump.port} `, 'm'), 'not stored unasked');
      await inEveryLook(d, (w, h, scheme) => screenshot(d, `connect-jump-key-${w}x${h}-${scheme}`));
      await clickText(d, 'Trust & Connect');
      // The server behind it was trusted in an earlier case: the tab opens.
      await waitFor(async () => (await tabCount(d)) === 1, 30_000, 'the tab through the jump host');
      const line = knownHosts(app.home).split('\n').find((l) => l.startsWith(`[127.0.0.1]:${jump.port} `));
      assert.ok(line?.endsWith(' added by wendrel'), line);
      assert.ok(line.includes(fs.readFileSync(`${jump.hostKey}.pub`, 'utf8').split(' ')[1]));
      await domClick(d, await d.findElement(By.css('.tab .tclose')));
      await waitFor(async () => (await tabCount(d)) === 0, 10_000, 'the tab to close');
    } finally {
      await jump.stop();
    }
  });
});
