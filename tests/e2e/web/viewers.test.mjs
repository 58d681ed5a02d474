// The file viewer and remote editing in the real program against a real sshd:
// F3 on a text file and on pictures (position text, the arrow keys, no
// wrap-around, fit and actual size), a hostile file name and content shown as
// plain text, and Edit with a recording stand-in for the desktop's opener
// whose "save" the program uploads by itself.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, Key, domClick, fillConnectForm, inEveryLook, rgbPng, screenshot, startApp, startSshd, statusText, textOf, waitFor } from '../lib/app.mjs';

const NOBODY = 65534;
const R = '.pane[data-kind="remote"]';
const HOSTILE = '<img src=x onerror=alert(1)>.txt';
const HOSTILE_TEXT = '<script>window.__pwned = 1</script>\n<img src=x onerror="window.__pwned = 2">\n<b>not bold</b>\n';
const rowNames = (d) => d.executeScript(`return [...document.querySelectorAll('${R} tbody tr[data-name]')].map((r) => r.dataset.name)`);
const row = (d, name) => d.findElement(By.css(`${R} tr[data-name="${name.replace(/["\\]/g, '\\$&')}"]`));
// The pane takes the focus on pointer down, the row its selection on click.
const pick = async (d, name) => {
  const el = await row(d, name);
  await domClick(d, el, 'pointerdown');
  await domClick(d, el);
};
const keys = (d, ...k) => d.actions().sendKeys(...k).perform();
const title = (d) => d.executeScript('return document.querySelector(".modal .mtitle")?.textContent ?? null');
const info = (d) => textOf(d, '.modal .imginfo');
const buttonState = (d, label) =>
  d.executeScript(`const b = [...document.querySelectorAll('.modal button')].find((x) => x.textContent.trim() === arguments[0]); return b ? (b.disabled ? 'disabled' : 'enabled') : 'absent'`, label);
const closeViewer = async (d) => {
  await keys(d, Key.ESCAPE);
  await waitFor(async () => (await title(d)) === null, 5000, 'the viewer to close');
};

/** A small RGB picture with a gradient, so the screenshots show something real. */
function png(width, height, tint) {
  return rgbPng(width, height, (x, y) => [Math.round((x / width) * 255), Math.round((y / height) * 255), tint]);
}

const SVG = `<svg xmlns="http://www.w3.org/2000/svg" width="240" height="160" viewBox="0 0 240 160">
<script>window.parent.__pwned = 3</script>
<rect x="20" y="20" width="200" height="120" rx="18" fill="#3b82f6" fill-opacity="0.7"/>
<circle cx="120" cy="80" r="40" fill="#f59e0b"/></svg>`;

describe('viewer and editing', () => {
  let app;
  let d;
  let sshd;
  let tree;
  let bin;
  const record = () => path.join(bin, 'opened.txt');
  before(async () => {
    tree = fs.mkdtempSync(path.join(os.tmpdir(), 'wendrel-view-'));
    fs.chmodSync(tree, 0o755);
    fs.writeFileSync(path.join(tree, 'notes.txt'), 'first line\n\tindented line\nlast line with ünïcode — ok\n');
    fs.writeFileSync(path.join(tree, 'a.png'), png(640, 400, 60));
    fs.writeFileSync(path.join(tree, 'b.PNG'), png(1600, 1000, 200));
    fs.writeFileSync(path.join(tree, 'c.svg'), SVG);
    fs.writeFileSync(path.join(tree, 'archive.png.bak'), png(8, 8, 0));
    fs.mkdirSync(path.join(tree, 'shots.png'));
    fs.writeFileSync(path.join(tree, HOSTILE), HOSTILE_TEXT);
    fs.writeFileSync(path.join(tree, 'edit-me.txt'), 'before\n');
    fs.chownSync(path.join(tree, 'edit-me.txt'), NOBODY, NOBODY);
    // The upload writes beside the file and renames it over.
    fs.chownSync(tree, NOBODY, NOBODY);
    // The stand-in for xdg-open records what it was asked to open and, a
    // moment later, "saves" the copy the way an editor would.
    bin = fs.mkdtempSync(path.join(os.tmpdir(), 'wendrel-opener-'));
    fs.writeFileSync(
      path.join(bin, 'xdg-open'),
      `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record()}'\nf=\${1#file://}\n( sleep 2; printf 'saved\\n' >> "$f" && echo "saved $f" >> '${record()}.saves' ) >/dev/null 2>&1 &\n`,
      { mode: 0o755 },
    );
    process.env.PATH = `${bin}:${process.env.PATH}`;
    sshd = await startSshd({ user: 'nobody' });
    app = await startApp({ width: 1280, height: 820 });
    d = app.driver;
    await d.executeScript('document.querySelector(".lactions button.close-dialog")?.click()');
    await domClick(d, await d.findElement(By.css('.topbar button.primary')));
    await fillConnectForm(d, { 'c-host': '127.0.0.1', 'c-port': sshd.port, 'c-user': 'nobody', 'c-auth': 'key', 'c-key': sshd.clientKey, 'c-path': tree });
    await domClick(d, await d.findElement(By.css('.login button[type="submit"]')));
    await waitFor(() => d.findElements(By.xpath('//button[normalize-space(.)="Trust & Connect"]')).then((l) => l[0]), 30_000, 'the host-key prompt');
    await domClick(d, await d.findElement(By.xpath('//button[normalize-space(.)="Trust & Connect"]')));
    await waitFor(async () => (await rowNames(d)).includes('notes.txt'), 30_000, 'the remote listing');
  });
  after(async () => {
    await app?.stop();
    await sshd?.stop();
    if (tree) fs.rmSync(tree, { recursive: true, force: true });
    if (bin) fs.rmSync(bin, { recursive: true, force: true });
  });

  const shots = (name) => inEveryLook(d, (w, h, scheme) => screenshot(d, `viewer-${name}-${scheme}-${w}x${h}`));

  it('F3 shows a text file as plain monospaced text', async () => {
    await pick(d, 'notes.txt');
    await keys(d, Key.F3);
    await waitFor(async () => (await title(d)) === 'notes.txt', 10_000, 'the text viewer');
    assert.equal(await d.executeScript('return document.querySelector(".modal pre.viewer").textContent'), fs.readFileSync(path.join(tree, 'notes.txt'), 'utf8'));
    await shots('text');
    await closeViewer(d);
  });

  it('a file named like markup, with markup inside, is shown as text and runs nothing', async () => {
    await pick(d, HOSTILE);
    await keys(d, Key.F3);
    await waitFor(async () => (await title(d)) === HOSTILE, 10_000, 'the text viewer');
    const seen = await d.executeScript(
      'const m = document.querySelector(".modal"); return [m.querySelector("pre.viewer").textContent, m.querySelectorAll("img, script, b").length, window.__pwned ?? null]',
    );
    assert.deepEqual(seen, [HOSTILE_TEXT, 0, null]);
    await shots('hostile');
    await closeViewer(d);
  });

  it('F3 on the second of three pictures: "2 of 3", arrows step without wrapping around', async () => {
    await pick(d, 'b.PNG');
    await keys(d, Key.F3);
    await waitFor(async () => (await title(d)) === 'b.PNG', 10_000, 'the picture viewer');
    await waitFor(async () => (await info(d)).startsWith('1600 × 1000 px · '), 10_000, 'the decoded size');
    assert.match(await info(d), /· 2 of 3$/);
    const src = await d.executeScript('return document.querySelector(".modal .imgview img").getAttribute("src").slice(0, 22)');
    assert.equal(src, 'data:image/png;base64,');
    await shots('picture');
    // A click shows actual size and a second one fits again.
    await domClick(d, await d.findElement(By.css('.modal .imgbtn')));
    assert.equal(await d.executeScript('return document.querySelector(".modal .imgview").classList.contains("actual")'), true);
    await domClick(d, await d.findElement(By.css('.modal .imgbtn')));
    assert.equal(await d.executeScript('return document.querySelector(".modal .imgview").classList.contains("actual")'), false);

    await keys(d, Key.ARROW_RIGHT);
    await waitFor(async () => (await title(d)) === 'c.svg', 10_000, 'the next picture');
    await waitFor(async () => /· 3 of 3$/.test(await info(d)), 10_000, 'the third position');
    // The title and position change at once; the picture follows when its bytes have come.
    const svgSrc = () => d.executeScript('return document.querySelector(".modal .imgview img")?.getAttribute("src")?.slice(0, 26) ?? null');
    await waitFor(async () => (await svgSrc()) === 'data:image/svg+xml;base64,', 10_000, 'the third picture');
    assert.equal(await buttonState(d, 'Next ›'), 'disabled');
    await keys(d, Key.ARROW_RIGHT);
    await keys(d, Key.ARROW_LEFT);
    await waitFor(async () => (await title(d)) === 'b.PNG', 10_000, 'back to the second');
    await keys(d, Key.ARROW_LEFT);
    await waitFor(async () => (await title(d)) === 'a.png', 10_000, 'the first picture');
    await waitFor(async () => /· 1 of 3$/.test(await info(d)), 10_000, 'the first position');
    assert.equal(await buttonState(d, '‹ Previous'), 'disabled');
    await keys(d, Key.ARROW_LEFT);
    await waitFor(async () => /· 1 of 3$/.test(await info(d)), 2000, 'still the first');
    assert.equal(await title(d), 'a.png');
    assert.equal(await d.executeScript('return window.__pwned ?? null'), null);
    // The pane kept its selection: the arrows went to the viewer only.
    await closeViewer(d);
    assert.deepEqual(await d.executeScript(`return [...document.querySelectorAll('${R} tbody tr.sel')].map((r) => r.dataset.name)`), ['b.PNG']);
  });

  it('Edit opens the file with the desktop opener and reports the upload of a save', async () => {
    await pick(d, 'edit-me.txt');
    await keys(d, Key.F4);
    await waitFor(async () => (await statusText(d)).startsWith('Editing edit-me.txt on '), 15_000, 'the edit status');
    assert.match(await statusText(d), /^Editing edit-me\.txt on .+ — saves upload automatically$/);
    // The status shows once the opener has started; the stand-in writes its
    // record a moment later.
    const opened = await waitFor(() => {
      const text = fs.existsSync(record()) ? fs.readFileSync(record(), 'utf8').trim() : '';
      return text === '' ? null : text.split('\n');
    }, 10_000, "the opener's record");
    assert.equal(opened.length, 1);
    assert.match(opened[0], /^file:\/\/\/.*\/wenedit-\d+-[0-9a-f]{16}\/edit-me\.txt$/);
    await screenshot(d, 'viewer-edit-status');
    await waitFor(async () => (await statusText(d)) === 'Uploaded changes to edit-me.txt', 20_000, 'the upload after the save').catch(async (err) => {
      const saves = fs.existsSync(`${record()}.saves`) ? fs.readFileSync(`${record()}.saves`, 'utf8') : 'no save';
      throw new Error(`${err.message}; status "${await statusText(d)}"; ${saves}`);
    });
    assert.equal(fs.readFileSync(path.join(tree, 'edit-me.txt'), 'utf8'), 'before\nsaved\n');
  });

  // Last: it ends the program. The viewed and edited copies lived in one
  // private folder in the runtime folder, which goes with the program.
  it('the private folder is 0700 while the program runs and gone once it ends', async () => {
    const runtime = app.profile.runtime;
    const ours = () => fs.readdirSync(runtime).filter((n) => /^wendrel-.{6}$/.test(n));
    const made = ours();
    assert.equal(made.length, 1, `private folders: ${made}`);
    assert.equal(fs.statSync(path.join(runtime, made[0])).mode & 0o777, 0o700);
    await app.stop();
    app = null;
    assert.deepEqual(ours(), []);
  });
});
