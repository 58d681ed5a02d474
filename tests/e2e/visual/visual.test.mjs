// A visual pass over the main views in the real program against a real sshd
// on loopback: every view in light and dark, at 1280 × 820 and at the main
// window's smallest size, 980 × 600. It only takes pictures (into
// artifacts/e2e/visual-*.png) for a person to look at; run it by hand:
//   tests/e2e/run visual/visual.test.mjs
import { after, before, describe, it } from 'node:test';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, Key, Profile, domClick, keySite, saveSites, screenshot, sleep, startApp, startSshd, waitFor } from '../lib/app.mjs';

const SIZES = [
  [1280, 820],
  [980, 600],
];
const L = '.pane[data-kind="local"]';
const R = '.pane[data-kind="remote"]';
const rowNames = (d, pane) => d.executeScript(`return [...document.querySelectorAll('${pane} tbody tr[data-name]')].map((r) => r.dataset.name)`);
const row = (d, pane, name) => d.findElement(By.css(`${pane} tr[data-name="${name}"]`));
const keys = (d, ...k) => d.actions().sendKeys(...k).perform();
const modals = (d) => d.executeScript('return document.querySelectorAll(".modal, .manual, .palette").length');

function layTree(root, files) {
  for (const [rel, content] of Object.entries(files)) {
    const p = path.join(root, rel);
    fs.mkdirSync(path.dirname(p), { recursive: true });
    fs.writeFileSync(p, content);
  }
}

/** Every picture of one view: light and dark, both sizes. `show` opens the view again after a size change when needed. */
async function shots(d, tag, show = async () => {}) {
  for (const dark of [false, true]) {
    await d.executeScript('document.documentElement.style.colorScheme = arguments[0]', dark ? 'dark' : 'light');
    for (const [w, h] of SIZES) {
      await d.manage().window().setRect({ width: w, height: h });
      await show();
      await sleep(250);
      await screenshot(d, `visual-${tag}-${dark ? 'dark' : 'light'}-${w}x${h}`);
    }
  }
  await d.executeScript('document.documentElement.style.colorScheme = "light"');
  await d.manage().window().setRect({ width: 1280, height: 820 });
}

async function closeAll(d) {
  for (let i = 0; i < 3 && (await modals(d)) > 0; i++) {
    await keys(d, Key.ESCAPE);
    await sleep(200);
  }
}

async function topMenu(d, button, label) {
  await domClick(d, await d.findElement(By.xpath(`//header//button[normalize-space(.)="${button}"]`)));
  await domClick(d, await d.findElement(By.xpath(`//div[@class="ctx"]/button[normalize-space(.)="${label}"]`)));
}

async function rowMenu(d, pane, name, label) {
  const el = await row(d, pane, name);
  await d.executeScript(
    `const r = arguments[0].getBoundingClientRect();
     for (const type of ['pointerdown', 'click'])
       arguments[0].dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, view: window, detail: 1 }));
     arguments[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, view: window, button: 2, clientX: r.left + 60, clientY: r.top + 8 }));`,
    el,
  );
  await domClick(d, await d.findElement(By.xpath(`//div[@class="ctx"]/button[contains(normalize-space(.), "${label}")]`)));
}

describe('visual pass', () => {
  let app;
  let d;
  let sshd;
  let tree;
  before(async () => {
    tree = fs.mkdtempSync(path.join(os.tmpdir(), 'wendrel-visual-'));
    fs.chmodSync(tree, 0o755);
    const www = path.join(tree, 'www');
    layTree(www, {
      'index.html': '<h1>Home</h1>\n',
      'about-the-company-and-its-long-history.html': '<h1>About</h1>\n',
      'css/site.css': 'body {}\n',
      'logs/access.log': 'GET / 200\n'.repeat(5000),
      'logs/old/error.log': 'nothing\n',
      'releases/changes.txt': 'December\n',
    });
    sshd = await startSshd();
    const profile = new Profile('visual');
    layTree(profile.home, {
      'website/index.html': '<h1>Home (local)</h1>\n',
      'website/news.html': '<h1>News</h1>\n',
      '.ssh/config': [
        'Host build-server',
        '  HostName 127.0.0.1',
        '  User ci',
        '  IdentityFile ~/.ssh/missing_build_key_with_a_rather_long_name',
        'Host deep-inside',
        '  HostName 10.0.0.9',
        '  ProxyJump bastion-one,bastion-two',
        'Host legacy',
        '  HostName 127.0.0.1',
        '  ProxyCommand nc %h %p',
        '',
      ].join('\n'),
    });
    // A link to a folder shows as one, among the folders.
    fs.mkdirSync(path.join(profile.home, 'website', 'assets'));
    fs.symlinkSync('assets', path.join(profile.home, 'website', 'media'));
    const first = await startApp({ profile, width: 1280, height: 820 });
    const site = (name, extra) => keySite(sshd, www, name, extra);
    try {
      await saveSites(first.driver, [
        site('Web servers/Production', { color: 'red' }),
        site('Web servers/Staging', { color: 'green' }),
        site('Web servers/Europe/Frankfurt with a long descriptive name', { color: 'blue' }),
        site('Backups/NAS', { host: 'nas.local', port: 22 }),
        site('Media bucket', { protocol: 's3', host: '', port: 443, auth_mode: 'password', bucket: 'media-assets', region: 'eu-central-1' }),
      ]);
    } finally {
      await first.stop();
    }
    app = await startApp({ profile, width: 1280, height: 820 });
    d = app.driver;
    await waitFor(() => d.findElements(By.css('.sfolder')).then((l) => l.length > 0), 15_000, 'the site folders');
  });
  after(async () => {
    await app?.stop();
    await sshd?.stop();
    if (tree) fs.rmSync(tree, { recursive: true, force: true });
  });

  it('the connect dialog with the site column and its folders', async () => {
    await shots(d, 'sites');
  });

  it('the import report', async () => {
    await domClick(d, await d.findElement(By.xpath('//button[normalize-space(.)="Import ~/.ssh/config"]')));
    await waitFor(() => d.findElements(By.css('.imp-notes')).then((l) => l[0]), 10_000, 'the report');
    await shots(d, 'import-report');
    await domClick(d, await d.findElement(By.xpath('//div[contains(@class,"modal")]//button[normalize-space(.)="Done"]')));
  });

  it('the main window connected, with the queue', async () => {
    const staging = await d.findElement(By.xpath('//*[contains(@class,"slabel") and normalize-space(.)="Staging"]'));
    await domClick(d, staging, 'dblclick');
    const trust = () => d.findElements(By.xpath('//button[normalize-space(.)="Trust & Connect"]')).then((l) => l[0]);
    await waitFor(trust, 30_000, 'the host-key prompt');
    await domClick(d, await trust());
    await waitFor(async () => (await rowNames(d, R)).includes('index.html'), 30_000, 'the remote listing');
    await domClick(d, await row(d, L, 'website'), 'dblclick');
    await waitFor(async () => (await rowNames(d, L)).includes('news.html'), 10_000, 'the local folder');
    await domClick(d, await row(d, R, 'releases'), 'dblclick');
    await waitFor(async () => (await rowNames(d, R)).includes('changes.txt'), 10_000, 'the remote folder');
    await rowMenu(d, R, 'changes.txt', 'Download');
    await waitFor(() => d.findElements(By.css('.qrow')).then((l) => l[0]), 15_000, 'the queue');
    await sleep(1000);
    await keys(d, Key.BACK_SPACE);
    await waitFor(async () => (await rowNames(d, R)).includes('index.html'), 10_000, 'the top folder');
    await shots(d, 'main');
  });

  it('the quick switcher', async () => {
    await d.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    await waitFor(() => d.findElements(By.css('.palette input')).then((l) => l[0]), 5000, 'the switcher');
    await d.findElement(By.css('.palette input')).sendKeys('web');
    await shots(d, 'switcher');
    await closeAll(d);
  });

  it('the user manual', async () => {
    await keys(d, Key.F1);
    await waitFor(() => d.findElements(By.css('.manual')).then((l) => l[0]), 5000, 'the manual');
    await shots(d, 'manual');
    await closeAll(d);
  });

  it('the tools dialogs', async () => {
    await topMenu(d, 'Tools ▾', 'Find files…');
    await waitFor(() => d.findElements(By.css('.findmask')).then((l) => l[0]), 5000, 'Find');
    await keys(d, '*.log', Key.ENTER);
    await waitFor(() => d.findElements(By.css('.findcount')).then((l) => l[0]), 15_000, 'the hits');
    await shots(d, 'tools-find');
    await closeAll(d);

    await rowMenu(d, R, 'index.html', 'Checksum (SHA-256)');
    await waitFor(() => d.findElements(By.css('.sumok, .sumbad')).then((l) => l[0]), 15_000, 'the comparison');
    await shots(d, 'tools-checksum');
    await closeAll(d);

    await rowMenu(d, R, 'logs', 'Compress…');
    await waitFor(() => d.findElements(By.css('form.compress')).then((l) => l[0]), 5000, 'Compress');
    await shots(d, 'tools-compress');
    await closeAll(d);

    await topMenu(d, 'Tools ▾', 'Console…');
    await waitFor(() => d.findElements(By.css('.inputline input')).then((l) => l[0]), 5000, 'the console');
    await domClick(d, await d.findElement(By.xpath('//button[normalize-space(.)="Edit ⚙"]')));
    await keys(d, 'printf "%s\\n" one two three', Key.ENTER);
    await waitFor(() => d.findElements(By.css('.entry')).then((l) => l[0]), 15_000, 'the output');
    await d.executeScript(`const i = document.querySelector('.inputline input'); i.focus();`);
    await keys(d, 'ls /nowhere', Key.ENTER);
    await waitFor(() => d.findElements(By.css('.entry')).then((l) => l.length >= 2), 15_000, 'the second output');
    await shots(d, 'tools-console');
    await closeAll(d);
  });

  it('the sync dialog', async () => {
    await topMenu(d, 'Sync ▾', 'Synchronize…');
    await domClick(d, await d.findElement(By.xpath('//div[contains(@class,"modal")]//button[normalize-space(.)="Preview"]')));
    await waitFor(() => d.findElements(By.css('.plan-head')).then((l) => l[0]), 15_000, 'the preview');
    await shots(d, 'sync');
    await closeAll(d);
  });

  it('the preferences', async () => {
    await domClick(d, await d.findElement(By.css('.topbar button[title="Preferences"]')));
    await waitFor(() => d.findElements(By.css('.modal')).then((l) => l[0]), 5000, 'Preferences');
    await shots(d, 'prefs');
    await closeAll(d);
  });
});
