// Saving a site's password while the harness's own gnome-keyring is locked
// (its unlock prompt is left unanswered) and while it is gone: the site row
// and the connect dialog say that the keyring is waited for, the wait ends
// after its limit with a plain text, and the site is kept without claiming a
// saved password. Opening such a site asks for the password before it
// connects to the real sshd.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  By,
  Profile,
  RunningApp,
  domClick,
  ensureTestUser,
  fillConnectForm,
  inEveryLook,
  poll,
  screenshot,
  startKeyring,
  startSshd,
  textOf,
} from '../lib/app.mjs';

const WAITING = 'Waiting for the system keyring…';
const UNAVAILABLE = 'The system keyring is not available — the password was not saved';

async function saveAs(d, name) {
  await domClick(d, await d.findElement(By.xpath("//button[normalize-space()='Save site…' or normalize-space()='Save as…']")));
  await poll(() => d.executeScript('return !!document.querySelector(".save-site")'), { what: 'the save dialog' });
  await d.executeScript(
    `const n = document.querySelector('.save-site input.dlg-input');
     n.value = arguments[0]; n.dispatchEvent(new Event('input', { bubbles: true }));`,
    name,
  );
  assert.equal(await d.findElement(By.css('.pwsave input')).isSelected(), true);
  await domClick(d, await d.findElement(By.css('.save-site button[type=submit]')));
}

describe('the keyring while a password is saved', () => {
  let sshd;
  let keyring;
  let profile;
  let app;
  let d;
  const user = ensureTestUser();

  before(async () => {
    sshd = await startSshd({ user: user.name });
    profile = new Profile('keyring');
    // The wait for the keyring ends after 12 s here instead of 25 s.
    const env = profile.env.bind(profile);
    profile.env = () => ({ ...env(), WENDREL_KEYRING_WAIT_MS: '12000' });
    keyring = await startKeyring(profile);
    app = await RunningApp.start(profile);
    d = app.driver;
    await d.manage().window().setRect({ width: 1280, height: 820 });
    await poll(() => d.executeScript('return !!document.querySelector(".login")'), { what: 'the connect dialog' });
  });
  after(async () => {
    await app?.stop();
    await keyring?.stop();
    await sshd?.stop();
  });

  test('a locked keyring is waited for openly, then the site is kept without its password', async () => {
    execFileSync(
      'dbus-send',
      [
        '--session',
        '--print-reply',
        '--dest=org.freedesktop.secrets',
        '/org/freedesktop/secrets',
        'org.freedesktop.Secret.Service.Lock',
        'array:objpath:/org/freedesktop/secrets/collection/login',
      ],
      { env: profile.env() },
    );
    await fillConnectForm(d, { 'c-host': '127.0.0.1', 'c-port': sshd.port, 'c-user': user.name, 'c-pass': user.password });
    await saveAs(d, 'locked');
    await poll(() => textOf(d, '.srow[title="locked"] .skeyring'), { what: 'the waiting row' });
    assert.equal(await textOf(d, '.srow[title="locked"] .skeyring'), WAITING);
    assert.equal(await textOf(d, '.login p.hint[role=status]'), WAITING);
    await inEveryLook(d, (w, h, scheme) => screenshot(d, `keyring-waiting-${scheme}-${w}x${h}`));

    await poll(() => textOf(d, '.login p.lerror'), { tries: 300, what: 'the end of the wait' });
    assert.match(await textOf(d, '.login p.lerror'), new RegExp(`^${UNAVAILABLE}`));
    assert.equal(await textOf(d, '.srow[title="locked"] .skeyring'), null, 'the row no longer waits');
    const stored = await app.invoke('list_sites', {});
    assert.equal(stored.value.find((s) => s.name === 'locked')?.save_password, false);
    await inEveryLook(d, (w, h, scheme) => screenshot(d, `keyring-unavailable-${scheme}-${w}x${h}`));
  });

  test('with no keyring to reach the save says so at once', async () => {
    await keyring.stop();
    keyring = null;
    // The bus would start another keyring in its place: the program runs
    // again on a session bus address where nothing answers.
    await app.stop();
    const env = profile.env.bind(profile);
    profile.env = () => ({ ...env(), DBUS_SESSION_BUS_ADDRESS: `unix:path=${profile.root}/no-bus-here` });
    app = await RunningApp.start(profile);
    d = app.driver;
    await d.manage().window().setRect({ width: 1280, height: 820 });
    await poll(() => d.executeScript('return !!document.querySelector(".srow[title=locked]")'), { what: 'the sites' });
    await domClick(d, await d.findElement(By.css('.srow[title="locked"]')));
    await fillConnectForm(d, { 'c-pass': user.password });
    await saveAs(d, 'absent');
    await poll(() => textOf(d, '.login p.lerror'), { tries: 200, what: 'the keyring text' });
    assert.match(await textOf(d, '.login p.lerror'), new RegExp(`^${UNAVAILABLE}`));
    const stored = await app.invoke('list_sites', {});
    assert.equal(stored.value.find((s) => s.name === 'absent')?.save_password, false);
  });

  test('a site without a saved password asks for it, then connects', async () => {
    await domClick(d, await d.findElement(By.css('.sites-new')));
    await domClick(d, await d.findElement(By.css('.srow[title="absent"]')), 'dblclick');
    await poll(() => d.executeScript('return !!document.querySelector(".pw-ask")'), { what: 'the password prompt' });
    assert.match(await textOf(d, '.pw-ask p'), /^No password is saved for absent\. Enter the password for wendreltest@127\.0\.0\.1:\d+ to connect\.$/);
    await inEveryLook(d, (w, h, scheme) => screenshot(d, `keyring-password-ask-${scheme}-${w}x${h}`));
    const field = await d.findElement(By.css('.pw-ask input[type=password]'));
    await field.sendKeys(user.password);
    await domClick(d, await d.findElement(By.css('.pw-ask button[type=submit]')));
    const trust = await d.wait(async () => (await d.findElements(By.xpath("//button[normalize-space()='Trust & Connect']")))[0], 20_000);
    await trust.click();
    await poll(() => textOf(d, '.tabstrip .tab .tlabel').then((t) => t === 'absent'), { tries: 200, what: 'the tab of the site' });
  });
});

describe('the keyring without its default collection', () => {
  let keyring;
  let profile;
  let app;
  let d;

  let bus;

  before(async () => {
    profile = new Profile('keyring-gone');
    // A session bus of the profile's own, whose keyring prompter ends at once
    // when started: with the default collection gone the keyring asks to make
    // a new one, and that prompt fails here as on a desktop where it is
    // dismissed, instead of waiting on the test display.
    const services = path.join(profile.env().XDG_DATA_HOME, 'dbus-1', 'services');
    fs.mkdirSync(services, { recursive: true });
    fs.writeFileSync(
      path.join(services, 'org.gnome.keyring.SystemPrompter.service'),
      '[D-BUS Service]\nName=org.gnome.keyring.SystemPrompter\nExec=/bin/false\n',
    );
    bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
      env: profile.env(),
      stdio: ['ignore', 'pipe', 'ignore'],
      detached: true,
    });
    // Its first line is the address; what services it starts may write after it.
    let out = '';
    bus.stdout.on('data', (chunk) => (out += chunk));
    await poll(() => out.includes('\n'), { tries: 100, what: 'the profile’s session bus' });
    const address = out.slice(0, out.indexOf('\n')).trim();
    const env = profile.env.bind(profile);
    profile.env = () => ({ ...env(), DBUS_SESSION_BUS_ADDRESS: address });
    keyring = await startKeyring(profile);
    app = await RunningApp.start(profile);
    d = app.driver;
    await d.manage().window().setRect({ width: 1280, height: 820 });
    await poll(() => d.executeScript('return !!document.querySelector(".login")'), { what: 'the connect dialog' });
  });
  after(async () => {
    await app?.stop();
    await keyring?.stop();
    if (bus && bus.exitCode === null) process.kill(-bus.pid, 'SIGTERM');
  });

  test('a save says why in plain words, never with the keyring’s object path', async () => {
    execFileSync(
      'dbus-send',
      [
        '--session',
        '--print-reply',
        '--dest=org.freedesktop.secrets',
        '/org/freedesktop/secrets/collection/login',
        'org.freedesktop.Secret.Collection.Delete',
      ],
      { env: profile.env() },
    );
    await fillConnectForm(d, { 'c-host': '127.0.0.1', 'c-port': 22, 'c-user': 'someone', 'c-pass': 'pw-gone' });
    await saveAs(d, 'gone');
    await poll(() => textOf(d, '.login p.lerror'), { tries: 200, what: 'the keyring text' });
    const text = await textOf(d, '.login p.lerror');
    assert.match(text, new RegExp(`^${UNAVAILABLE}\\. The keyring has no default collection to keep passwords in`));
    assert.doesNotMatch(text, /\/org\/freedesktop/);
    const stored = await app.invoke('list_sites', {});
    assert.equal(stored.value.find((s) => s.name === 'gone')?.save_password, false);
    await inEveryLook(d, (w, h, scheme) => screenshot(d, `keyring-no-collection-${scheme}-${w}x${h}`));
  });
});
