// Site imports and organisation in the real program, with a real keyring: a
// WinSCP.ini written here (with a stored password) picked in the page's file
// chooser, the report dialog, the sites in their folders and the password in
// the keyring; a folder rename, a site rename, a duplicate and a drag onto a
// folder, each carrying the password; an ~/.ssh/config import; and removing
// every site with its password. Then an ~/.ssh/config site with ProxyJump,
// imported from the welcome item, connected through a second real sshd.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Profile, RunningApp, domClick, ensureTestUser, fillConnectForm, poll, screenshot, startKeyring, startSshd, statusText, textOf } from '../lib/app.mjs';

const q = (driver, css) => driver.executeScript('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())', css);

// WinSCP's stored form of a password: each plain byte complemented and xor-ed
// with 0xA3, as two hex digits; the plain bytes are the flag 0xFF, a reserved
// 0, the length, no filler, then user name + host name + password.
function storedPassword(user, host, password) {
  const body = Buffer.from(user + host + password, 'utf8');
  const plain = [0xff, 0x00, body.length, 0x00, ...body];
  return plain.map((b) => ((~b & 0xff) ^ 0xa3).toString(16).toUpperCase().padStart(2, '0')).join('');
}

async function setInput(driver, css, value) {
  await driver.executeScript(
    `const el = document.querySelector(arguments[0]);
     el.value = arguments[1]; el.dispatchEvent(new Event('input', { bubbles: true }));`,
    css,
    value,
  );
}

async function menu(driver, row, item) {
  await domClick(driver, row, 'contextmenu');
  const button = await driver.wait(async () => (await driver.findElements(By.xpath(`//div[@class='ctx']//button[normalize-space()='${item}']`)))[0], 5000);
  await button.click();
}

async function shots(driver, tag) {
  for (const dark of [false, true]) {
    await driver.executeScript('document.documentElement.style.colorScheme = arguments[0]', dark ? 'dark' : 'light');
    for (const [w, h] of [[1280, 820], [980, 600]]) {
      await driver.manage().window().setRect({ width: w, height: h });
      await screenshot(driver, `imports-${tag}-${dark ? 'dark' : 'light'}-${w}x${h}`);
    }
  }
  await driver.executeScript('document.documentElement.style.colorScheme = "light"');
  await driver.manage().window().setRect({ width: 1280, height: 820 });
}

describe('site imports and organisation', () => {
  let keyring;
  let profile;

  before(async () => {
    profile = new Profile('imports');
    keyring = await startKeyring(profile);
  });
  after(async () => {
    await keyring?.stop();
  });

  test('WinSCP.ini and ~/.ssh/config imports, folder and site renames, remove all', async () => {
    const ini = path.join(profile.root, 'WinSCP.ini');
    fs.writeFileSync(
      ini,
      [
        '[Configuration\\Interface]',
        'Locale=1033',
        '[Sessions\\Work/My%20Server]',
        'HostName=files.example',
        'UserName=alice',
        'PortNumber=2222',
        `Password=${storedPassword('alice', 'files.example', 'pä55 word')}`,
        '[Sessions\\Work/Deep/db]',
        'HostName=db.example',
        'FSProtocol=5',
        '[Sessions\\Old/broken]',
        'HostName=old.example',
        'UserName=bob',
        'Password=A35C',
        '[Sessions\\dav]',
        'HostName=dav.example',
        'FSProtocol=6',
        '',
      ].join('\r\n'),
    );
    fs.mkdirSync(path.join(profile.home, '.ssh'), { recursive: true });
    fs.writeFileSync(
      path.join(profile.home, '.ssh', 'config'),
      'Host gate\n  HostName gate.example\n  User ops\nHost inner\n  HostName 10.1.1.1\n  ProxyJump gate\n  ProxyCommand nc %h %p\n',
    );

    // No SSH agent runs for this program: hosts without a key file come in
    // as password logins, and the report says so.
    delete process.env.SSH_AUTH_SOCK;
    const app = await RunningApp.start(profile);
    try {
      const d = app.driver;
      await poll(() => textOf(d, '.sites-welcome b').then((t) => t === 'No saved sites yet'), { what: 'the welcome item' });
      // On Linux the OpenSSH configuration is the one people have: it is the main button.
      assert.deepEqual(await q(d, '.sites-welcome button'), ['Import ~/.ssh/config', 'Import from WinSCP…']);
      assert.deepEqual(await q(d, '.sites-welcome button.primary'), ['Import ~/.ssh/config']);
      assert.equal(await textOf(d, '.sites-new'), '+ New site');
      await shots(d, 'welcome');

      // The page's own file chooser takes the file.
      await d.findElement(By.css('input.sites-file')).sendKeys(ini);
      await poll(() => d.executeScript('return !!document.querySelector(".import-report")'), { tries: 200, what: 'the report dialog' });
      assert.equal(await textOf(d, '.modal[aria-label="Import from WinSCP"] .mtitle'), 'Import from WinSCP');
      assert.equal(await textOf(d, '.import-report .hint'), 'Imported 3 site(s) and recovered 1 password(s) into the keychain.');
      assert.deepEqual(await q(d, '.imp-notes li'), ['Skipped dav — unsupported protocol (WebDAV)', 'Old/broken — stored password could not be read']);
      assert.equal(await statusText(d), 'Imported 3 sites from WinSCP.ini');
      await shots(d, 'report');
      await d.findElement(By.xpath("//div[@class='import-report']//button[normalize-space()='Done']")).click();
      await poll(() => q(d, '.sfolder .sfname').then((l) => l.join() === 'Old,Work,Deep'), { what: 'the imported folders' });
      assert.ok(keyring.lookup('Work/My Server')?.includes('pä55 word'), 'the stored password is in the keyring');
      assert.equal(keyring.lookup('Old/broken'), null);
      assert.ok(!fs.readFileSync(path.join(profile.home, '.config/wendrel/sites-ornic.json'), 'utf8').includes('pä55'));

      // Renaming the folder Work moves both sites below it, the password along.
      await d.findElement(By.css('.sfolder[data-site-folder="Work/Deep"]')).click(); // collapsed, and stays so
      await menu(d, await d.findElement(By.css('.sfolder[data-site-folder="Work"]')), 'Rename folder…');
      await poll(() => d.executeScript('return !!document.querySelector(".siteop")'), { what: 'the folder dialog' });
      assert.equal(await textOf(d, '.modal[aria-label="Rename folder"] .mtitle'), 'Rename folder');
      await setInput(d, '.siteop input', '');
      await d.findElement(By.css('.siteop button[type=submit]')).click();
      assert.equal(await textOf(d, '.siteop .lerror'), 'Give it a name');
      await setInput(d, '.siteop input', 'Office');
      await shots(d, 'siteop');
      await d.findElement(By.css('.siteop button[type=submit]')).click();
      await poll(() => statusText(d).then((t) => t === 'Moved 2 sites'), { what: 'the folder rename' });
      const names = (await app.invoke('list_sites', {})).value.map((s) => s.name);
      assert.deepEqual(names, ['Office/Deep/db', 'Office/My Server', 'Old/broken']);
      assert.equal(await d.findElement(By.css('.sfolder[data-site-folder="Office/Deep"]')).getAttribute('aria-expanded'), 'false');
      assert.ok(keyring.lookup('Office/My Server')?.includes('pä55 word'), 'the password moved with the site');

      // A site rename, refused first by the back end, then done.
      await menu(d, await d.findElement(By.css('.srow[title="Office/My Server"]')), 'Rename…');
      await poll(() => d.executeScript('return !!document.querySelector(".siteop")'), { what: 'the rename dialog' });
      await setInput(d, '.siteop input', 'x//y');
      await d.findElement(By.css('.siteop button[type=submit]')).click();
      await poll(() => textOf(d, '.siteop .lerror').then((t) => t === '“Office/x//y” isn\'t a valid site name'), { what: 'the refusal' });
      await setInput(d, '.siteop input', 'Main');
      await d.findElement(By.css('.siteop button[type=submit]')).click();
      await poll(() => statusText(d).then((t) => t === '“Office/My Server” is now “Office/Main”'), { what: 'the site rename' });
      assert.ok(keyring.lookup('Office/Main')?.includes('pä55 word'));
      assert.equal(keyring.lookup('Office/My Server'), null);

      // Duplicate: the copy is loaded into the form and has the password too.
      await menu(d, await d.findElement(By.css('.srow[title="Office/Main"]')), 'Duplicate');
      await poll(() => q(d, '.srow.active .slabel').then((l) => l.join() === 'Main (copy)'), { what: 'the copy, loaded' });
      assert.ok(keyring.lookup('Office/Main (copy)')?.includes('pä55 word'), 'the copy has the password');

      // Dragging the copy onto the Old folder moves it there.
      const row = await d.findElement(By.css('.srow[title="Office/Main (copy)"]'));
      const target = await d.findElement(By.css('.sfolder[data-site-folder="Old"]'));
      await d.actions({ async: true }).move({ origin: row }).press().move({ origin: row, x: 0, y: 12 }).move({ origin: target }).perform();
      await poll(() => d.executeScript('return !!document.querySelector(".sfolder.dropover .sfname") && document.querySelector(".drag-ghost")?.textContent.trim()').then((t) => t === 'Main (copy)'), { what: 'the drag label over the folder' });
      await screenshot(d, 'imports-drag-light-1280x820');
      await d.actions({ async: true }).release().perform();
      await poll(() => statusText(d).then((t) => t === '“Office/Main (copy)” is now “Old/Main (copy)”'), { what: 'the drop' });
      assert.ok(keyring.lookup('Old/Main (copy)')?.includes('pä55 word'));

      // ~/.ssh/config: the ProxyCommand is reported, never run.
      await d.findElement(By.xpath("//button[normalize-space()='Import ~/.ssh/config']")).click();
      await poll(() => textOf(d, '.import-report .hint').then((t) => t === 'Imported 2 site(s).'), { what: 'the ssh report' });
      const none = ' and no SSH agent running: imported with password login (asked when connecting)';
      assert.deepEqual(await q(d, '.imp-notes li'), [
        `gate — no key file for the server${none}`,
        `inner — no key file for the server${none}`,
        'inner — ProxyCommand isn\'t supported; imported without it',
        `inner — no key file for its jump host${none}`,
      ]);
      assert.equal(await statusText(d), 'Imported 2 sites from ~/.ssh/config');
      await shots(d, 'ssh-report');
      await d.findElement(By.xpath("//div[@class='import-report']//button[normalize-space()='Done']")).click();
      const imported = (await app.invoke('list_sites', {})).value;
      const inner = imported.find((s) => s.name === 'inner');
      assert.equal(inner.use_jump, true);
      assert.equal(inner.jump_host, 'gate.example');
      assert.deepEqual([inner.auth_mode, inner.jump_auth_mode, imported.find((s) => s.name === 'gate').auth_mode], ['password', 'password', 'password']);
      await shots(d, 'sites');

      // Remove all asks first, names the count, and takes the passwords too.
      await d.findElement(By.css('button.sites-import.wipe')).click();
      await poll(() => d.executeScript('return !!document.querySelector(".removeall")'), { what: 'the remove-all dialog' });
      assert.match(await textOf(d, '.removeall .hint'), /^Deletes all 6 saved sites and any password they hold in the OS keychain\./);
      await shots(d, 'removeall');
      await d.findElement(By.xpath("//button[normalize-space()='Remove all 6']")).click();
      await poll(() => statusText(d).then((t) => t === 'Removed 6 saved sites'), { what: 'the removal' });
      assert.equal(keyring.lookup('Office/Main'), null);
      assert.equal(await textOf(d, '.sites-welcome b'), 'No saved sites yet');
    } finally {
      await app.stop();
    }
  });
  test('an ~/.ssh/config site with ProxyJump, imported from the column, connects through the jump sshd', async () => {
    const user = ensureTestUser();
    const jump = await startSshd({ user: user.name });
    const target = await startSshd({ user: user.name });
    const own = new Profile('imports-jump');
    // The server account reads it, so it lives outside the run's private folder.
    const remote = fs.mkdtempSync(path.join(os.tmpdir(), 'wendrel-jump-remote-'));
    fs.chmodSync(remote, 0o755);
    fs.writeFileSync(path.join(remote, 'via-jump.txt'), 'hi');
    fs.mkdirSync(path.join(own.home, '.ssh'), { recursive: true });
    fs.writeFileSync(
      path.join(own.home, '.ssh', 'config'),
      `Host jumpbox\n  HostName 127.0.0.1\n  Port ${jump.port}\n  User ${user.name}\n  IdentityFile ${jump.clientKey}\n` +
        `Host inner\n  HostName 127.0.0.1\n  Port ${target.port}\n  User ${user.name}\n  IdentityFile ${target.clientKey}\n  ProxyJump jumpbox\n`,
    );
    const app = await RunningApp.start(own);
    try {
      const d = app.driver;
      await poll(() => textOf(d, '.sites-welcome b').then((t) => t === 'No saved sites yet'), { what: 'the welcome item' });
      await d.findElement(By.xpath("//div[@class='sites-welcome']//button[normalize-space()='Import ~/.ssh/config']")).click();
      await poll(() => statusText(d).then((t) => t === 'Imported 2 sites from ~/.ssh/config'), { what: 'the import' });
      assert.equal(await d.executeScript('return !!document.querySelector(".import-report")'), false, 'nothing to report');
      await domClick(d, await d.findElement(By.css('.srow[title="inner"]')));
      await poll(() => d.executeScript('return document.getElementById("c-host").value === "127.0.0.1"'), { what: 'the site in the form' });
      assert.equal(await d.executeScript('return document.querySelector(".login input[type=checkbox]")?.checked'), true, 'through the jump host');
      await fillConnectForm(d, { 'c-path': remote });
      await d.findElement(By.xpath("//form[contains(@class,'login')]//button[normalize-space()='Connect']")).click();
      // The jump host's first-seen key is asked about first, then the target's.
      for (const which of [`jump host 127.0.0.1:${jump.port}`, `127.0.0.1:${target.port}`]) {
        await poll(async () => (await d.executeScript('return document.querySelector(".hostkey .hk-server")?.textContent')) === `First connection to ${which}`, {
          tries: 300,
          what: `the question about ${which}`,
        });
        await d.findElement(By.xpath("//button[normalize-space()='Trust & Connect']")).click();
      }
      await poll(() => d.executeScript('return [...document.querySelectorAll(".pane .name, .pane td")].some((e) => e.textContent.includes("via-jump.txt"))'), {
        tries: 300,
        what: 'the listing through the jump host',
      });
      await screenshot(d, 'imports-jump-connected-light-1280x820');
    } finally {
      await app.stop();
      await target.stop();
      await jump.stop();
      fs.rmSync(remote, { recursive: true, force: true });
    }
  });
});
