// The shell under stress: the window keeps answering while D-Bus peers hang,
// quitting during a connect or a find ends cleanly, only the main frame of
// our own page reaches the bridge, the page's window.close() meets the close
// guard, and SIGTERM quits like the user does.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { afterEach, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { Profile, RunningApp, sleep, poll as until, startSilentListener, startSshd } from '../lib/app.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

// The stand-in D-Bus peers that take every call and never answer.
function dbusHangBinary() {
  if (process.env.WENDREL_E2E_DBUS_HANG) return process.env.WENDREL_E2E_DBUS_HANG;
  const out = path.join(process.env.WENDREL_E2E_WORK ?? '/tmp', `dbus-hang-${process.pid}`);
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'gio-2.0'], { encoding: 'utf8' }).trim().split(/\s+/);
  execFileSync('cc', ['-O1', '-o', out, path.join(here, '..', 'helpers', 'dbus_hang.c'), ...flags]);
  return out;
}

async function startDbusHang() {
  const proc = spawn(dbusHangBinary(), [], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  proc.stdout.on('data', (d) => (out += d));
  await until(() => out.includes('ready') || proc.exitCode !== null, { what: 'the hanging D-Bus peers' });
  assert.equal(proc.exitCode, null, 'the stand-in peers run (a session bus is needed)');
  return {
    held: () => out.split('\n').filter((l) => l.startsWith('held ')),
    stop: () => {
      proc.kill('SIGKILL');
    },
  };
}

// A process and everything below it (the program and WebKit's processes).
function processTree(root) {
  const kids = (pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').split(' ').filter(Boolean).map(Number);
    } catch {
      return [];
    }
  };
  const out = [root];
  for (let level = [root], depth = 0; depth < 6 && level.length; depth++) out.push(...(level = level.flatMap(kids)));
  return out;
}
const alive = (pid) => {
  try {
    return !fs.readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z ');
  } catch {
    return false;
  }
};

// One round trip of a command from the page, in milliseconds.
async function roundTrip(app, cmd, args) {
  return app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const t = performance.now();
     window.__WENDREL__.invoke(arguments[0], arguments[1]).then(() => done(performance.now() - t), (e) => done(-1));`,
    cmd,
    args,
  );
}

describe('the shell under stress', () => {
  let running = [];
  let stops = [];
  const start = async (profile, opts) => {
    const app = await RunningApp.start(profile, opts);
    running.push(app);
    return app;
  };
  afterEach(async () => {
    for (const app of running) await app.stop();
    for (const stop of stops) await stop();
    running = [];
    stops = [];
  });

  test('the window answers within 100 ms while the notification server and the file manager hang', async () => {
    const peers = await startDbusHang();
    stops.push(peers.stop);
    const profile = new Profile('dbus-hang');
    const app = await start(profile);
    // Fired and not awaited: both calls reach peers that never answer.
    await app.driver.executeScript(
      `window.__WENDREL__.invoke('notify', { title: 'done', body: 'all transfers finished' }).catch(() => {});
       window.__WENDREL__.invoke('reveal_path', { path: arguments[0] }).catch(() => {});`,
      profile.home,
    );
    await until(() => peers.held().length >= 2, { what: 'both calls to reach the hanging peers' });
    const times = [];
    for (let i = 0; i < 10; i++) times.push(await roundTrip(app, 'log_event', { level: 'info', message: `probe ${i}` }));
    assert.ok(times.every((t) => t >= 0 && t < 100), `log_event round trips: ${times.map((t) => t.toFixed(1)).join(', ')}`);
  });

  test('quitting during a slow connect and a find ends with 0, 20 times', async () => {
    const silent = await startSilentListener();
    stops.push(silent.stop);
    const sshd = await startSshd();
    stops.push(sshd.stop);
    const profile = new Profile('quit-busy');
    // A tree for the find to walk.
    const tree = path.join(profile.home, 'tree');
    for (let i = 0; i < 40; i++) {
      const dir = path.join(tree, `d${i}`);
      fs.mkdirSync(dir, { recursive: true });
      for (let j = 0; j < 50; j++) fs.writeFileSync(path.join(dir, `f${j}.txt`), '');
    }
    const form = (port, key) => ({
      protocol: 'sftp', host: '127.0.0.1', port, username: sshd.user, password: '',
      auth_mode: 'key', key_path: key, path: '/',
    });
    const rounds = Number(process.env.WENDREL_E2E_QUIT_ROUNDS ?? 20);
    for (let round = 0; round < rounds; round++) {
      const app = await start(profile);
      const connected = await app.invoke('connect_session', { form: form(sshd.port, sshd.clientKey), trustFingerprint: sshd.fingerprint });
      assert.equal(connected.value?.status, 'connected', JSON.stringify(connected));
      const id = connected.value.session_id;
      // A connect that waits on a peer which never speaks SSH, and finds
      // over the tree, all still running when quit_app comes.
      await app.driver.executeScript(
        `const w = window.__WENDREL__;
         w.invoke('connect_session', { form: arguments[0] }).catch(() => {});
         for (let i = 0; i < 4; i++) w.invoke('find_remote', { sessionId: arguments[1], base: arguments[2], mask: '*.txt' }).catch(() => {});
         setTimeout(() => w.invoke('quit_app', {}), 50 + (arguments[3] % 5) * 40);`,
        form(silent.port, sshd.clientKey),
        id,
        tree,
        round,
      );
      assert.deepEqual(await app.waitForExit(), { code: 0 }, `round ${round}`);
      await app.stop();
      running = running.filter((a) => a !== app);
    }
    assert.doesNotMatch(profile.log(), /panic/);
  });

  test('only the main frame of our own page reaches the bridge', async () => {
    const profile = new Profile('frames');
    const app = await start(profile);
    // A sandboxed srcdoc frame (origin "null") and a blank frame each post a
    // call straight to the message handler. The page's content policy stops
    // inline scripts, so the calls are made through the driver inside each
    // frame, as a script of that frame would make them.
    await app.driver.executeScript(`
      const sandboxed = document.createElement('iframe');
      sandboxed.id = 'e2e-sandboxed';
      sandboxed.setAttribute('sandbox', 'allow-scripts');
      sandboxed.srcdoc = '<p>sandboxed</p>';
      document.body.appendChild(sandboxed);
      const blank = document.createElement('iframe');
      blank.id = 'e2e-blank';
      document.body.appendChild(blank);`);
    await sleep(300);
    const results = {};
    for (const name of ['sandboxed', 'blank']) {
      await app.driver.switchTo().frame(await app.driver.findElement({ id: `e2e-${name}` }));
      results[name] = await app.driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.wendrel;
         if (!h) { done('no handler'); return; }
         h.postMessage({ op: 'invoke', cmd: 'log_event', args: { level: 'info', message: arguments[0] } })
           .then((r) => done(typeof r === 'string' ? JSON.parse(r) : r), (e) => done('rejected ' + e));`,
        `from the ${name} frame`,
      );
      await app.driver.switchTo().defaultContent();
    }
    for (const name of ['sandboxed', 'blank']) {
      const r = results[name];
      assert.ok(typeof r === 'string' || r?.ok === false, `${name} frame was answered: ${JSON.stringify(r)}`);
    }
    // The page's own calls still go through.
    assert.deepEqual(await app.invoke('log_event', { level: 'info', message: 'from the main frame' }), { ok: true, value: null });
    await until(() => profile.log().includes('from the main frame'), { what: 'the log line' });
    assert.doesNotMatch(profile.log(), /from the (sandboxed|blank) frame/);
  });

  test("the page's window.close() meets the close guard", async () => {
    const profile = new Profile('page-close');
    const app = await start(profile);
    await app.record('quit-requested');
    await app.invoke('set_unfinished_transfers', { n: 1 });
    await app.driver.executeScript('setTimeout(() => window.close(), 10)');
    await until(async () => (await app.events('quit-requested')).length > 0, { what: 'quit-requested' });
    await sleep(300);
    assert.equal(app.exitCode(), null, 'the program still runs');
    assert.ok(app.windowIds().length >= 1, 'the window is still open');
    await app.invoke('set_unfinished_transfers', { n: 0 });
    await app.driver.executeScript('setTimeout(() => window.close(), 10)');
    assert.deepEqual(await app.waitForExit(), { code: 0 });
  });

  test('SIGTERM quits like the user: page storage, window state and the log are kept, exit 0', async () => {
    const profile = new Profile('sigterm');
    let app = await start(profile);
    await app.invoke('set_unfinished_transfers', { n: 3 });
    await app.driver.executeScript("localStorage.setItem('e2e-sigterm', 'kept')");
    const tree = processTree(Number(app.pid()));
    process.kill(Number(app.pid()), 'SIGTERM');
    assert.deepEqual(await app.waitForExit(), { code: 0 });
    // WebKit's storage process writes the page's storage as the program goes;
    // the restart comes once it has ended.
    await until(() => tree.every((p) => !alive(p)), { what: "WebKit's processes to end" });
    await app.stop();
    running = [];
    const log = profile.log();
    assert.match(log, /quitting on SIGTERM/);
    assert.match(log, /3 unfinished transfer\(s\) interrupted by SIGTERM/);
    assert.ok(fs.existsSync(path.join(profile.data, 'net.ostrel.wendrel', '.window-state.json')), 'window state saved');
    app = await start(profile);
    assert.equal(await app.driver.executeScript("return localStorage.getItem('e2e-sigterm')"), 'kept');
  });
});
