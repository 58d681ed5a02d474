// Starts the real application under Xvfb through WebKitWebDriver, with a
// temporary HOME and XDG folders and a D-Bus session of its own, and a real
// OpenSSH server on loopback. Everything started here is stopped here.

import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../../..');
const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { Builder, By, until, Key } = require('selenium-webdriver');
export { By, until, Key };

export const shotDir = process.env.WENDREL_SHOTS || process.env.WENDREL_E2E_ARTIFACTS || path.join(repoRoot, 'artifacts/e2e');

export function appBinary() {
  const bin = process.env.WENDREL_BIN || process.env.WENDREL_E2E_BINARY || path.join(repoRoot, 'build/app/wendrel');
  if (!fs.existsSync(bin)) throw new Error(`no application binary at ${bin} (set WENDREL_BIN)`);
  return bin;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls `probe` until it gives a truthy value; bounded by `ms` and 200 tries. */
export async function waitFor(probe, ms = 10_000, what = 'condition') {
  const end = Date.now() + ms;
  for (let i = 0; i < 200; i++) {
    const v = await probe();
    if (v) return v;
    if (Date.now() > end) break;
    await sleep(Math.max(25, ms / 200));
  }
  throw new Error(`timed out waiting for ${what}`);
}

async function waitPort(port, ms) {
  await waitFor(
    () =>
      new Promise((resolve) => {
        const c = net.connect(port, '127.0.0.1');
        c.once('connect', () => (c.destroy(), resolve(true)));
        c.once('error', () => resolve(false));
      }),
    ms,
    `port ${port}`,
  );
}

function tempHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'wendrel-e2e-'));
  homes.add(home);
  for (const d of ['data', 'cache', 'config', 'run']) fs.mkdirSync(path.join(home, d), { mode: 0o700 });
  return home;
}

async function startXvfb() {
  for (let attempt = 0; attempt < 20; attempt++) {
    const n = 100 + Math.floor(Math.random() * 800);
    if (fs.existsSync(`/tmp/.X11-unix/X${n}`) || fs.existsSync(`/tmp/.X${n}-lock`)) continue;
    const proc = track(spawn('Xvfb', [`:${n}`, '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], { stdio: 'ignore', detached: true }));
    try {
      await waitFor(() => fs.existsSync(`/tmp/.X11-unix/X${n}`) || proc.exitCode !== null, 5000, 'Xvfb');
    } catch {
      proc.kill();
      continue;
    }
    if (proc.exitCode === null) return { display: `:${n}`, proc };
  }
  throw new Error('could not start Xvfb');
}

// Process groups started here; whatever is still running when this process
// ends (a failed or killed suite) is ended with it.
const started = new Set();
const homes = new Set();
process.once('exit', () => {
  for (const h of homes) fs.rmSync(h, { recursive: true, force: true });
  for (const pid of started) {
    try {
      process.kill(-pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
});
for (const sig of ['SIGINT', 'SIGTERM']) process.once(sig, () => process.exit(1));

function track(proc) {
  started.add(proc.pid);
  proc.once('exit', () => started.delete(proc.pid));
  return proc;
}

function stopProc(proc) {
  if (!proc || proc.exitCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const t = setTimeout(() => {
      try {
        process.kill(-proc.pid, 'SIGKILL');
      } catch {
        proc.kill('SIGKILL');
      }
      resolve();
    }, 3000);
    proc.once('exit', () => (clearTimeout(t), resolve()));
    try {
      process.kill(-proc.pid, 'SIGTERM');
    } catch {
      proc.kill('SIGTERM');
    }
  });
}

/**
 * The application under test: `driver` drives its main window.
 * Options: home (reuse a HOME from an earlier start), prepare(home) (lay out
 * files before the start), width/height of the window.
 */
export async function startApp(opts = {}) {
  const home = opts.home || tempHome();
  if (opts.prepare) opts.prepare(home);
  const xvfb = await startXvfb();
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_RUNTIME_DIR: path.join(home, 'run'),
    NO_AT_BRIDGE: '1',
    DISPLAY: xvfb.display,
  };
  const port = await freePort();
  const drv = track(
    spawn('dbus-run-session', ['--', 'WebKitWebDriver', `--port=${port}`, '--host=127.0.0.1'], {
      env,
      stdio: ['ignore', 'ignore', 'pipe'],
      detached: true,
    }),
  );
  let driverLog = '';
  drv.stderr.on('data', (d) => (driverLog = (driverLog + d).slice(-8000)));
  const app = { home, env, display: xvfb.display, driver: null, driverLog: () => driverLog };
  // The application's own process id (started by the driver), or null.
  app.pid = () => descendantNamed(drv.pid, 'wendrel');
  // The application's process and WebKit's processes below it.
  app.processTree = () => {
    const root = app.pid();
    return root ? [root, ...descendants(root)] : [];
  };
  // Whether the application's process is still there.
  app.running = (pid) => {
    try {
      return !fs.readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z ');
    } catch {
      return false;
    }
  };
  app.stop = async () => {
    if (app.driver) await app.driver.quit().catch(() => {});
    await stopProc(drv);
    await stopProc(xvfb.proc);
  };
  try {
    await waitPort(port, 10_000);
    app.driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({ browserName: 'wendrel', 'webkitgtk:browserOptions': { binary: appBinary(), args: ['--automation'] } })
      .build();
    await app.driver.wait(until.elementLocated(By.css('.topbar')), 20_000);
    if (opts.width && opts.height) await app.driver.manage().window().setRect({ width: opts.width, height: opts.height });
  } catch (e) {
    await app.stop();
    throw new Error(`the application did not start: ${e.message}\n${driverLog}`);
  }
  return app;
}

function childrenOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').split(' ').filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

function descendants(root) {
  const out = [];
  let level = [root];
  for (let depth = 0; depth < 6 && level.length; depth++) {
    level = level.flatMap(childrenOf);
    out.push(...level);
  }
  return out;
}

// The first process below `root` (children, then theirs) whose name is `name`.
function descendantNamed(root, name) {
  let level = [root];
  for (let depth = 0; depth < 6 && level.length; depth++) {
    const next = [];
    for (const pid of level) {
      let kids = '';
      try {
        kids = fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8');
      } catch {
        continue;
      }
      for (const kid of kids.split(' ').filter(Boolean).map(Number)) {
        try {
          if (fs.readFileSync(`/proc/${kid}/comm`, 'utf8').trim() === name) return kid;
        } catch {
          continue;
        }
        next.push(kid);
      }
    }
    level = next;
  }
  return null;
}

/** Calls a back-end command through the page's bridge, as the page does. */
export async function invoke(driver, cmd, args) {
  const r = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__WENDREL__.invoke(arguments[0], arguments[1] || undefined)
       .then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e) }));`,
    cmd,
    args ?? null,
  );
  if (!r.ok) throw new Error(r.e);
  return r.v;
}

export async function screenshot(driver, name) {
  fs.mkdirSync(shotDir, { recursive: true });
  const file = path.join(shotDir, `${name}.png`);
  // A size change makes the view draw its current state before the capture.
  const r = await driver.manage().window().getRect();
  await driver.manage().window().setRect({ width: r.width + 1, height: r.height });
  await driver.manage().window().setRect({ width: r.width, height: r.height });
  await sleep(150);
  fs.writeFileSync(file, await driver.takeScreenshot(), 'base64');
  return file;
}

export async function text(driver, css) {
  return (await driver.findElement(By.css(css))).getText();
}

export async function statusText(driver) {
  return driver.executeScript('return document.querySelector(".stxt").textContent');
}

/** A real OpenSSH server on 127.0.0.1 with its own host key, accepting one client key. */
export async function startSshd(opts = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'wendrel-sshd-'));
  const hostKey = path.join(dir, 'host_ed25519');
  const keygen = (file, type = 'ed25519') =>
    execFileSync('ssh-keygen', ['-q', '-t', type, '-N', '', '-f', file], { stdio: 'ignore' });
  if (opts.hostKeyFrom) {
    fs.copyFileSync(opts.hostKeyFrom, hostKey);
    fs.chmodSync(hostKey, 0o600);
    fs.copyFileSync(`${opts.hostKeyFrom}.pub`, `${hostKey}.pub`);
  } else keygen(hostKey);
  const clientKey = path.join(dir, 'client_ed25519');
  keygen(clientKey);
  fs.writeFileSync(path.join(dir, 'authorized_keys'), fs.readFileSync(`${clientKey}.pub`));
  fs.chmodSync(dir, 0o755);
  const port = opts.port || (await freePort());
  const user = os.userInfo().username;
  const conf = path.join(dir, 'sshd_config');
  fs.writeFileSync(
    conf,
    [
      `ListenAddress 127.0.0.1`,
      `Port ${port}`,
      `HostKey ${hostKey}`,
      `PidFile ${dir}/sshd.pid`,
      `AuthorizedKeysFile ${dir}/authorized_keys`,
      `PermitRootLogin ${user === 'root' ? 'yes' : 'no'}`,
      `PasswordAuthentication yes`,
      `KbdInteractiveAuthentication no`,
      `UsePAM no`,
      `StrictModes no`,
      `AllowUsers ${user}`,
      `Subsystem sftp internal-sftp`,
      `LogLevel ERROR`,
    ].join('\n') + '\n',
  );
  const proc = track(spawn('/usr/sbin/sshd', ['-D', '-e', '-f', conf], { stdio: ['ignore', 'ignore', 'pipe'], detached: true }));
  let log = '';
  proc.stderr.on('data', (d) => (log = (log + d).slice(-4000)));
  try {
    await waitPort(port, 10_000);
  } catch (e) {
    await stopProc(proc);
    throw new Error(`sshd did not start: ${log}`);
  }
  const fp = execFileSync('ssh-keygen', ['-l', '-E', 'sha256', '-f', `${hostKey}.pub`]).toString().split(' ')[1];
  return {
    port,
    user,
    dir,
    hostKey,
    clientKey,
    fingerprint: fp,
    stop: async () => {
      await stopProc(proc);
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** A loopback listener that accepts connections and never speaks. */
export async function startSilentListener() {
  const sockets = new Set();
  const server = net.createServer((s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
    s.on('error', () => {});
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    port: server.address().port,
    stop: () => new Promise((r) => (sockets.forEach((s) => s.destroy()), server.close(() => r()))),
  };
}

/** Fills the connect form's fields by id, as typing or choosing would. */
export async function fillConnectForm(driver, fields) {
  for (const [id, value] of Object.entries(fields)) {
    await driver.executeScript(
      `const el = document.getElementById(arguments[0]);
       if (!el) throw new Error('no field ' + arguments[0]);
       el.value = arguments[1];
       el.dispatchEvent(new Event(el.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));`,
      id,
      String(value),
    );
  }
}

/** The text of the first element matching a selector, or null. */
export function textOf(driver, css) {
  return driver.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null', css);
}

/** Clicks or double-clicks an element through the page's own events. */
export function domClick(driver, el, type = 'click') {
  return driver.executeScript(
    'arguments[0].dispatchEvent(new MouseEvent(arguments[1], { bubbles: true, cancelable: true, view: window, detail: arguments[1] === "dblclick" ? 2 : 1 }))',
    el,
    type,
  );
}
