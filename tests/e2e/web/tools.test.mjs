// The server tools in the real program against a real sshd whose account has
// a shell with tar, zip and sha256sum: Find by mask and Open dir, checksums of
// a remote and a local file against sha256sum of the bytes on disk, packing
// two files into a .zip and a .tar.gz that land in the listing and on disk
// and unpacking them again into "pair" and "pair (2)", and the console with
// its output and exit code, where a selected name holding a quote and a
// command substitution runs nothing extra.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, Key, clickButton, clickMenu, domClick, fillConnectForm, inEveryLook, rightClick, screenshot, setField, sleep, startApp, startSshd, statusText, textOf, waitFor } from '../lib/app.mjs';

const L = '.pane[data-kind="local"]';
const R = '.pane[data-kind="remote"]';
const HOSTILE = "it's $(touch pwned).txt";
const cssName = (name) => name.replace(/["\\]/g, '\\$&');
const rowNames = (d, pane = R) => d.executeScript(`return [...document.querySelectorAll('${pane} tbody tr[data-name]')].map((r) => r.dataset.name)`);
const row = (d, name, pane = R) => d.findElement(By.css(`${pane} tr[data-name="${cssName(name)}"]`));
const crumb = (d) => d.executeScript(`return document.querySelector('${R} .crumb.current')?.textContent`);
const title = (d) => d.executeScript('return document.querySelector(".modal .mtitle")?.textContent ?? null');
const toolsMenu = async (d, label) => {
  await domClick(d, await d.findElement(By.xpath('//header//button[normalize-space(.)="Tools ▾"]')));
  await clickMenu(d, label);
};
const submit = (d, css) => d.executeScript('document.querySelector(arguments[0]).requestSubmit()', css);
const waitClosed = (d) => waitFor(async () => (await title(d)) === null, 10_000, 'the dialog to close');
// Selects remote rows as a click and Ctrl-clicks would.
const selectRemote = async (d, names) => {
  for (const [i, name] of names.entries()) {
    const el = await row(d, name);
    await domClick(d, el, 'pointerdown');
    await d.executeScript('arguments[0].dispatchEvent(new MouseEvent("click", { bubbles: true, ctrlKey: arguments[1] }))', el, i > 0);
  }
};
const sha256 = (file) => execFileSync('sha256sum', ['--', file], { encoding: 'utf8' }).split(' ')[0];

describe('server tools', () => {
  let app;
  let d;
  let sshd;
  let tree;
  before(async () => {
    tree = fs.mkdtempSync(path.join(os.tmpdir(), 'wendrel-tools-'));
    fs.chmodSync(tree, 0o755);
    fs.mkdirSync(path.join(tree, 'logs', 'old'), { recursive: true });
    fs.writeFileSync(path.join(tree, 'logs', 'app.log'), 'log 1\n');
    fs.writeFileSync(path.join(tree, 'logs', 'old', 'APP.LOG'), 'log 2\n');
    fs.writeFileSync(path.join(tree, 'logs', 'notes.txt'), 'n\n');
    fs.writeFileSync(path.join(tree, 'file?.txt'), 'q\n');
    fs.writeFileSync(path.join(tree, 'file1.txt'), '1\n');
    fs.writeFileSync(path.join(tree, 'a.txt'), 'alpha\n');
    fs.writeFileSync(path.join(tree, 'b.txt'), 'bravo bravo\n');
    fs.writeFileSync(path.join(tree, 'same.bin'), Buffer.from(Array.from({ length: 70_000 }, (_, i) => (i * 7) % 256)));
    fs.writeFileSync(path.join(tree, HOSTILE), 'h\n');
    fs.mkdirSync(path.join(tree, 'many'));
    for (let i = 0; i < 1005; i++) fs.writeFileSync(path.join(tree, 'many', `f${i}.dat`), '');
    // The session logs in as the running account, whose shell has the tools.
    sshd = await startSshd();
    app = await startApp({
      width: 1280,
      height: 820,
      prepare: (h) => {
        fs.copyFileSync(path.join(tree, 'same.bin'), path.join(h, 'same.bin'));
        fs.writeFileSync(path.join(h, 'local-only.txt'), 'only here\n');
      },
    });
    d = app.driver;
    await d.executeScript('document.querySelector(".lactions button.close-dialog")?.click()');
    await domClick(d, await d.findElement(By.css('.topbar button.primary')));
    await fillConnectForm(d, { 'c-host': '127.0.0.1', 'c-port': sshd.port, 'c-user': sshd.user, 'c-auth': 'key', 'c-key': sshd.clientKey, 'c-path': tree });
    await domClick(d, await d.findElement(By.css('.login button[type="submit"]')));
    await waitFor(() => d.findElements(By.xpath('//button[normalize-space(.)="Trust & Connect"]')).then((l) => l[0]), 30_000, 'the host-key prompt');
    await domClick(d, await d.findElement(By.xpath('//button[normalize-space(.)="Trust & Connect"]')));
    await waitFor(async () => (await rowNames(d)).includes('a.txt'), 30_000, 'the remote listing');
    await waitFor(async () => (await rowNames(d, L)).includes('same.bin'), 10_000, 'the local listing');
  });
  after(async () => {
    await app?.stop();
    await sshd?.stop();
    if (tree) fs.rmSync(tree, { recursive: true, force: true });
  });

  const shots = (name) =>
    inEveryLook(d, async (w, h, scheme) => {
      // The buttons fade to their new colours; the shot waits for that.
      await sleep(400);
      await screenshot(d, `tools-${name}-${scheme}-${w}x${h}`);
      const fits = await d.executeScript(
        'const r = document.querySelector(".modal").getBoundingClientRect(); return r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight',
      );
      assert.equal(fits, true, `the ${name} dialog fits a ${w}x${h} window`);
    });

  it('Find by mask lists the hits below the folder, and Open dir goes to the one that holds a hit', async () => {
    await toolsMenu(d, 'Find files…');
    await waitFor(async () => (await title(d)) === 'Find remote files', 5000, 'the Find dialog');
    assert.equal(await d.executeScript('return document.activeElement.classList.contains("findmask") && document.activeElement.value'), '*');
    assert.equal(await textOf(d, '.findbar .muted'), `under ${tree}`);
    // Typed into the focused field and started with Enter, as a user would.
    await d.actions().sendKeys(Key.BACK_SPACE, '*.LOG', Key.ENTER).perform();
    await waitFor(async () => (await textOf(d, '.findcount')) !== null, 15_000, 'the find results');
    assert.equal(await textOf(d, '.findcount'), '2 match(es)');
    const hits = await d.executeScript('return [...document.querySelectorAll(".findres li")].map((li) => [li.querySelector(".ftype").textContent, li.querySelector(".fpath").textContent])');
    assert.deepEqual(hits.sort(), [
      ['file', `${tree}/logs/app.log`],
      ['file', `${tree}/logs/old/APP.LOG`],
    ]);
    await shots('find');

    // "?" stands for itself, and a mask that matches nothing says so.
    await setField(d, '.findmask', 'file?.txt');
    await submit(d, '.findbar');
    await waitFor(async () => (await textOf(d, '.findcount')) === '1 match(es)', 15_000, 'the literal "?" hit');
    await setField(d, '.findmask', 'nothing-*-here');
    await submit(d, '.findbar');
    await waitFor(async () => (await textOf(d, '.findcount')) === 'No matches.', 15_000, 'no matches');

    // A search past the cap stops at 1000 and says so.
    await setField(d, '.findmask', '*.dat');
    await submit(d, '.findbar');
    await waitFor(async () => (await textOf(d, '.findcount')) === '1000 match(es) (capped)', 30_000, 'the capped count');
    assert.equal(await d.executeScript('return document.querySelectorAll(".findres li").length'), 1000);
    await shots('find-capped');

    await setField(d, '.findmask', 'APP.log');
    await submit(d, '.findbar');
    await waitFor(async () => (await textOf(d, '.findcount')) === '2 match(es)', 15_000, 'the hits again');
    const deep = await d.findElement(By.xpath(`//li[span[@class="fpath" and .="${tree}/logs/old/APP.LOG"]]/button[.="Open dir"]`));
    await domClick(d, deep);
    await waitClosed(d);
    await waitFor(async () => (await rowNames(d)).includes('APP.LOG'), 15_000, 'the folder of the hit');
    assert.equal(await crumb(d), 'old');
    // Back where we were: the history has the step.
    await domClick(d, await d.findElement(By.css(`${R} button[title="Back"]`)));
    await waitFor(async () => (await rowNames(d)).includes('a.txt'), 15_000, 'the start folder again');
  });

  it('checksum of a file on both sides: the server hash and the local one equal sha256sum of the bytes', async () => {
    const want = sha256(path.join(tree, 'same.bin'));
    await rightClick(d, await row(d, 'same.bin'));
    await clickMenu(d, 'Checksum (SHA-256)');
    await waitFor(async () => (await title(d)) === 'Checksum — same.bin', 5000, 'the checksum dialog');
    await waitFor(async () => (await textOf(d, '.sumok')) !== null, 20_000, 'both hashes');
    const rows = await d.executeScript('return [...document.querySelectorAll(".sumrow")].map((r) => [r.querySelector(".sumside").textContent, r.querySelector(".sumhash")?.textContent])');
    assert.deepEqual(rows.map((r) => r[1]), [want, want]);
    assert.equal(rows[0][0], 'Local');
    assert.ok(rows[1][0].includes('127.0.0.1'), `the remote row is named after the tab: ${rows[1][0]}`);
    const paths = await d.executeScript('return [...document.querySelectorAll(".sumpath")].map((p) => p.textContent)');
    assert.deepEqual(paths, [path.join(app.home, 'same.bin'), `${tree}/same.bin · hashed on the server`]);
    assert.equal(await textOf(d, '.sumok'), '✓ Identical — both files have the same SHA-256.');
    await shots('checksum');
    // A real click: the clipboard takes text only during a user's own action.
    await d.findElement(By.css('.sumcopy')).click();
    await waitFor(async () => (await statusText(d)).startsWith('Cop'), 5000, 'the copy status');
    assert.equal(await statusText(d), `Copied: ${want}`);
    await clickButton(d, 'Close');
    await waitClosed(d);

    // A local file alone: one row and the hint.
    await rightClick(d, await row(d, 'local-only.txt', L));
    await clickMenu(d, 'Checksum (SHA-256)');
    await waitFor(async () => (await textOf(d, '.modal .hint')) !== null, 10_000, 'the local hash');
    assert.equal(await textOf(d, '.sumhash'), sha256(path.join(app.home, 'local-only.txt')));
    assert.equal(await textOf(d, '.sumpath'), path.join(app.home, 'local-only.txt'));
    assert.equal(await textOf(d, '.modal .hint'), 'Tip: with a file of the same name open in the other pane, both are compared.');
    await shots('checksum-one');
    await clickButton(d, 'Close');
    await waitClosed(d);
  });

  it('compress two files into a .zip and a .tar.gz, then extract each into a new folder beside them', async () => {
    for (const [format, list] of [
      ['.zip', (f) => execFileSync('unzip', ['-Z1', f], { encoding: 'utf8' })],
      ['.tar.gz', (f) => execFileSync('tar', ['-tzf', f], { encoding: 'utf8' })],
    ]) {
      await selectRemote(d, ['a.txt', 'b.txt']);
      await rightClick(d, await row(d, 'b.txt'));
      await clickMenu(d, 'Compress…');
      await waitFor(async () => (await title(d)) === 'Compress on the server', 5000, 'the compress dialog');
      assert.equal(await textOf(d, 'form.compress .hint'), `2 items → packed on the server, in ${tree}`);
      assert.equal(await d.executeScript('return document.activeElement.getAttribute("aria-label") + "=" + document.activeElement.value'), `Archive name=${path.basename(tree)}`);
      await setField(d, 'form.compress input.grow', ' pair ');
      await setField(d, 'form.compress select', format);
      if (format === '.zip') await shots('compress');
      await submit(d, 'form.compress');
      await waitClosed(d);
      const archive = `pair${format}`;
      await waitFor(async () => (await rowNames(d)).includes(archive), 15_000, `${archive} in the listing`);
      assert.equal(await statusText(d), `Created ${archive}`);
      assert.deepEqual(list(path.join(tree, archive)).trim().split('\n').sort(), ['a.txt', 'b.txt']);
    }

    // The same name again: the server's text in the dialog, which stays open, and the archive untouched.
    const before = fs.readFileSync(path.join(tree, 'pair.zip'));
    await rightClick(d, await row(d, 'a.txt'));
    await clickMenu(d, 'Compress…');
    await waitFor(async () => (await title(d)) === 'Compress on the server', 5000, 'the compress dialog');
    await setField(d, 'form.compress input.grow', 'pair');
    await setField(d, 'form.compress select', '.zip');
    await submit(d, 'form.compress');
    await waitFor(async () => (await textOf(d, 'form.compress .lerror')) !== null, 15_000, 'the refusal');
    assert.equal(await textOf(d, 'form.compress .lerror'), 'pair.zip already exists');
    assert.deepEqual(fs.readFileSync(path.join(tree, 'pair.zip')), before);
    await shots('compress-error');
    // A blank name keeps the button disabled.
    await setField(d, 'form.compress input.grow', '   ');
    assert.equal(await d.executeScript('return document.querySelector("form.compress button.primary").disabled'), true);
    await clickButton(d, 'Cancel');
    await waitClosed(d);

    // Unpacked again beside them: "pair", then "pair (2)" once that is taken.
    for (const [archive, folder] of [
      ['pair.tar.gz', 'pair'],
      ['pair.zip', 'pair (2)'],
    ]) {
      await rightClick(d, await row(d, archive));
      await clickMenu(d, 'Extract to a new folder');
      await waitFor(async () => (await statusText(d)) === `Extracted ${archive} into ${folder}/`, 15_000, `${archive} unpacked`);
      await waitFor(async () => (await rowNames(d)).includes(folder), 15_000, `${folder} in the listing`);
      assert.deepEqual(fs.readdirSync(path.join(tree, folder)).sort(), ['a.txt', 'b.txt']);
      assert.equal(fs.readFileSync(path.join(tree, folder, 'b.txt'), 'utf8'), 'bravo bravo\n');
    }
  });

  it('the console shows output and exit codes, and a hostile selected name runs nothing extra', async () => {
    await toolsMenu(d, 'Console…');
    await waitFor(async () => (await title(d)) === 'Remote console', 5000, 'the console');
    assert.equal(await d.executeScript('return document.activeElement.getAttribute("placeholder")'), 'command…');
    const run = async (cmd, entries) => {
      await setField(d, '.inputline input', cmd);
      await submit(d, '.inputline');
      await waitFor(async () => (await d.executeScript('return document.querySelectorAll(".console .entry").length')) === entries, 15_000, `the answer to ${cmd}`);
      await waitFor(async () => (await d.executeScript('return document.querySelector(".console .running")')) === null, 15_000, `${cmd} to end`);
    };
    const last = () =>
      d.executeScript(`const e = [...document.querySelectorAll(".console .entry")].at(-1);
        return { cmd: e.querySelector(".cmdline").textContent, out: [...e.querySelectorAll("pre:not(.se)")].map((p) => p.textContent),
                 err: [...e.querySelectorAll("pre.se")].map((p) => p.textContent), code: e.querySelector(".code")?.textContent ?? null }`);
    await d.actions().sendKeys('echo hi', Key.ENTER).perform();
    await waitFor(async () => (await d.executeScript('return document.querySelectorAll(".console .entry").length')) === 1, 15_000, 'the answer to echo hi');
    await waitFor(async () => (await d.executeScript('return document.querySelector(".console .running")')) === null, 15_000, 'echo hi to end');
    assert.equal(await d.executeScript('return document.querySelector(".inputline input").value'), '');
    assert.deepEqual(await last(), { cmd: '$ echo hi', out: ['hi\n'], err: [], code: null });
    await run('echo oops >&2; exit 2', 2);
    assert.deepEqual(await last(), { cmd: '$ echo oops >&2; exit 2', out: [], err: ['oops\n'], code: 'exit 2' });
    await run('printf "<b>bold</b>"', 3);
    assert.deepEqual((await last()).out, ['<b>bold</b>']);

    // A saved command over a selected name holding a quote and $(…).
    await domClick(d, await d.findElement(By.css('.cmds button.edit')));
    await setField(d, 'form.add input.lbl', 'list');
    await setField(d, 'form.add input.tpl', 'cd {dir} && ls -l {}');
    await submit(d, 'form.add');
    await waitFor(async () => (await textOf(d, '.cmds .run-chip')) === 'list', 5000, 'the saved command');
    await shots('console-edit');
    await domClick(d, await d.findElement(By.css('.cmds button.edit')));
    // Closing drops the entries; the saved command stays for the next opening.
    await d.executeScript('document.querySelector(".backdrop").click()');
    await waitClosed(d);
    await selectRemote(d, [HOSTILE]);
    await toolsMenu(d, 'Console…');
    await waitFor(async () => (await textOf(d, '.cmds .run-chip')) === 'list', 5000, 'the console with the saved command');
    assert.equal(await textOf(d, '.console .empty'), 'Run a command on the server. Selected remote items fill {}.');
    await shots('console-empty');
    await domClick(d, await d.findElement(By.css('.cmds .run-chip')));
    await waitFor(async () => (await d.executeScript('return document.querySelectorAll(".console .entry").length')) === 1, 15_000, 'the saved command to run');
    await waitFor(async () => (await d.executeScript('return document.querySelector(".console .running")')) === null, 15_000, 'the saved command to end');
    const quoted = `'${HOSTILE.replaceAll("'", "'\\''")}'`;
    const got = await last();
    assert.equal(got.cmd, `$ cd '${tree}' && ls -l ${quoted}`);
    assert.equal(got.code, null);
    assert.match(got.out[0], /it's \$\(touch pwned\)\.txt\n$/);
    assert.equal(fs.existsSync(path.join(tree, 'pwned')), false, 'the command substitution never ran');
    await run('echo oops >&2; exit 2', 2);
    await shots('console');
    assert.deepEqual(JSON.parse(await d.executeScript('return localStorage.getItem("wen-commands")')), [{ label: 'list', template: 'cd {dir} && ls -l {}' }]);
  });

  it('console output streams while the command runs, Stop and Ctrl+C end it, and the scroll-back stays bounded', async () => {
    // Still open from the test before.
    await waitFor(async () => (await title(d)) === 'Remote console', 5000, 'the console');
    const go = path.join(tree, 'go');
    const pidFile = path.join(tree, 'console.pid');
    const entryText = () =>
      d.executeScript('const e = [...document.querySelectorAll(".console .entry")].at(-1); return [...e.querySelectorAll("pre")].map((p) => p.textContent).join("")');
    const lastState = () =>
      d.executeScript('const e = [...document.querySelectorAll(".console .entry")].at(-1); return e.querySelector(".running, .code")?.textContent ?? null');
    const type = async (cmd) => {
      await domClick(d, await d.findElement(By.css('.inputline input')));
      await d.actions().sendKeys(cmd, Key.ENTER).perform();
    };

    // Output shows while the command waits for the test.
    await type(`echo started; echo $$ > '${pidFile}'; i=0; while [ ! -e '${go}' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done; echo finished`);
    await waitFor(async () => (await entryText()) === 'started\n', 15_000, 'the first line while the command runs');
    assert.equal(await lastState(), 'running…');
    assert.equal(await d.executeScript('return document.activeElement.textContent'), 'Stop', 'the focus is on Stop');
    await shots('console-running');
    fs.writeFileSync(go, '');
    await waitFor(async () => (await lastState()) === null, 15_000, 'the command to end');
    assert.equal(await entryText(), 'started\nfinished\n');
    fs.rmSync(go);

    // Stop ends the command on the server.
    await type(`echo $$ > '${pidFile}'; echo waiting; exec sleep 600`);
    await waitFor(async () => (await entryText()) === 'waiting\n', 15_000, 'the command to start');
    const pid = Number(fs.readFileSync(pidFile, 'utf8'));
    await d.findElement(By.css('.inputline button.stop')).click();
    await waitFor(async () => (await lastState()) === 'stopped', 15_000, 'the stop');
    // The session logs in as root, for which sshd refuses signals: the
    // console ends the command's process group itself.
    await waitFor(async () => { try { process.kill(pid, 0); return false; } catch { return true; } }, 10_000, 'the server to end the command');

    // A command that never stops printing: the kept text stays bounded and
    // says it was cut; Ctrl+C in the console ends it.
    await type('yes "line of output"');
    await waitFor(async () => (await d.executeScript('return document.querySelector(".console .entry:last-child .cut") !== null')), 30_000, 'the cut marker');
    await d.actions().keyDown(Key.CONTROL).sendKeys('c').keyUp(Key.CONTROL).perform();
    await waitFor(async () => (await lastState()) === 'stopped', 15_000, 'Ctrl+C to stop the command');
    const kept = await d.executeScript('return [...document.querySelectorAll(".console pre")].reduce((n, p) => n + p.textContent.length, 0)');
    assert.ok(kept <= 1024 * 1024, `at most 1 MiB kept, not ${kept}`);
    assert.ok(kept > 512 * 1024, `the newest output is kept: ${kept}`);
    assert.equal(await textOf(d, '.console .entry:last-child .cut'), '… output cut');
    assert.equal(await d.executeScript('return document.activeElement.getAttribute("aria-label")'), 'Command', 'the box takes the focus back');
    await shots('console-stopped');
    // Scrolled up to where the kept text of the last command begins.
    await d.executeScript('const s = document.querySelector(".console .scroll"); s.scrollTop += document.querySelector(".console .entry:last-child .cut").getBoundingClientRect().top - s.getBoundingClientRect().top - 40');
    await shots('console-cut');
    await d.executeScript('document.querySelector(".backdrop").click()');
    await waitClosed(d);
  });

  it('the saved commands are still there after a restart', async () => {
    await app.stop();
    app = await startApp({ profile: app.profile, width: 1280, height: 820 });
    d = app.driver;
    const stored = await waitFor(() => d.executeScript('return localStorage.getItem("wen-commands")'), 10_000, 'the stored commands');
    assert.deepEqual(JSON.parse(stored), [{ label: 'list', template: 'cd {dir} && ls -l {}' }]);
  });
});
