// The quick switcher, the release notes and the update bar in the real
// program: Ctrl+K over the connect dialog and Escape closing only the palette;
// a saved site (its password in a real keyring on the suite's own D-Bus)
// connected to a real sshd from the palette; two inactive tabs to one server
// listed as two entries; the notes bar of a first start and the What's new
// dialog; the update bar through the front-end's test seam (the feed itself
// is the back end's and is tested there against a local HTTPS server).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  By,
  Key,
  Profile,
  RunningApp,
  domClick,
  ensureTestUser,
  fillConnectForm,
  poll,
  screenshot,
  startKeyring,
  startSshd,
  textOf,
} from '../lib/app.mjs';

const texts = (d, css) => d.executeScript('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())', css);
const present = (d, css) => d.executeScript('return !!document.querySelector(arguments[0])', css);
const ctrlK = (d) => d.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
const typeQuery = (d, text) =>
  d.executeScript(
    `const i = document.querySelector('.palette input'); i.value = arguments[0]; i.dispatchEvent(new Event('input', { bubbles: true }));`,
    text,
  );

/** The shown entries as "group|label|detail", each under the header before it. */
const entries = (d) =>
  d.executeScript(`let g = '';
    return [...document.querySelectorAll('.palette li')].flatMap((li) => {
      if (li.classList.contains('grp')) { g = li.textContent.trim(); return []; }
      if (!li.classList.contains('item')) return [];
      return [g + '|' + li.querySelector('.lbl').textContent + '|' + (li.querySelector('.det')?.textContent ?? '')];
    });`);

async function shots(d, name) {
  for (const theme of ['light', 'dark']) {
    await d.executeScript('document.documentElement.style.colorScheme = arguments[0]', theme);
    for (const [w, h] of [
      [1280, 820],
      [980, 600],
    ]) {
      await d.manage().window().setRect({ width: w, height: h });
      await screenshot(d, `${name}-${theme}-${w}x${h}`);
    }
  }
  await d.executeScript('document.documentElement.style.colorScheme = ""');
  await d.manage().window().setRect({ width: 1280, height: 820 });
}

describe('quick switcher and release notes', () => {
  let sshd;
  let keyring;
  let profile;
  let app;
  let d;
  const user = ensureTestUser();

  before(async () => {
    sshd = await startSshd({ user: user.name });
    profile = new Profile('switcher');
    keyring = await startKeyring(profile);
    app = await RunningApp.start(profile);
    d = app.driver;
    await d.manage().window().setRect({ width: 1280, height: 820 });
    await poll(() => present(d, '.login'), { what: 'the connect dialog' });
  });
  after(async () => {
    await app?.stop();
    await keyring?.stop();
    await sshd?.stop();
  });

  test('a first start offers no notes; after an update What\'s new shows them as text, code and emphasis', async () => {
    // On Linux no update check is made: 4 s after start no update bar came,
    // and a fresh profile's first start said nothing of an update either.
    await new Promise((r) => setTimeout(r, 4500));
    assert.deepEqual(await texts(d, '.update-bar'), []);
    assert.equal(await d.executeScript('return localStorage.getItem("notes-seen")'), '0.5.1');
    // The profile as the version before the update left it.
    await d.executeScript(`localStorage.setItem('notes-seen', '0.5.0'); location.reload();`);
    await poll(() => textOf(d, '.notes-bar').catch(() => null), { tries: 150, what: 'the notes bar' });
    assert.match(await textOf(d, '.notes-bar'), /^Wendrel was updated to 0\.5\.1\./);
    await domClick(d, await d.findElement(By.css('.login .close-dialog, .lactions button.close-dialog')));
    await shots(d, 'notes-bar');
    await domClick(d, await d.findElement(By.xpath("//div[contains(@class,'notes-bar')]//button[normalize-space()=\"What's new?\"]")));
    await poll(() => present(d, '.notes'), { what: 'the What\'s new dialog' });
    assert.equal(await present(d, '.notes-bar'), false, 'opening the notes clears the bar');
    assert.equal(await textOf(d, '.modal .mtitle'), "What's new in Wendrel 0.5.1");
    const items = await texts(d, '.notes li');
    assert.equal(items.length, 2);
    assert.match(items[0], /^Quick switcher — press Ctrl\+K/);
    assert.deepEqual(await texts(d, '.notes li em'), ['Go to…']);
    assert.deepEqual(await texts(d, '.notes li code'), ['?']);
    await shots(d, 'whatsnew');
    await domClick(d, await d.findElement(By.xpath("//div[contains(@class,'actions')]/button[normalize-space()='OK']")));
    await poll(async () => !(await present(d, '.notes')), { what: 'the dialog to close' });
    assert.equal(await d.executeScript('return localStorage.getItem("notes-seen")'), '0.5.1');
  });

  test('the update bar through the test seam: offered version, its notes, Later brings back nothing seen', async () => {
    await d.executeScript(
      `localStorage.setItem('test.update-check', JSON.stringify({ platform: 'windows', answer: { version: '0.6.0',
         notes: '## 0.6.0\\n- **Faster listings** — reads a folder with one \`readdir\` call.\\n- **Quieter** — *no* pop-ups.' } }));
       localStorage.setItem('notes-seen', '0.5.0');
       location.reload();`,
    );
    await poll(() => textOf(d, '.update-bar:not(.notes-bar)').catch(() => null), { tries: 150, what: 'the update bar' });
    assert.equal(await textOf(d, '.update-bar span'), 'Wendrel 0.6.0 is available (you have 0.5.1).');
    assert.deepEqual(await texts(d, '.update-bar button'), ["What's new?", 'Install & restart', 'Later']);
    assert.equal(await present(d, '.notes-bar'), false, 'the update bar replaces the notes bar');
    await domClick(d, await d.findElement(By.css('.lactions button.close-dialog')));
    await shots(d, 'update-bar');
    await domClick(d, await d.findElement(By.xpath("//div[contains(@class,'update-bar')]//button[normalize-space()=\"What's new?\"]")));
    await poll(() => present(d, '.notes'), { what: 'the offered notes' });
    assert.equal(await textOf(d, '.modal .mtitle'), "What's new in Wendrel 0.6.0");
    assert.deepEqual(await texts(d, '.notes li code'), ['readdir']);
    await d.actions().sendKeys(Key.ESCAPE).perform();
    await poll(async () => !(await present(d, '.notes')), { what: 'Escape to close the dialog' });
    assert.equal(await d.executeScript('return localStorage.getItem("notes-seen")'), '0.5.0', 'the offer\'s notes are not the running version\'s');
    await domClick(d, await d.findElement(By.xpath("//div[contains(@class,'update-bar')]//button[normalize-space()='Later']")));
    await poll(() => present(d, '.notes-bar'), { what: 'the notes bar after Later' });
    await domClick(d, await d.findElement(By.xpath("//div[contains(@class,'notes-bar')]//button[normalize-space()='Dismiss']")));
    await d.executeScript(`localStorage.removeItem('test.update-check'); location.reload();`);
    await poll(() => present(d, '.login').catch(() => false), { what: 'the reload' });
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(await present(d, '.update-bar'), false, 'dismissed notes stay away in the next run');
  });

  test('Ctrl+K opens the palette over the connect dialog; Escape closes only the palette', async () => {
    assert.equal(await present(d, '.login'), true);
    await ctrlK(d);
    await poll(() => present(d, '.palette'), { what: 'the palette' });
    assert.equal(await d.executeScript('return document.activeElement === document.querySelector(".palette input")'), true);
    const all = await entries(d);
    assert.ok(all.includes('Actions|New connection…|Connect dialog'), all.join('\n'));
    assert.ok(all.includes("Actions|What's new|"));
    assert.ok(!all.some((e) => e.startsWith('Actions|Synchronize…')), 'no connection actions while not connected');
    await typeQuery(d, 'host keys');
    assert.deepEqual(await entries(d), ['Actions|Trusted host keys…|']);
    await typeQuery(d, 'nothing-like-this');
    assert.equal(await textOf(d, '.palette .none'), 'Nothing matches “nothing-like-this”');
    await typeQuery(d, '');
    await d.findElement(By.css('.palette input')).sendKeys(Key.ARROW_DOWN, Key.ARROW_DOWN);
    assert.equal(await d.executeScript('return document.querySelector(".palette .item.cur").dataset.i'), '2');
    await shots(d, 'switcher');
    await d.findElement(By.css('.palette input')).sendKeys(Key.ESCAPE);
    await poll(async () => !(await present(d, '.palette')), { what: 'the palette to close' });
    assert.equal(await present(d, '.login'), true, 'the connect dialog stays open');
  });

  test('a saved site with its password in the keyring connects from the palette', async () => {
    const site = {
      name: 'Lab/box',
      protocol: 'sftp',
      host: '127.0.0.1',
      port: sshd.port,
      username: user.name,
      auth_mode: 'password',
      key_path: '',
      bucket: '',
      region: '',
      path: '/tmp',
      use_jump: false,
      jump_host: '',
      jump_port: 22,
      jump_user: '',
      jump_auth_mode: 'password',
      jump_key_path: '',
      save_password: true,
      color: 'green',
    };
    assert.equal((await app.invoke('save_site', { site })).ok, true);
    assert.equal((await app.invoke('secret_set', { account: site.name, password: user.password })).ok, true);
    assert.ok(keyring.lookup('Lab/box')?.includes(user.password));
    await d.executeScript('location.reload()');
    await poll(() => texts(d, '.srow .slabel').then((l) => l.includes('box')).catch(() => false), { what: 'the site after the reload' });
    await domClick(d, await d.findElement(By.css('.lactions button.close-dialog')));
    await ctrlK(d);
    await poll(() => present(d, '.palette'), { what: 'the palette' });
    await typeQuery(d, 'saved');
    assert.deepEqual(await entries(d), [`Saved sites|Lab/box|${user.name}@127.0.0.1:${sshd.port}`]);
    await d.findElement(By.css('.palette input')).sendKeys(Key.ENTER);
    assert.equal(await present(d, '.palette'), false);
    const trust = await d.wait(async () => (await d.findElements(By.xpath("//button[normalize-space()='Trust & Connect']")))[0], 20_000);
    assert.equal(await d.executeScript('return document.getElementById("c-pass").value'), user.password, 'filled from the keyring');
    await trust.click();
    await poll(() => texts(d, '.tabstrip .tab .tlabel').then((l) => l.join() === 'box'), { tries: 200, what: 'the tab of the site' });
  });

  test('two inactive tabs to one server are listed as two entries, beside the site tab', async () => {
    for (let i = 0; i < 3; i++) {
      await domClick(d, await d.findElement(By.css('.tnew')));
      await fillConnectForm(d, { 'c-host': '127.0.0.1', 'c-port': sshd.port, 'c-user': user.name, 'c-auth': 'key', 'c-key': sshd.clientKey, 'c-path': '/tmp' });
      await domClick(d, await d.findElement(By.css('.login button[type="submit"]')));
      await poll(() => texts(d, '.tabstrip .tab').then((l) => l.length === 2 + i), { tries: 200, what: `tab ${2 + i}` });
    }
    await ctrlK(d);
    await poll(() => present(d, '.palette'), { what: 'the palette' });
    const where = `${user.name}@127.0.0.1:${sshd.port}`;
    const tabs = (await entries(d)).filter((e) => e.startsWith('Open tabs|'));
    assert.deepEqual(tabs, [`Open tabs|box|${where}`, `Open tabs|${where}|${where}`, `Open tabs|${where}|${where}`]);
    const all = await entries(d);
    assert.ok(all.includes('Actions|Synchronize…|'));
    assert.ok(all.includes('Actions|Open in Terminal|'));
    await shots(d, 'switcher-connected');
    // The first tab entry switches to the site's tab.
    await domClick(d, await d.findElement(By.css('.palette .item[data-i="0"]')));
    await poll(() => textOf(d, '.tab.active .tlabel').then((t) => t === 'box'), { what: 'the switch to the site tab' });
  });
});
