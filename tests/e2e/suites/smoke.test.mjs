// The first real-program suite: the window and its page, the command bridge,
// storage across restarts, sftp links from a second start, the close guard,
// and the page's confinement to its own origin and scripts.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { afterEach, describe, test } from 'node:test';
import { spawn } from 'node:child_process';
import { Key } from 'selenium-webdriver';
import { Profile, RunningApp, poll, runDirect, sleep } from '../lib/app.mjs';

const CLOSE_REQUEST = process.env.WENDREL_E2E_CLOSE_REQUEST;
const DRAG_SOURCE = process.env.WENDREL_E2E_DRAG_SOURCE;
const xdotool = (...args) => execFileSync('xdotool', args.map(String));

describe('the desktop program', () => {
  let running = [];
  const start = async (profile, opts) => {
    const app = await RunningApp.start(profile, opts);
    running.push(app);
    return app;
  };
  // Each test stops the programs it started.
  afterEach(async () => {
    for (const app of running) await app.stop();
    running = [];
  });

  test('opens its main window on the page and answers commands through window.__WENDREL__', async () => {
    const profile = new Profile('bridge');
    const app = await start(profile);
    assert.equal(await app.driver.getTitle(), 'Wendrel');
    assert.ok(app.windowIds().length >= 1, 'an X window is shown');
    const shape = await app.driver.executeScript(
      `const api = window.__WENDREL__;
       return { keys: Object.keys(api).sort(), app: document.getElementById('app').childElementCount,
                origin: location.origin, path: location.pathname };`,
    );
    assert.deepEqual(shape.keys, ['appVersion', 'emit', 'invoke', 'listen', 'setColorScheme', 'setTitle']);
    assert.ok(shape.app > 0, 'the front-end mounted its root view');
    assert.equal(shape.path, '/index.html');
    await app.screenshot('smoke-main-window');

    const version = await app.driver.executeAsyncScript(
      'const done = arguments[0]; window.__WENDREL__.appVersion().then(done);',
    );
    assert.equal(version, '0.5.1');

    assert.deepEqual(await app.invoke('log_event', { level: 'info', message: 'e2e marker\nsecond line' }), {
      ok: true,
      value: null,
    });
    assert.match(profile.log(), /Z info {2}e2e marker \u23CE second line\n/);
    assert.match(profile.log(), /Z info {2}started 0\.5\.1 on linux \(x86_64\)\n/);

    assert.deepEqual(await app.invoke('no_such_command', {}), {
      ok: false,
      error: 'Command no_such_command not found',
    });
    assert.deepEqual(await app.invoke('set_unfinished_transfers', { n: -1 }), {
      ok: false,
      error:
        'invalid args `n` for command `set_unfinished_transfers`: invalid value: a negative integer, expected an unsigned 32-bit integer',
    });
    const logDir = await app.invoke('log_dir', {});
    assert.equal(logDir.value, `${profile.data}/net.ostrel.wendrel/logs`);

    // The page sets the window's title.
    await app.driver.executeAsyncScript(
      "const done = arguments[0]; window.__WENDREL__.setTitle('Wendrel — e2e').then(done);",
    );
    const [win] = app.windowIds();
    assert.equal(execFileSync('xdotool', ['getwindowname', win], { encoding: 'utf8' }).trim(), 'Wendrel — e2e');

    // An event broadcast by the page comes back to it.
    await app.record('e2e-ping');
    await app.driver.executeScript("window.__WENDREL__.emit('e2e-ping', { n: 1 });");
    assert.deepEqual(await poll(async () => (await app.events('e2e-ping')).length && app.events('e2e-ping')), [{ n: 1 }]);
  });

  test('keeps local storage across a restart', async () => {
    const profile = new Profile('storage');
    const first = await start(profile);
    await first.driver.executeScript("localStorage.setItem('e2e-kept', 'still here');");
    await first.stop();
    const state = JSON.parse(
      fs.readFileSync(path.join(profile.data, 'net.ostrel.wendrel', '.window-state.json'), 'utf8'),
    );
    assert.ok(state.main.width >= 980 && state.main.height >= 600, JSON.stringify(state));
    const second = await start(profile);
    assert.equal(await second.driver.executeScript("return localStorage.getItem('e2e-kept');"), 'still here');
    const lines = profile.log().split('\n').filter((l) => l.includes('started 0.5.1'));
    assert.equal(lines.length, 2, 'each run appends its own start line');
  });

  test('a second start with an sftp link hands it over and queues it once', async () => {
    const profile = new Profile('links');
    const app = await start(profile);
    await app.record('open-url');
    const second = await runDirect(profile, ['SFTP://User@Example.com:22/a b']);
    assert.deepEqual(second, { code: 0, signal: null });
    await poll(async () => (await app.events('open-url')).length > 0, { what: 'open-url' });
    await sleep(300);
    assert.deepEqual(await app.events('open-url'), [null]);
    // The link is queued as its URL serialisation; the front-end takes the
    // queue on open-url and says which link it opened.
    const expected = 'sftp://User@Example.com:22/a%20b';
    const taken = (await app.invoke('take_pending_urls', {})).value;
    if (taken.length === 0) {
      const body = await poll(async () => {
        const text = await app.driver.executeScript('return document.body.innerText;');
        return text.includes(`Opened ${expected}`) && text;
      }, { what: 'the front-end to open the link' });
      assert.ok(body.includes(`Opened ${expected}`));
    } else {
      assert.deepEqual(taken, [expected]);
    }
    await app.screenshot('smoke-link-opened');
    assert.deepEqual((await app.invoke('take_pending_urls', {})).value, []);
    // A second start without a link only brings the window forward.
    assert.deepEqual(await runDirect(profile, []), { code: 0, signal: null });
    await sleep(300);
    assert.equal((await app.events('open-url')).length, 1);
    assert.ok(app.windowIds().length >= 1);
  });

  test('a link the program is started with waits for the page', async () => {
    const profile = new Profile('startlink');
    const app = await start(profile, { args: ['SFTP://ann@127.0.0.1:2222/srv'] });
    const expected = 'sftp://ann@127.0.0.1:2222/srv';
    const taken = (await app.invoke('take_pending_urls', {})).value;
    if (taken.length === 0) {
      await poll(
        async () => (await app.driver.executeScript('return document.body.innerText;')).includes(`Opened ${expected}`),
        { what: 'the front-end to open the start-up link' },
      );
    } else {
      assert.deepEqual(taken, [expected]);
    }
  });

  test('opens the Transfers window once and never holds its close', async () => {
    const profile = new Profile('transfers');
    const app = await start(profile);
    await app.record('quit-requested');
    assert.deepEqual(await app.invoke('open_transfers_window', {}), { ok: true, value: null });
    assert.deepEqual(await app.invoke('open_transfers_window', {}), { ok: true, value: null });
    const named = () =>
      app.windowIds().map((id) => [id, execFileSync('xdotool', ['getwindowname', id], { encoding: 'utf8' }).trim()]);
    const windows = await poll(() => named().length === 2 && named(), { what: 'the Transfers window' });
    const transfers = windows.find(([, name]) => name === 'Transfers');
    assert.ok(transfers, JSON.stringify(windows));
    await app.invoke('set_unfinished_transfers', { n: 4 });
    execFileSync(CLOSE_REQUEST, [transfers[0]]);
    await poll(() => app.windowIds().length === 1, { what: 'the Transfers window to close' });
    assert.deepEqual(await app.events('quit-requested'), []);
    await app.invoke('set_unfinished_transfers', { n: 0 });
  });

  test('the close guard holds the main window while transfers are unfinished, and quit_app exits with 0', async () => {
    const profile = new Profile('guard');
    const app = await start(profile);
    await app.record('quit-requested');
    const [win] = app.windowIds();
    assert.ok(win, 'the main window is visible');
    assert.equal((await app.invoke('set_unfinished_transfers', { n: 2 })).ok, true);
    execFileSync(CLOSE_REQUEST, [win]);
    await poll(async () => (await app.events('quit-requested')).length > 0, { what: 'quit-requested' });
    assert.deepEqual(await app.events('quit-requested'), [null]);
    assert.ok(app.windowIds().includes(win), 'the window is still open');
    assert.equal(app.exitCode(), null);
    await app.screenshot('smoke-close-refused');
    // The user confirms: quit_app ends the program with 0 although transfers are unfinished.
    // Called after the script returns: the program ends while the call runs.
    await app.driver.executeScript("setTimeout(() => window.__WENDREL__.invoke('quit_app', {}), 100);");
    assert.deepEqual(await app.waitForExit(), { code: 0 });
  });

  test('a close request without unfinished transfers closes the program', async () => {
    const profile = new Profile('close');
    const app = await start(profile);
    const [win] = app.windowIds();
    execFileSync(CLOSE_REQUEST, [win]);
    assert.deepEqual(await app.waitForExit(), { code: 0 });
  });

  test('files dragged in from another program arrive as one file-drop event and the page stays put', async () => {
    const profile = new Profile('drop');
    const app = await start(profile);
    await app.record('file-drop');
    const file = path.join(profile.home, 'dropped one.txt');
    fs.writeFileSync(file, 'dropped');
    const [win] = app.windowIds();
    assert.match(execFileSync('xdotool', ['getwindowgeometry', win], { encoding: 'utf8' }), /Position: 0,0/);
    // A drag source beside the main window, dragged with the real pointer.
    const source = spawn(DRAG_SOURCE, ['1450', '100', file, profile.home], { stdio: ['ignore', 'pipe', 'inherit'] });
    try {
      await new Promise((resolve, reject) => {
        source.stdout.once('data', resolve);
        source.once('exit', () => reject(new Error('the drag source ended early')));
      });
      xdotool('mousemove', 1510, 160);
      await sleep(200);
      xdotool('mousedown', 1);
      await sleep(200);
      for (let i = 1; i <= 20; i++) {
        xdotool('mousemove', 1510 - i * 40, 160 + i * 12);
        await sleep(50);
      }
      await sleep(300);
      xdotool('mouseup', 1);
      const drops = await poll(async () => {
        const d = await app.events('file-drop');
        return d.length > 0 && d;
      }, { what: 'file-drop' });
      await sleep(300);
      assert.deepEqual(await app.events('file-drop'), [
        { paths: [file, profile.home], position: { x: 710, y: 400 } },
      ]);
      assert.equal(drops.length, 1);
      assert.equal(await app.driver.executeScript('return location.href;'), 'wendrel://localhost/index.html');
    } finally {
      source.kill();
    }
  });

  test('function keys, Tab, Backspace and Ctrl shortcuts reach the page', async () => {
    const profile = new Profile('keys');
    const app = await start(profile);
    await app.driver.executeScript(
      `window.__keys = [];
       window.__stayed = true;
       document.addEventListener('keydown', (e) => {
         window.__keys.push((e.ctrlKey ? 'Ctrl+' : '') + e.key);
         e.preventDefault();
       }, true);`,
    );
    const keys = [Key.F1, Key.F2, Key.F3, Key.F4, Key.F5, Key.F6, Key.F7, Key.TAB, Key.BACK_SPACE];
    let actions = app.driver.actions();
    for (const k of keys) actions = actions.keyDown(k).keyUp(k);
    for (const c of ['a', 'f', 'r', 'w', '=']) actions = actions.keyDown(Key.CONTROL).keyDown(c).keyUp(c).keyUp(Key.CONTROL);
    await actions.perform();
    await sleep(300);
    const seen = await app.driver.executeScript('return window.__keys.filter((k) => !k.endsWith("Control"));');
    assert.deepEqual(seen, [
      'F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7', 'Tab', 'Backspace',
      'Ctrl+a', 'Ctrl+f', 'Ctrl+r', 'Ctrl+w', 'Ctrl+=',
    ]);
    assert.equal(await app.driver.executeScript('return window.__stayed === true;'), true, 'no reload or navigation');
    assert.ok(app.windowIds().length >= 1, 'Ctrl+W did not close the window');
  });

  test('the page stays on its own origin and runs no script injected into its content', async () => {
    const profile = new Profile('confine');
    const app = await start(profile);
    const origin = await app.driver.executeScript('return location.href;');
    await app.driver.executeScript("location.href = 'http://127.0.0.1:9/elsewhere';");
    await sleep(500);
    assert.equal(await app.driver.executeScript('return location.href;'), origin);
    assert.equal(await app.driver.executeScript("return window.open('http://127.0.0.1:9/') === null;"), true);

    await app.driver.executeScript(
      `const box = document.createElement('div');
       box.innerHTML = '<img src="missing.png" onerror="window.__injected = 1">' +
                       '<a id="e2e-link" href="#" onclick="window.__clicked = 1">x</a>';
       document.body.append(box);
       const s = document.createElement('script');
       s.textContent = 'window.__inline = 1';
       document.body.append(s);
       document.getElementById('e2e-link').click();`,
    );
    await sleep(500);
    const ran = await app.driver.executeScript(
      `let evalRan = false;
       try { eval('1'); evalRan = true; } catch (e) {}
       return { injected: window.__injected ?? null, clicked: window.__clicked ?? null,
                inline: window.__inline ?? null, evalRan };`,
    );
    assert.deepEqual(ran, { injected: null, clicked: null, inline: null, evalRan: false });
  });
});
