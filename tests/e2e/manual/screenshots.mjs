// Takes the user manual's nine screenshots from the real program against a
// real sshd on loopback, at the main window's size of 1280 × 820, and writes
// them as WebP (cwebp) into web/src/help/img/. Not one of the UI suites: run
// it by hand when the program's look changes, then rebuild:
//   tests/e2e/run manual/screenshots.mjs
import { after, before, describe, it } from 'node:test';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, Key, Profile, domClick, keySite, repoRoot, saveSites, rgbPng, screenshot, sleep, startApp, startSshd, waitFor } from '../lib/app.mjs';

const W = 1280;
const H = 820;
const IMG = path.join(repoRoot, 'web/src/help/img');
const L = '.pane[data-kind="local"]';
const R = '.pane[data-kind="remote"]';
const rowNames = (d, pane) => d.executeScript(`return [...document.querySelectorAll('${pane} tbody tr[data-name]')].map((r) => r.dataset.name)`);
const row = (d, pane, name) => d.findElement(By.css(`${pane} tr[data-name="${name}"]`));
const keys = (d, ...k) => d.actions().sendKeys(...k).perform();
const byText = (d, css, label) =>
  d.findElement(By.xpath(`//*[contains(concat(" ", normalize-space(@class), " "), " ${css} ")]//button[normalize-space(.)="${label}"]`));

/** Clicks a row as the mouse would: the pane takes the focus, the row the selection (Ctrl adds). */
async function pick(d, pane, name, ctrl = false) {
  const el = await row(d, pane, name);
  await d.executeScript(
    `for (const type of ['pointerdown', 'click'])
       arguments[0].dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, view: window, ctrlKey: arguments[1], detail: 1 }));`,
    el,
    ctrl,
  );
}
async function openFolder(d, pane, name, expect) {
  await domClick(d, await row(d, pane, name), 'dblclick');
  await waitFor(async () => (await rowNames(d, pane)).includes(expect), 15_000, `the folder ${name}`);
}
async function rightClick(d, el) {
  await d.executeScript(
    `const r = arguments[0].getBoundingClientRect();
     arguments[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, view: window, button: 2, clientX: r.left + 60, clientY: r.top + 8 }));`,
    el,
  );
}
async function topMenu(d, button, label) {
  await domClick(d, await d.findElement(By.xpath(`//header//button[normalize-space(.)="${button}"]`)));
  await domClick(d, await d.findElement(By.xpath(`//div[@class="ctx"]/button[normalize-space(.)="${label}"]`)));
}

/** Captures the window and writes img/{name}.webp at exactly 1280 × 820. */
async function shoot(d, name) {
  await d.manage().window().setRect({ width: W, height: H });
  await sleep(400);
  const png = await screenshot(d, `manual-shot-${name}`);
  const size = fs.readFileSync(png);
  const args = ['-quiet', '-q', '82', '-m', '6'];
  if (size.readUInt32BE(16) !== W || size.readUInt32BE(20) !== H) args.push('-resize', String(W), String(H));
  execFileSync('cwebp', [...args, png, '-o', path.join(IMG, `${name}.webp`)]);
}

/** A picture with soft colour bands, so the viewer shows something real. */
function png(width, height) {
  return rgbPng(width, height, (x, y) => {
    const sky = y < height * 0.62;
    const t = y / height;
    const hill = Math.sin(x / 90) * 18 + height * 0.62;
    const ground = y > hill;
    return [ground ? 40 + t * 60 : 90 + t * 120, ground ? 110 + t * 40 : sky ? 150 + t * 80 : 170, ground ? 60 : 230 - t * 40];
  });
}

function layTree(root, files) {
  for (const [rel, content] of Object.entries(files)) {
    const p = path.join(root, rel);
    fs.mkdirSync(path.dirname(p), { recursive: true });
    if (content !== null) fs.writeFileSync(p, content);
  }
}

const PAGE = (title) => `<!doctype html>\n<html><head><title>${title}</title></head><body><h1>${title}</h1></body></html>\n`;
const SITE = {
  'index.html': PAGE('Home'),
  'about.html': PAGE('About us'),
  'contact.html': PAGE('Contact'),
  'css/site.css': 'body { font-family: sans-serif; }\n',
  'js/app.js': 'console.log("ready");\n',
  'images/harbour.png': png(960, 600),
  'images/logo.png': png(200, 120),
  'robots.txt': 'User-agent: *\nAllow: /\n',
};

describe('user manual screenshots', () => {
  let app;
  let d;
  let sshd;
  let tree;
  let www;
  before(async () => {
    tree = fs.mkdtempSync(path.join(os.tmpdir(), 'wendrel-shots-'));
    fs.chmodSync(tree, 0o755);
    www = path.join(tree, 'www');
    layTree(www, {
      ...SITE,
      'about.html': PAGE('About the company'),
      'news.html': PAGE('News'),
      'releases/site-2026-11.tar.gz': Buffer.alloc(48 * 1024 * 1024, 1),
      'releases/site-2026-12.tar.gz': Buffer.alloc(52 * 1024 * 1024, 2),
      'releases/changes.txt': 'December: new contact page\n',
      'releases/old-notes.txt': 'November\n',
      'logs/access.log': 'GET / 200\n'.repeat(2000),
      'logs/error.log': 'no errors\n',
    });
    sshd = await startSshd();
    const profile = new Profile('manual-shots');
    layTree(profile.home, {
      ...Object.fromEntries(Object.entries(SITE).map(([k, v]) => [`Projects/website/${k}`, v])),
      'Projects/website/news.html': PAGE('News — December'),
      'Projects/website/images/team.png': png(400, 260),
      'Documents/invoice-1042.pdf': Buffer.alloc(180_000, 5),
      'Documents/notes.txt': 'Call the hosting company\n',
      'Downloads/.keep': '',
      'Pictures/.keep': '',
    });
    // Saved sites, stored through the program's own command; the second
    // start shows them in the Connect dialog.
    const first = await startApp({ profile, width: W, height: H });
    const site = (name, extra) => keySite(sshd, www, name, extra);
    try {
      await saveSites(first.driver, [
        site('Web servers/Production', { color: 'red' }),
        site('Web servers/Staging', { color: 'green' }),
        site('Web servers/Test', {}),
        site('Backups/NAS', { color: 'blue', host: 'nas.local', port: 22, path: '/volume1' }),
        site('Media bucket', { protocol: 's3', host: '', port: 443, auth_mode: 'password', bucket: 'media-assets', region: 'eu-central-1' }),
        site('Shop (FTP)', { protocol: 'ftp', host: 'ftp.example.org', port: 21, auth_mode: 'password', color: 'orange' }),
      ]);
    } finally {
      await first.stop();
    }
    app = await startApp({ profile, width: W, height: H });
    d = app.driver;
    await d.executeScript('document.documentElement.style.colorScheme = "light"');
    // A fresh profile greets the version with the notes bar; the pictures
    // show the window as it is on every later day.
    const dismiss = await d.findElements(By.xpath('//button[normalize-space(.)="Dismiss"]'));
    if (dismiss[0]) await domClick(d, dismiss[0]);
  });
  after(async () => {
    await app?.stop();
    await sshd?.stop();
    if (tree) fs.rmSync(tree, { recursive: true, force: true });
  });

  it('connect: saved sites and the connection form', async () => {
    const staging = await waitFor(
      () => d.findElements(By.xpath('//*[normalize-space(.)="Staging"]')).then((l) => l[l.length - 1]),
      15_000,
      'the saved sites',
    );
    await domClick(d, staging);
    await waitFor(() => d.executeScript('return document.getElementById("c-host")?.value === "127.0.0.1"'), 5000, 'the form');
    await shoot(d, 'connect');
  });

  it('main: local files and the server side by side', async () => {
    await domClick(d, await d.findElement(By.css('.login button[type="submit"]')));
    const trust = () => d.findElements(By.xpath('//button[normalize-space(.)="Trust & Connect"]')).then((l) => l[0]);
    await waitFor(trust, 30_000, 'the host-key prompt');
    await domClick(d, await trust());
    await waitFor(async () => (await rowNames(d, R)).includes('index.html'), 30_000, 'the remote listing');
    await openFolder(d, L, 'Projects', 'website');
    await openFolder(d, L, 'website', 'index.html');
    await pick(d, R, 'news.html');
    await shoot(d, 'main');
  });

  it('menu: the right-click menu of a server file', async () => {
    await pick(d, R, 'about.html');
    await rightClick(d, await row(d, R, 'about.html'));
    await waitFor(() => d.findElements(By.css('.ctx')).then((l) => l[0]), 5000, 'the menu');
    await shoot(d, 'menu');
    await keys(d, Key.ESCAPE);
  });

  it('compare: differing files selected in both panes', async () => {
    await topMenu(d, 'Sync ▾', 'Compare folders');
    await sleep(300);
    await shoot(d, 'compare');
  });

  it('sync: the Synchronize dialog previewing uploads', async () => {
    await topMenu(d, 'Sync ▾', 'Synchronize…');
    await domClick(d, await byText(d, 'modal', 'Preview'));
    await waitFor(() => d.findElements(By.css('.plan-head')).then((l) => l[0]), 15_000, 'the preview');
    await shoot(d, 'sync');
    await keys(d, Key.ESCAPE);
    await waitFor(() => d.findElements(By.css('.modal')).then((l) => l.length === 0), 5000, 'the dialog to close');
  });

  it('viewer: a picture from the server', async () => {
    await openFolder(d, R, 'images', 'harbour.png');
    await pick(d, R, 'harbour.png');
    await keys(d, Key.F3);
    await waitFor(() => d.executeScript('const i = document.querySelector(".modal img"); return i && i.complete && i.naturalWidth > 0'), 15_000, 'the picture');
    // The decoded picture is painted a moment after it loads.
    await sleep(2000);
    await shoot(d, 'viewer');
    await keys(d, Key.ESCAPE);
    await domClick(d, await d.findElement(By.css(`${R} tr[data-name=".."]`)).catch(() => null), 'dblclick').catch(() => {});
  });

  it('transfer: two downloads running in the queue', async () => {
    // Back to the site's top folder, then into the releases.
    await keys(d, Key.BACK_SPACE);
    await waitFor(async () => (await rowNames(d, R)).includes('releases'), 15_000, 'the top folder');
    await openFolder(d, R, 'releases', 'site-2026-12.tar.gz');
    // The speed limit sits in the queue's head, which shows once the queue
    // has a row: a small download first, then the limit, then the two.
    await pick(d, R, 'changes.txt');
    await keys(d, Key.F5);
    await waitFor(() => d.findElements(By.css('.qspeed')).then((l) => l[0]), 15_000, 'the queue');
    await d.executeScript(`const s = document.querySelector('.qspeed'); s.value = '5120'; s.dispatchEvent(new Event('change', { bubbles: true }));`);
    await pick(d, R, 'site-2026-11.tar.gz');
    await pick(d, R, 'site-2026-12.tar.gz', true);
    await keys(d, Key.F5);
    await waitFor(() => d.executeScript('return [...document.querySelectorAll(".qrow")].filter((r) => /%/.test(r.textContent)).length >= 2'), 20_000, 'two running rows');
    await sleep(3000);
    await shoot(d, 'transfer');
    await d.executeScript(`const s = document.querySelector('.qspeed'); s.value = '0'; s.dispatchEvent(new Event('change', { bubbles: true }));`);
    await waitFor(() => d.executeScript('return [...document.querySelectorAll(".qrow")].every((r) => !r.classList.contains("running"))'), 60_000, 'the downloads to end');
  });

  it('history: finished and failed transfers', async () => {
    // Gone from the server after the listing: its download fails.
    fs.rmSync(path.join(www, 'releases/old-notes.txt'));
    await pick(d, R, 'old-notes.txt');
    await keys(d, Key.F5);
    await sleep(2500);
    await topMenu(d, 'Tools ▾', 'Transfer history…');
    await waitFor(() => d.findElements(By.css('.modal')).then((l) => l[0]), 5000, 'the history');
    await sleep(500);
    await shoot(d, 'history');
    await keys(d, Key.ESCAPE);
  });

  it('palette: the quick switcher finding saved sites', async () => {
    await d.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    await waitFor(() => d.findElements(By.css('.palette input')).then((l) => l[0]), 5000, 'the quick switcher');
    await d.findElement(By.css('.palette input')).sendKeys('web');
    await sleep(400);
    await shoot(d, 'palette');
  });
});
