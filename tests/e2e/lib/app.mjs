// The one harness of the UI suites. It starts the real wendrel program
// through WebKitWebDriver with a profile of its own (HOME, XDG folders,
// runtime folder) on the display and D-Bus session tests/e2e/run provides,
// drives it with selenium, starts the peers a suite needs (a real OpenSSH
// server, a real vsftpd, a real radosgw, a listener that never speaks) on loopback, and
// stops everything it started, also when the suite itself ends early.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { Builder, By, Key, until as driverUntil } from 'selenium-webdriver';

export { By, Key, driverUntil as until };

const here = path.dirname(fileURLToPath(import.meta.url));
export const WRAPPER = path.join(here, '..', 'helpers', 'app-wrapper');
export const repoRoot = path.resolve(here, '../../..');
export const BINARY = process.env.WENDREL_E2E_BINARY ?? path.join(repoRoot, 'build/app/wendrel');
// tests/e2e/run gives a work folder it removes afterwards; without it this
// process makes one and removes it when it ends.
const WORK = process.env.WENDREL_E2E_WORK ?? fs.mkdtempSync(path.join(os.tmpdir(), 'wendrel-e2e-'));
const ownWork = !process.env.WENDREL_E2E_WORK;
export const shotDir = process.env.WENDREL_E2E_ARTIFACTS ?? path.join(repoRoot, 'artifacts/e2e');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `check` until it answers a truthy value; bounded in count and time.
// A check that meets an element the page replaced while it was being looked
// up (WebKitWebDriver finds the elements, then makes their handles) tries
// again: the page was still changing.
export async function poll(check, { tries = 100, every = 100, what = 'condition' } = {}) {
  for (let i = 0; i < tries; i++) {
    let v;
    try {
      v = await check();
    } catch (err) {
      if (err?.name !== 'StaleElementReferenceError') throw err;
    }
    if (v) return v;
    await sleep(every);
  }
  throw new Error(`timed out waiting for ${what}`);
}

/** Polls `probe` for at most `ms` (and 200 tries) until it gives a truthy value. */
export function waitFor(probe, ms = 10_000, what = 'condition') {
  return poll(probe, { tries: 200, every: Math.max(25, ms / 200), what });
}

// Process groups started here; whatever is still running when this process
// ends (a failed or killed suite) is ended with it.
const started = new Set();
process.once('exit', () => {
  for (const pid of started) {
    try {
      process.kill(-pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  if (ownWork) fs.rmSync(WORK, { recursive: true, force: true });
});
for (const sig of ['SIGINT', 'SIGTERM']) process.once(sig, () => process.exit(1));

function track(proc) {
  started.add(proc.pid);
  proc.once('exit', () => started.delete(proc.pid));
  return proc;
}

function stopProc(proc) {
  if (!proc || proc.exitCode !== null || proc.signalCode !== null) return Promise.resolve();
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

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function waitPort(port, ms) {
  await waitFor(() => portOpen(port), ms, `port ${port}`);
}

export async function portOpen(port) {
  return new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port }, () => {
      s.end();
      resolve(true);
    });
    s.once('error', () => resolve(false));
  });
}

let profileCount = 0;

// The folders one user of the program has; kept across restarts.
export class Profile {
  constructor(name = 'profile') {
    // Each suite runs in a process of its own beside the others' folders.
    this.root = fs.mkdtempSync(path.join(WORK, `${name}-${++profileCount}-`));
    this.home = path.join(this.root, 'home');
    this.data = path.join(this.root, 'data');
    this.cache = path.join(this.root, 'cache');
    this.config = path.join(this.root, 'config');
    this.runtime = path.join(this.root, 'run');
    for (const d of [this.home, this.data, this.cache, this.config]) fs.mkdirSync(d, { recursive: true });
    fs.mkdirSync(this.runtime, { recursive: true, mode: 0o700 });
  }
  env() {
    return {
      ...process.env,
      HOME: this.home,
      XDG_DATA_HOME: this.data,
      XDG_CACHE_HOME: this.cache,
      XDG_CONFIG_HOME: this.config,
      XDG_RUNTIME_DIR: this.runtime,
      NO_AT_BRIDGE: '1',
      // Under Xvfb, WebKit's GPU painting runs on Mesa's software rasteriser,
      // whose painting thread has crashed the page under load (a segfault in
      // swrast_dri.so, seen as "session deleted because of page crash or
      // hang"). The suites test behaviour, not the painting path: the page is
      // painted on the CPU instead.
      WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1',
    };
  }
  get logFile() {
    return path.join(this.data, 'net.ostrel.wendrel', 'logs', 'wendrel.log');
  }
  log() {
    return fs.existsSync(this.logFile) ? fs.readFileSync(this.logFile, 'utf8') : '';
  }
}

let runCount = 0;

export class RunningApp {
  static async start(profile, { args = [] } = {}) {
    // The program allows automation only when started with --automation.
    args = ['--automation', ...args];
    const app = new RunningApp();
    app.profile = profile;
    const n = ++runCount;
    app.exitFile = path.join(profile.root, `exit-${n}`);
    app.port = await freePort();
    const out = fs.openSync(path.join(profile.root, `driver-${n}.log`), 'a');
    app.driverProc = track(
      spawn('WebKitWebDriver', [`--port=${app.port}`, '--host=127.0.0.1'], {
        env: { ...profile.env(), WENDREL_E2E_EXIT_FILE: app.exitFile },
        stdio: ['ignore', out, out],
        detached: true,
      }),
    );
    fs.closeSync(out);
    await poll(() => portOpen(app.port), { what: 'WebKitWebDriver' });
    app.driverLog = path.join(profile.root, `driver-${n}.log`);
    // The session comes up once the program runs; a program that ends (or
    // never gets there) fails the start instead of leaving it waiting.
    const session = new Builder()
      .usingServer(`http://127.0.0.1:${app.port}`)
      .withCapabilities({ browserName: 'wendrel', 'webkitgtk:browserOptions': { binary: WRAPPER, args } })
      .build();
    let timer;
    const failed = new Promise((_, reject) => {
      let waited = 0;
      timer = setInterval(() => {
        waited += 250;
        if (app.exitCode() !== null || waited >= 60000) {
          clearInterval(timer);
          const log = fs.existsSync(app.driverLog) ? fs.readFileSync(app.driverLog, 'utf8').slice(-2000) : '';
          reject(new Error(`the program did not start (exit code ${app.exitCode()}):\n${log}`));
        }
      }, 250);
    });
    try {
      app.driver = await Promise.race([session, failed]);
    } catch (err) {
      app.driverProc.kill('SIGKILL');
      throw err;
    } finally {
      clearInterval(timer);
    }
    try {
      await poll(
        // A page still loading may refuse scripts for a moment.
        () =>
          app.driver
            .executeScript('return document.readyState === "complete" && !!window.__WENDREL__')
            .catch(() => false),
        { what: 'the page' },
      );
    } catch (err) {
      await app.stop();
      throw err;
    }
    return app;
  }

  // Calls a command through the page's own bridge: {ok, value} or {ok: false, error}.
  async invoke(cmd, args) {
    return invokeRecord(this.driver, cmd, args);
  }

  // Starts recording an event in the page; read it back with events().
  async record(event) {
    await this.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__e2eEvents = window.__e2eEvents || {};
       window.__e2eEvents[arguments[0]] = [];
       window.__WENDREL__.listen(arguments[0], (e) => window.__e2eEvents[arguments[0]].push(e.payload)).then(() => done());`,
      event,
    );
  }

  async events(event) {
    return this.driver.executeScript('return (window.__e2eEvents || {})[arguments[0]] || [];', event);
  }

  async screenshot(name) {
    return screenshot(this.driver, name);
  }

  pid() {
    const f = `${this.exitFile}.pid`;
    return fs.existsSync(f) ? fs.readFileSync(f, 'utf8').trim() : null;
  }

  // The X window ids of this program's visible windows.
  windowIds() {
    const pid = this.pid();
    if (!pid) return [];
    try {
      return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', pid, '--name', '.'], { encoding: 'utf8' })
        .split('\n')
        .filter(Boolean);
    } catch {
      return [];
    }
  }

  exitCode() {
    return fs.existsSync(this.exitFile) ? Number(fs.readFileSync(this.exitFile, 'utf8').trim()) : null;
  }

  async waitForExit() {
    return poll(() => this.exitCode() !== null && { code: this.exitCode() }, {
      tries: 150,
      what: 'the program to end',
    });
  }

  // Ends the session (the program closes its main view) and the driver.
  async stop() {
    if (this.driver) {
      try {
        await this.driver.quit();
      } catch {
        // the program may already be gone
      }
      this.driver = null;
    }
    try {
      await poll(() => this.exitCode() !== null, { tries: 100, what: 'the program to end' });
    } catch {
      // The program outlived its session (seen after a drop from another X
      // client). Left running it would keep its server connections, and
      // through them the test server's output pipe and this file's process,
      // alive: it is ended here, and said so.
      const pid = Number(this.pid());
      if (pid && processAlive(pid)) {
        console.error(`e2e: the program (pid ${pid}) did not end with its session; ending it`);
        try {
          process.kill(pid, 'SIGTERM');
          await poll(() => !processAlive(pid), { tries: 30, what: 'the program to end after SIGTERM' });
        } catch {
          try {
            process.kill(pid, 'SIGKILL');
          } catch {
            // gone meanwhile
          }
        }
      }
    }
    // Only the driver itself: the program's own helper processes (WebKit's
    // storage process among them) finish writing when the program ends.
    if (this.driverProc && this.driverProc.exitCode === null) {
      this.driverProc.kill('SIGTERM');
      await poll(() => this.driverProc.exitCode !== null || this.driverProc.signalCode !== null, {
        tries: 50,
        what: 'WebKitWebDriver to stop',
      }).catch(() => this.driverProc.kill('SIGKILL'));
    }
  }
}

// Runs the program directly (not under the driver), e.g. as a second start.
export function runDirect(profile, args, { timeoutMs = 15000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(BINARY, args, { env: profile.env(), stdio: 'ignore' });
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error('the second start did not end'));
    }, timeoutMs);
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal });
    });
  });
}

/**
 * The program's main window ready for a view suite: `driver` drives it,
 * `home` is its HOME, `env` its environment (for a second start).
 * Options: home (reuse the HOME of an earlier start), prepare(home) (lay out
 * files before the start), width/height of the window.
 */
export async function startApp(opts = {}) {
  const profile = opts.profile ?? profiles.get(opts.home) ?? new Profile('view');
  profiles.set(profile.home, profile);
  if (opts.prepare) opts.prepare(profile.home);
  const running = await RunningApp.start(profile);
  const app = {
    home: profile.home,
    env: profile.env(),
    profile,
    running,
    driver: running.driver,
    stop: () => running.stop(),
    // The application's own process id (started by the driver), or null.
    pid: () => descendantNamed(running.driverProc.pid, 'wendrel'),
    // The application's process and WebKit's processes below it.
    processTree: () => {
      const root = app.pid();
      return root ? [root, ...descendants(root)] : [];
    },
    // Whether a process is still there (a zombie counts as gone).
    running: (pid) => processAlive(pid),
  };
  try {
    await app.driver.wait(driverUntil.elementLocated(By.css('.topbar')), 20_000);
    if (opts.width && opts.height)
      await app.driver.manage().window().setRect({ width: opts.width, height: opts.height });
  } catch (e) {
    await app.stop();
    throw new Error(`the application did not show its window: ${e.message}`);
  }
  return app;
}

const profiles = new Map();

function childrenOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').split(' ').filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

/** Every process below `root`, a few levels deep. */
export function descendants(root) {
  const out = [];
  let level = [root];
  for (let depth = 0; depth < 6 && level.length; depth++) {
    level = level.flatMap(childrenOf);
    out.push(...level);
  }
  return out;
}

/** The first process below `root` whose name is `name`, or null. */
export function descendantNamed(root, name) {
  for (const pid of descendants(root)) {
    try {
      if (fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === name) return pid;
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

/** Whether a process is still there; a zombie counts as gone. */
export function processAlive(pid) {
  try {
    return !fs.readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z ');
  } catch {
    return false;
  }
}

/** Calls a back-end command through the page's bridge, as the page does: {ok, value} or {ok: false, error}. */
export function invokeRecord(driver, cmd, args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__WENDREL__.invoke(arguments[0], arguments[1] ?? undefined).then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, error: String(error) }));`,
    cmd,
    args ?? null,
  );
}

/** The same, giving the answer and throwing the error. */
export async function invoke(driver, cmd, args) {
  const r = await invokeRecord(driver, cmd, args);
  if (!r.ok) throw new Error(r.error);
  return r.value;
}

/**
 * A site for save_site: SFTP to the rig's sshd by its key at remotePath,
 * with the fields in extra put over these (another protocol, host, colour).
 */
export function keySite(sshd, remotePath, name, extra = {}) {
  return {
    name,
    protocol: 'sftp',
    host: '127.0.0.1',
    port: sshd.port,
    username: sshd.user,
    auth_mode: 'key',
    key_path: sshd.clientKey,
    path: remotePath,
    color: '',
    ...extra,
  };
}

/** Stores each site through the program's own save_site command, in order. */
export async function saveSites(driver, sites) {
  for (const site of sites) await invoke(driver, 'save_site', { site });
}

export async function screenshot(driver, name) {
  fs.mkdirSync(shotDir, { recursive: true });
  const file = path.join(shotDir, `${name}.png`);
  // A size change makes the view draw its current state before the capture.
  const r = await driver.manage().window().getRect();
  await driver
    .manage()
    .window()
    .setRect({ width: r.width + 1, height: r.height });
  await driver.manage().window().setRect({ width: r.width, height: r.height });
  // Two frames drawn after the resize: the capture is of the page as it is now.
  await driver
    .executeAsyncScript(
      'const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));',
    )
    .catch(() => {});
  await sleep(150);
  // Drawn without compositing (as under Xvfb, where OpenGL is rendered on
  // the CPU), WebKitWebDriver answers a screenshot after the page's next
  // paint, and a page with nothing moving (no caret, no progress) never
  // paints again: the capture waited for ever. A one-pixel mark whose
  // colour changes every frame but stays fully transparent keeps a paint
  // coming without showing in the picture.
  await driver.executeScript(`
    const mark = document.createElement('div');
    mark.id = 'e2e-paint-mark';
    mark.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
    document.documentElement.appendChild(mark);
    let odd = false;
    const tick = () => {
      if (!mark.isConnected) return;
      odd = !odd;
      mark.style.background = odd ? 'rgb(0 0 0 / 0)' : 'rgb(255 255 255 / 0)';
      requestAnimationFrame(tick);
    };
    tick();`);
  try {
    fs.writeFileSync(file, await driver.takeScreenshot(), 'base64');
  } finally {
    await driver.executeScript(`document.getElementById('e2e-paint-mark')?.remove()`).catch(() => {});
  }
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
  // opts.user logs in as another account (e.g. "nobody"), so that a file
  // owned by root is out of the session's reach.
  const user = opts.user ?? os.userInfo().username;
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
      // Lines of the caller's own (e.g. MaxStartups for many logins at once).
      ...(opts.config ?? []),
    ].join('\n') + '\n',
  );
  // sshd refuses to start without its privilege separation folder, which a
  // fresh machine has only once the system's own sshd has run.
  try {
    fs.mkdirSync('/run/sshd', { recursive: true, mode: 0o755 });
  } catch {
    // Not ours to make (not root): sshd says what it misses.
  }
  const proc = track(
    spawn('/usr/sbin/sshd', ['-D', '-e', '-f', conf], { stdio: ['ignore', 'ignore', 'pipe'], detached: true }),
  );
  let log = '';
  proc.stderr.on('data', (d) => (log = (log + d).slice(-4000)));
  try {
    await waitPort(port, 10_000);
  } catch (e) {
    await stopProc(proc);
    throw new Error(`sshd did not start: ${log}`);
  }
  const fp = execFileSync('ssh-keygen', ['-l', '-E', 'sha256', '-f', `${hostKey}.pub`])
    .toString()
    .split(' ')[1];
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

/**
 * A real vsftpd on 127.0.0.1 that lets anonymous logins (an empty user in
 * the program) into `root`, a folder of its own the suite fills; the same
 * server the C++ rig starts, without TLS and local accounts. Its protocol
 * log (`log()`) shows what the program sent.
 */
export async function startVsftpd() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'wendrel-vsftpd-'));
  // The anonymous session runs as the "ftp" account inside `root`: it must
  // be able to read it (mkdtemp makes 0700) but not write it (vsftpd
  // refuses a writable root).
  fs.chmodSync(dir, 0o755);
  const root = path.join(dir, 'anon');
  fs.mkdirSync(root, { mode: 0o755 });
  fs.mkdirSync(path.join(dir, 'empty'));
  const logFile = path.join(dir, 'server.log');
  const log = () => (fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8') : '');
  // A port found free may be taken before vsftpd binds it; then it exits
  // at once and the next port is tried.
  let failure = '';
  for (let attempt = 0; attempt < 3; attempt++) {
    const port = await freePort();
    const conf = path.join(dir, 'vsftpd.conf');
    fs.writeFileSync(
      conf,
      [
        'listen=YES',
        'listen_ipv6=NO',
        'listen_address=127.0.0.1',
        `listen_port=${port}`,
        'background=NO',
        'anonymous_enable=YES',
        'no_anon_password=YES',
        `anon_root=${root}`,
        'local_enable=NO',
        'write_enable=NO',
        'dirmessage_enable=NO',
        'connect_from_port_20=NO',
        'seccomp_sandbox=NO',
        'isolate=NO',
        'isolate_network=NO',
        `secure_chroot_dir=${path.join(dir, 'empty')}`,
        'xferlog_enable=YES',
        'xferlog_std_format=NO',
        'log_ftp_protocol=YES',
        `vsftpd_log_file=${logFile}`,
      ].join('\n') + '\n',
    );
    const proc = track(
      spawn('/usr/sbin/vsftpd', [conf], {
        stdio: ['ignore', 'ignore', 'pipe'],
        detached: true,
      }),
    );
    let err = '';
    proc.stderr.on('data', (d) => (err = (err + d).slice(-4000)));
    try {
      await waitFor(
        () => proc.exitCode !== null || proc.signalCode !== null || portOpen(port),
        10_000,
        `vsftpd on port ${port}`,
      );
    } catch {
      // neither listening nor gone: stopped below
    }
    if (proc.exitCode === null && proc.signalCode === null && (await portOpen(port))) {
      return {
        port,
        root,
        log,
        stop: async () => {
          await stopProc(proc);
          fs.rmSync(dir, { recursive: true, force: true });
        },
      };
    }
    await stopProc(proc);
    failure = err + log();
  }
  fs.rmSync(dir, { recursive: true, force: true });
  throw new Error(`vsftpd did not start: ${failure}`);
}

// The rig's S3 server program, built with the tests beside the program.
export const S3_RIG =
  process.env.WENDREL_E2E_S3_RIG ?? path.join(path.dirname(path.dirname(BINARY)), 'tests', 'wendrel-s3-rig');

/**
 * A real radosgw on 127.0.0.1, the same one-node memstore cluster the C++
 * rig runs, started by build/tests/wendrel-s3-rig: `buckets` and
 * `publicBuckets` (listable and readable without keys) are made, and
 * `objects` ({bucket, key, text}) put into them. Gives {endpoint, host,
 * port, access_key, secret_key, buckets, stop}. Its start takes a while, so a
 * suite starts it once; `stop` closes the program's input, which stops the
 * daemons and removes their folder, bounded in time.
 */
export async function startRadosgw(
  { buckets = [], publicBuckets = [], objects = [] } = {},
  { startMs = 240_000 } = {},
) {
  if (!fs.existsSync(S3_RIG)) throw new Error(`${S3_RIG} is missing; build the tests first (bash scripts/build build)`);
  const args = [
    ...buckets.flatMap((b) => ['--bucket', b]),
    ...publicBuckets.flatMap((b) => ['--public-bucket', b]),
    ...objects.flatMap((o) => ['--object', `${o.bucket}/${o.key}=${o.text}`]),
  ];
  const proc = track(spawn(S3_RIG, args, { stdio: ['pipe', 'pipe', 'pipe'], detached: true }));
  const gone = () => proc.exitCode !== null || proc.signalCode !== null;
  let out = '';
  let err = '';
  proc.stdout.on('data', (d) => (out += d));
  proc.stderr.on('data', (d) => (err = (err + d).slice(-4000)));
  const stop = async () => {
    if (gone()) return;
    const exited = new Promise((resolve) => proc.once('exit', resolve));
    // Whether it ended within ms; the timer goes with the answer, so none is
    // left to hold the suite's process open.
    const within = (ms) =>
      new Promise((resolve) => {
        const t = setTimeout(() => resolve(false), ms);
        exited.then(() => (clearTimeout(t), resolve(true)));
      });
    proc.stdin.end();
    if (await within(60_000)) return;
    try {
      process.kill(proc.pid, 'SIGTERM');
    } catch {
      // gone meanwhile
    }
    if (await within(30_000)) return;
    try {
      process.kill(-proc.pid, 'SIGKILL');
    } catch {
      // gone meanwhile
    }
    await within(5000);
  };
  // The one line the program prints once the server answers.
  const info = () => out.split('\n').find((l) => l.startsWith('{"endpoint"') && out.includes(`${l}\n`));
  try {
    await poll(() => info() || gone(), {
      tries: Math.ceil(startMs / 250),
      every: 250,
      what: 'radosgw to start',
    });
  } catch (e) {
    await stop();
    throw new Error(`${e.message}: ${err}`);
  }
  const line = info();
  if (!line) {
    await stop();
    throw new Error(`radosgw did not start (exit code ${proc.exitCode}): ${err}`);
  }
  return { ...JSON.parse(line), stop };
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
  return driver.executeScript(
    'const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null',
    css,
  );
}

/** Clicks or double-clicks an element through the page's own events. */
export function domClick(driver, el, type = 'click') {
  return driver.executeScript(
    'arguments[0].dispatchEvent(new MouseEvent(arguments[1], { bubbles: true, cancelable: true, view: window, detail: arguments[1] === "dblclick" ? 2 : 1 }))',
    el,
    type,
  );
}

/** Clicks the entry of the open context menu labelled so. */
export async function clickMenu(driver, label) {
  return domClick(
    driver,
    await driver.findElement(By.xpath(`//div[@class="ctx"]/button[normalize-space(.)="${label}"]`)),
  );
}

/** Clicks the button of the open dialog labelled so. */
export async function clickButton(driver, label) {
  return domClick(
    driver,
    await driver.findElement(By.xpath(`//div[contains(@class,"modal")]//button[normalize-space(.)="${label}"]`)),
  );
}

/** Opens the context menu of an element as a right click near its left edge would. */
export function rightClick(driver, el) {
  return driver.executeScript(
    `const r = arguments[0].getBoundingClientRect();
     arguments[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, view: window, button: 2, clientX: r.left + 30, clientY: r.top + 5 }));`,
    el,
  );
}

/** Sets a field's value as typing (or, for a select, choosing) would. */
export function setField(driver, css, value) {
  return driver.executeScript(
    `const el = document.querySelector(arguments[0]); el.value = arguments[1];
     el.dispatchEvent(new Event(el.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));`,
    css,
    value,
  );
}

// "Copy URL" from a remote row's menu: the status line it leaves and what the
// clipboard itself holds, pasted with the keyboard into the local pane's
// filter (then cleared again).
export async function copyUrlOf(driver, name) {
  const R = '.pane[data-kind="remote"]';
  const L = '.pane[data-kind="local"]';
  await rightClick(driver, await driver.findElement(By.css(`${R} tr[data-name="${name}"]`)));
  // A real click: the clipboard takes text only during a user's own action.
  await driver.findElement(By.xpath('//div[@class="ctx"]/button[normalize-space(.)="Copy URL"]')).click();
  await waitFor(async () => (await statusText(driver)).startsWith('Cop'), 5000, 'the copy status');
  const status = await statusText(driver);
  const filter = await driver.findElement(By.css(`${L} input.filter`));
  await filter.click();
  await driver.actions().keyDown(Key.CONTROL).sendKeys('v').keyUp(Key.CONTROL).perform();
  await waitFor(async () => (await filter.getAttribute('value')) !== '', 5000, 'the pasted text');
  const pasted = await filter.getAttribute('value');
  await setField(driver, `${L} input.filter`, '');
  await driver.executeScript('document.activeElement.blur()');
  return { status, pasted };
}

/**
 * Runs look(w, h, scheme) with the window at 1280x820 and 980x600, each in
 * the light and the dark scheme, then puts the window back to 1280x820 and
 * the page's own scheme.
 */
export async function inEveryLook(driver, look) {
  for (const [w, h] of [
    [1280, 820],
    [980, 600],
  ]) {
    for (const scheme of ['light', 'dark']) {
      await driver.manage().window().setRect({ width: w, height: h });
      await driver.executeScript('document.documentElement.style.colorScheme = arguments[0]', scheme);
      await look(w, h, scheme);
    }
  }
  await driver.manage().window().setRect({ width: 1280, height: 820 });
  await driver.executeScript('document.documentElement.style.colorScheme = ""');
}

/**
 * An 8-bit RGB PNG file of width x height whose pixel at (x, y) has the
 * colour [r, g, b] that colour(x, y) gives.
 */
export function rgbPng(width, height, colour) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(zlib.crc32(body) >>> 0);
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const o = y * (width * 3 + 1);
    for (let x = 0; x < width; x++) {
      const [r, g, b] = colour(x, y);
      raw[o + 1 + x * 3] = r;
      raw[o + 2 + x * 3] = g;
      raw[o + 3 + x * 3] = b;
    }
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** The test account that logs in with a password (created once, its password reset each run). */
export const TEST_USER = { name: 'wendreltest', password: 'wendrel-Test-pw1' };

export function ensureTestUser() {
  // The C++ rig creates the same account under the same lock.
  execFileSync('sh', [
    '-c',
    `exec 9>/tmp/wendrel-test-user.lock; flock 9; id ${TEST_USER.name} >/dev/null 2>&1 || useradd --create-home --shell /bin/bash ${TEST_USER.name}; echo '${TEST_USER.name}:${TEST_USER.password}' | chpasswd`,
  ]);
  return TEST_USER;
}

function secretsOwned(env) {
  try {
    const out = execFileSync(
      'dbus-send',
      [
        '--session',
        '--print-reply',
        '--dest=org.freedesktop.DBus',
        '/org/freedesktop/DBus',
        'org.freedesktop.DBus.NameHasOwner',
        'string:org.freedesktop.secrets',
      ],
      { env, encoding: 'utf8' },
    );
    return out.includes('boolean true');
  } catch {
    return false;
  }
}

/**
 * A GNOME keyring for one profile on the session bus the suites run in,
 * unlocked with a password given on its standard input. Only one runs at a
 * time (the suites run one after another); `stop` ends it.
 */
export async function startKeyring(profile) {
  const env = profile.env();
  const proc = track(
    spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
      env,
      stdio: ['pipe', 'ignore', 'ignore'],
      detached: true,
    }),
  );
  proc.stdin.end('wendrel-test-unlock');
  await poll(() => proc.exitCode === null && secretsOwned(env), { tries: 150, what: 'the keyring on the session bus' });
  return {
    lookup: (account) => {
      try {
        return execFileSync('secret-tool', ['lookup', 'account', account], { env, encoding: 'utf8' });
      } catch {
        return null;
      }
    },
    stop: async () => {
      await stopProc(proc);
      await poll(() => !secretsOwned(env), { tries: 50, what: 'the keyring to leave the bus' }).catch(() => {});
    },
  };
}

/**
 * A notification server on the session bus the suites run in: the stand-in
 * of tests/e2e/helpers/dbus_hang.c in its answering mode, which owns
 * org.freedesktop.Notifications (and FileManager1), answers every call and
 * records each Notify. `notes()` gives them as {title, body}; `stop` ends it.
 */
export async function startNotificationServer() {
  let binary = process.env.WENDREL_E2E_DBUS_HANG;
  if (!binary) {
    binary = path.join(WORK, `dbus-hang-${process.pid}`);
    const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'gio-2.0'], { encoding: 'utf8' })
      .trim()
      .split(/\s+/);
    execFileSync('cc', ['-O1', '-o', binary, path.join(here, '..', 'helpers', 'dbus_hang.c'), ...flags]);
  }
  const proc = track(spawn(binary, ['--answer'], { stdio: ['ignore', 'pipe', 'inherit'], detached: true }));
  let out = '';
  proc.stdout.on('data', (d) => (out += d));
  await poll(() => out.includes('ready') || proc.exitCode !== null, { tries: 100, what: 'the notification server' });
  if (proc.exitCode !== null) throw new Error('the notification server did not start (a session bus is needed)');
  return {
    notes: () =>
      out
        .split('\n')
        .filter((l) => l.startsWith('notify\t'))
        .map((l) => {
          const [, title, body] = l.split('\t');
          return { title, body };
        }),
    stop: () => stopProc(proc),
  };
}
