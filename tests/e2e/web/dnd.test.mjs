// Dragging in the real program under Xvfb, driven by the real X pointer
// (xdotool), against a real sshd: rows from the local pane onto a remote
// folder row, the 6 px threshold, a drop back on the source pane, files
// dragged in from another X client, and remote files dragged out to another
// X client through the drag cache (with the refusals and the cache's reuse).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, Profile, domClick, invokeRecord, fillConnectForm, screenshot, sleep, startApp, startSshd, statusText, waitFor } from '../lib/app.mjs';

const DRAG_SOURCE = process.env.WENDREL_E2E_DRAG_SOURCE;
const DROP_TARGET = process.env.WENDREL_E2E_DROP_TARGET;
const L = '.pane[data-kind="local"]';
const R = '.pane[data-kind="remote"]';
const MiB = 1024 * 1024;
const xdo = (...args) => execFileSync('xdotool', args.map(String));
const rowNames = (d, pane) =>
  d.executeScript(`return [...document.querySelectorAll('${pane} tbody tr[data-name]')].map((r) => r.dataset.name)`);
const setScheme = (d, s) => d.executeScript('document.documentElement.style.colorScheme = arguments[0]', s);
const ghost = (d) => d.executeScript('return document.querySelector(".drag-ghost")?.textContent ?? null');

/** The middle of a row's name cell in screen pixels (the window sits at 0,0 without a window manager). */
async function rowPoint(d, pane, name) {
  const r = await d.executeScript(
    `const el = document.querySelector('${pane} tr[data-name="' + arguments[0] + '"] td'); if (!el) return null;
     const b = el.getBoundingClientRect(); return [Math.round(b.left + Math.min(40, b.width / 2)), Math.round(b.top + b.height / 2)];`,
    name,
  );
  assert.ok(r, `row ${name} in ${pane}`);
  return r;
}

/** Moves the pointer in steps, with the button as it is. */
async function glide(from, to, steps = 12, every = 40) {
  for (let i = 1; i <= steps; i++) {
    xdo('mousemove', Math.round(from[0] + ((to[0] - from[0]) * i) / steps), Math.round(from[1] + ((to[1] - from[1]) * i) / steps));
    await sleep(every);
  }
}

/** Clicks rows to select them (the first plain, the others with Ctrl). */
async function selectRows(d, pane, names) {
  for (const [i, name] of names.entries()) {
    const [x, y] = await rowPoint(d, pane, name);
    xdo('mousemove', x, y);
    await sleep(80);
    if (i > 0) xdo('keydown', 'ctrl');
    xdo('click', 1);
    if (i > 0) xdo('keyup', 'ctrl');
    await sleep(120);
  }
}

/** Starts a helper window and waits for its "ready". */
async function helper(bin, args) {
  const proc = spawn(bin, args.map(String), { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  proc.stdout.on('data', (b) => (out += b));
  await waitFor(async () => out.includes('ready'), 10_000, `${path.basename(bin)} to show`);
  // A helper still inside a drag can outlive SIGTERM; its open pipe would
  // then keep this file's process alive after the last case.
  const stop = async () => {
    if (proc.exitCode === null && proc.signalCode === null) {
      const exited = new Promise((resolve) => proc.once('exit', resolve));
      proc.kill('SIGTERM');
      if ((await Promise.race([exited, sleep(3000).then(() => 'late')])) === 'late') {
        proc.kill('SIGKILL');
        await exited;
      }
    }
    proc.stdout.destroy();
  };
  return { proc, out: () => out, stop };
}

/** Opens the SFTP session on `tree` once both listings show. */
async function connect(d, sshd, tree, localName, remoteName) {
  await d.executeScript('document.querySelector(".lactions button.close-dialog")?.click()');
  await waitFor(async () => (await rowNames(d, L)).includes(localName), 10_000, 'the home listing');
  await domClick(d, await d.findElement(By.css('.topbar button.primary')));
  await fillConnectForm(d, { 'c-host': '127.0.0.1', 'c-port': sshd.port, 'c-user': os.userInfo().username, 'c-auth': 'key', 'c-key': sshd.clientKey, 'c-path': tree });
  await domClick(d, await d.findElement(By.css('.login button[type="submit"]')));
  await waitFor(() => d.findElements(By.xpath('//button[normalize-space(.)="Trust & Connect"]')).then((l) => l[0]), 30_000, 'the host-key prompt');
  await domClick(d, await d.findElement(By.xpath('//button[normalize-space(.)="Trust & Connect"]')));
  await waitFor(async () => (await rowNames(d, R)).includes(remoteName), 30_000, 'the remote listing');
}

describe('drag and drop', () => {
  let app;
  let d;
  let sshd;
  let tree;
  before(async () => {
    tree = fs.mkdtempSync(path.join(os.tmpdir(), 'wendrel-dnd-'));
    fs.mkdirSync(path.join(tree, 'photos'));
    fs.writeFileSync(path.join(tree, 'a.txt'), 'alpha on the server\n');
    fs.writeFileSync(path.join(tree, 'b.txt'), 'bravo on the server, longer\n');
    // Sparse: the sizes count, not the disk.
    for (const [name, size] of [['big150.bin', 150 * MiB], ['big60.bin', 60 * MiB], ['big50.bin', 50 * MiB]]) {
      const fd = fs.openSync(path.join(tree, name), 'w');
      fs.ftruncateSync(fd, size);
      fs.closeSync(fd);
    }
    sshd = await startSshd();
    app = await startApp({
      width: 1280,
      height: 820,
      prepare: (h) => {
        for (const n of ['l1.txt', 'l2.txt', 'l3.txt', 'l4.txt']) fs.writeFileSync(path.join(h, n), `local ${n}\n`);
        fs.writeFileSync(path.join(h, 'fromdesk.txt'), 'from the desktop\n');
      },
    });
    d = app.driver;
    await connect(d, sshd, tree, 'l1.txt', 'a.txt');
  });
  after(async () => {
    xdo('mouseup', 1);
    await app?.stop();
    await sshd?.stop();
    if (tree) fs.rmSync(tree, { recursive: true, force: true });
  });

  it('a press moved 5 px is a click: no label, no transfer', async () => {
    const before = await statusText(d);
    const [x, y] = await rowPoint(d, L, 'l4.txt');
    xdo('mousemove', x, y);
    await sleep(100);
    xdo('mousedown', 1);
    await glide([x, y], [x + 3, y + 4], 3);
    await sleep(200);
    assert.equal(await ghost(d), null);
    assert.equal(await d.executeScript('return document.body.classList.contains("dragging")'), false);
    xdo('mouseup', 1);
    await sleep(300);
    assert.equal(await statusText(d), before);
    assert.ok(!fs.existsSync(path.join(tree, 'l4.txt')));
  });

  it('three local rows show "3 items", a drop back on the local pane does nothing, a drop on photos uploads there', async () => {
    for (const [w, h] of [[1280, 820], [980, 600]]) {
      await d.manage().window().setRect({ width: w, height: h });
      await sleep(400);
      await selectRows(d, L, ['l1.txt', 'l2.txt', 'l3.txt']);
      const from = await rowPoint(d, L, 'l2.txt');
      const onto = await rowPoint(d, R, 'photos');
      xdo('mousemove', ...from);
      await sleep(100);
      xdo('mousedown', 1);
      await glide(from, onto);
      await waitFor(async () => (await ghost(d)) === '3 items', 5000, 'the drag label');
      assert.equal(await d.executeScript(`return document.querySelector('${R} tr[data-name="photos"]').classList.contains('drop-row')`), true);
      assert.equal(await d.executeScript('return document.body.className'), 'dragging drop-ok');
      for (const s of ['light', 'dark']) {
        await setScheme(d, s);
        await sleep(300);
        await screenshot(d, `dnd-ghost-${s}-${w}x${h}`);
      }
      await setScheme(d, 'light dark');
      // Back over the pane the rows came from: no target, and letting go there does nothing.
      const back = await rowPoint(d, L, 'l4.txt');
      await glide(onto, back);
      assert.equal(await d.executeScript('return document.body.className'), 'dragging');
      const before = await statusText(d);
      xdo('mouseup', 1);
      await sleep(400);
      assert.equal(await ghost(d), null);
      assert.equal(await statusText(d), before);
    }
    await d.manage().window().setRect({ width: 1280, height: 820 });
    await sleep(400);
    await selectRows(d, L, ['l1.txt', 'l2.txt', 'l3.txt']);
    const from = await rowPoint(d, L, 'l1.txt');
    const onto = await rowPoint(d, R, 'photos');
    xdo('mousemove', ...from);
    await sleep(100);
    xdo('mousedown', 1);
    await glide(from, onto);
    await sleep(200);
    // The drop's status line can be replaced by the transfers' own a moment
    // later: every text it shows is recorded, so a loaded machine can't hide it.
    await d.executeScript(`
      window.__shown = [];
      const el = document.querySelector('.stxt');
      new MutationObserver(() => window.__shown.push(el.textContent)).observe(el, { childList: true, characterData: true, subtree: true });`);
    xdo('mouseup', 1);
    await waitFor(async () => (await d.executeScript('return window.__shown')).includes('3 item(s) → photos/'), 10_000, 'the drop status');
    for (const n of ['l1.txt', 'l2.txt', 'l3.txt'])
      await waitFor(async () => fs.existsSync(path.join(tree, 'photos', n)) && fs.readFileSync(path.join(tree, 'photos', n), 'utf8') === `local ${n}\n`, 20_000, `photos/${n}`);
    assert.ok(!fs.existsSync(path.join(tree, 'l1.txt')), 'nothing went into the pane folder itself');
  });

  /** Drags the named remote rows over the window's right edge to (x, y); the button stays down. */
  async function dragOut(names, to) {
    await selectRows(d, R, names);
    const from = await rowPoint(d, R, names[0]);
    xdo('mousemove', ...from);
    await sleep(100);
    xdo('mousedown', 1);
    await glide(from, [1300, from[1]], 14);
    await glide([1300, from[1]], to, 6);
  }

  it('two remote files dragged out land in another program as one drop of two URIs with the server bytes', async () => {
    const target = await helper(DROP_TARGET, [1350, 100]);
    try {
      await dragOut(['a.txt', 'b.txt'], [1450, 200]);
      // The copies are made first; the system drag starts once they are there.
      await sleep(2000);
      await glide([1450, 200], [1460, 210], 4, 80);
      await sleep(300);
      xdo('mouseup', 1);
      await waitFor(async () => target.out().includes('drop'), 10_000, 'the drop in the other program');
      const lines = target.out().split('\n').filter((l) => l.startsWith('drop'));
      assert.equal(lines.length, 1);
      const uris = lines[0].split('\t').slice(1);
      assert.equal(uris.length, 2);
      const files = uris.map((u) => decodeURIComponent(new URL(u).pathname));
      assert.deepEqual(files.map((f) => path.basename(f)), ['a.txt', 'b.txt']);
      assert.equal(fs.readFileSync(files[0], 'utf8'), 'alpha on the server\n');
      assert.equal(fs.readFileSync(files[1], 'utf8'), 'bravo on the server, longer\n');
      // Inside the program's private temporary folder.
      assert.ok(files[0].startsWith(app.profile.runtime), files[0]);
      await waitFor(async () => (await statusText(d)) === 'Dragging 2 item(s) out of Wendrel', 10_000, 'the drag-out status');
      assert.match(app.profile.log(), /drag out ended: Dropped/);
    } finally {
      await target.stop();
    }
  });

  it('local rows dragged out hand over the local files themselves', async () => {
    const target = await helper(DROP_TARGET, [1350, 100]);
    try {
      await selectRows(d, L, ['l4.txt']);
      const from = await rowPoint(d, L, 'l4.txt');
      xdo('mousemove', ...from);
      await sleep(100);
      xdo('mousedown', 1);
      await glide(from, [from[0], 0], 10);
      await glide([from[0], 0], [1450, 200], 10);
      await sleep(1000);
      await glide([1450, 200], [1460, 210], 4, 80);
      await sleep(300);
      xdo('mouseup', 1);
      await waitFor(async () => target.out().includes('drop'), 10_000, 'the drop in the other program');
      const uris = target.out().split('\n').find((l) => l.startsWith('drop')).split('\t').slice(1);
      assert.deepEqual(uris.map((u) => decodeURIComponent(new URL(u).pathname)), [path.join(app.home, 'l4.txt')]);
      await waitFor(async () => (await statusText(d)) === 'Dragging 1 item(s) out of Wendrel', 10_000, 'the drag-out status');
    } finally {
      await target.stop();
    }
  });

  it('Escape cancels a drag out, which ends like a drop; a cached copy of the same size is not fetched again', async () => {
    // The server's file is moved away: a second download would fail.
    fs.renameSync(path.join(tree, 'a.txt'), path.join(tree, 'a.moved'));
    try {
      await dragOut(['a.txt'], [1450, 600]);
      await sleep(2000);
      xdo('key', 'Escape');
      await waitFor(async () => (await statusText(d)) === 'Dragging 1 item(s) out of Wendrel', 10_000, 'the cancelled drag');
      xdo('mouseup', 1);
      assert.match(app.profile.log(), /drag out ended: Cancel/);
    } finally {
      fs.renameSync(path.join(tree, 'a.moved'), path.join(tree, 'a.txt'));
    }
  });

  it('drag_out refuses a missing path before any drag, and ends at once as cancelled when the button is up', async () => {
    assert.deepEqual(await invokeRecord(d, 'drag_out', { paths: [path.join(app.home, 'no such file')] }), {
      ok: false,
      error: 'No such file or directory (os error 2)',
    });
    const cancels = (app.profile.log().match(/drag out ended: Cancel/g) ?? []).length;
    assert.deepEqual(await invokeRecord(d, 'drag_out', { paths: [path.join(app.home, 'l4.txt')] }), { ok: true, value: null });
    assert.equal((app.profile.log().match(/drag out ended: Cancel/g) ?? []).length, cancels + 1);
    assert.deepEqual(await invokeRecord(d, 'drag_out', { paths: [] }), { ok: true, value: null });
  });

  it('refuses folders and more than 200 MiB; exactly 200 MiB goes ahead, and letting go while it prepares says so', async () => {
    const refusals = [
      [['photos'], /^Folders can't be dragged out of a server — use Download \(F5\)$/],
      [['big150.bin', 'big60.bin'], /^210\.0 MB is too much to drag out — use Download \(F5\)$/],
    ];
    for (const [names, text] of refusals) {
      await dragOut(names, [1450, 600]);
      await waitFor(async () => text.test(await statusText(d)), 5000, `the refusal for ${names}`).catch(async (e) => {
        throw new Error(`${e.message}; the status says: ${await statusText(d)}`);
      });
      xdo('mouseup', 1);
      await sleep(300);
      assert.equal(await ghost(d), null);
    }
    await dragOut(['big150.bin', 'big50.bin'], [1450, 600]);
    await waitFor(async () => (await statusText(d)) === 'Preparing 2 files for dragging…', 5000, 'the preparation');
    xdo('mouseup', 1);
    await waitFor(async () => (await statusText(d)) === 'Ready — drag the files out again to drop them', 180_000, 'the prepared copies');
  });

  it('files dragged in from another X client upload into the remote folder, and a clash asks first', async () => {
    const file = path.join(app.home, 'fromdesk.txt');
    const dropAt = await rowPoint(d, R, 'a.txt');
    for (const round of [1, 2]) {
      const source = await helper(DRAG_SOURCE, [1450, 100, file]);
      try {
        xdo('mousemove', 1510, 160);
        await sleep(200);
        xdo('mousedown', 1);
        await sleep(200);
        await glide([1510, 160], dropAt, 20, 50);
        await sleep(300);
        xdo('mouseup', 1);
        if (round === 1) {
          await waitFor(async () => fs.existsSync(path.join(tree, 'fromdesk.txt')) && fs.readFileSync(path.join(tree, 'fromdesk.txt'), 'utf8') === 'from the desktop\n', 20_000, 'the dropped upload').catch(async (e) => {
            throw new Error(`${e.message}; the status says: ${await statusText(d)}; ${source.out()}`);
          });
        } else {
          await waitFor(async () => (await d.findElements(By.xpath('//div[contains(@class,"modal")]//*[normalize-space(.)="1 item(s) already exist at the destination. What should happen?"]'))).length > 0, 10_000, 'the overwrite prompt');
          await domClick(d, await d.findElement(By.xpath('//div[contains(@class,"modal")]//button[normalize-space(.)="Cancel"]')));
        }
      } finally {
        await source.stop();
      }
    }
  });
});

// At a display scale of 2 the shell reports the drop in physical pixels; the
// page divides them by the pixel ratio before it looks for the remote pane.
describe('a file drop at display scale 2', () => {
  class ScaledProfile extends Profile {
    env() {
      return { ...super.env(), GDK_SCALE: '2' };
    }
  }
  let app;
  let sshd;
  let tree;
  before(async () => {
    tree = fs.mkdtempSync(path.join(os.tmpdir(), 'wendrel-dnd2-'));
    fs.writeFileSync(path.join(tree, 'r.txt'), 'remote\n');
    sshd = await startSshd();
    const profile = new ScaledProfile('dnd-scaled');
    fs.writeFileSync(path.join(profile.home, 'scaled.txt'), 'dropped at scale 2\n');
    app = await startApp({ profile });
    await connect(app.driver, sshd, tree, 'scaled.txt', 'r.txt');
  });
  after(async () => {
    xdo('mouseup', 1);
    await app?.stop();
    await sshd?.stop();
    if (tree) fs.rmSync(tree, { recursive: true, force: true });
  });

  it('a drop at physical (1400, 500) lands on the remote pane at (700, 250) and uploads', async () => {
    const d = app.driver;
    assert.equal(await d.executeScript('return window.devicePixelRatio'), 2);
    assert.equal(await d.executeScript('return document.elementFromPoint(700, 250)?.closest("[data-kind]")?.dataset.kind'), 'remote');
    const source = await helper(DRAG_SOURCE, [1450, 100, path.join(app.home, 'scaled.txt')]);
    try {
      xdo('mousemove', 1510, 160);
      await sleep(200);
      xdo('mousedown', 1);
      await sleep(200);
      await glide([1510, 160], [1400, 500], 20, 50);
      await sleep(300);
      xdo('mouseup', 1);
      await waitFor(async () => fs.existsSync(path.join(tree, 'scaled.txt')) && fs.readFileSync(path.join(tree, 'scaled.txt'), 'utf8') === 'dropped at scale 2\n', 20_000, 'the upload of the scaled drop');
    } finally {
      await source.stop();
    }
  });
});
