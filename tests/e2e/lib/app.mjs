// Starts the real wendrel program through WebKitWebDriver with a profile of
// its own (HOME, XDG folders, runtime folder), drives it with selenium and
// stops what it started.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder } from 'selenium-webdriver';

const here = path.dirname(fileURLToPath(import.meta.url));
export const WRAPPER = path.join(here, '..', 'helpers', 'app-wrapper');
export const BINARY = process.env.WENDREL_E2E_BINARY;
const WORK = process.env.WENDREL_E2E_WORK ?? fs.mkdtempSync('/tmp/wendrel-e2e-');
const ARTIFACTS = process.env.WENDREL_E2E_ARTIFACTS ?? path.join(WORK, 'artifacts');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `check` until it answers a truthy value; bounded in count and time.
export async function until(check, { tries = 100, every = 100, what = 'condition' } = {}) {
  for (let i = 0; i < tries; i++) {
    const v = await check();
    if (v) return v;
    await sleep(every);
  }
  throw new Error(`timed out waiting for ${what}`);
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function portOpen(port) {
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
    this.root = path.join(WORK, `${name}-${++profileCount}`);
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
    app.driverProc = spawn('WebKitWebDriver', [`--port=${app.port}`], {
      env: { ...profile.env(), WENDREL_E2E_EXIT_FILE: app.exitFile },
      stdio: ['ignore', out, out],
    });
    fs.closeSync(out);
    await until(() => portOpen(app.port), { what: 'WebKitWebDriver' });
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
    await until(
      () => app.driver.executeScript('return document.readyState === "complete" && !!window.__WENDREL__'),
      { what: 'the page' },
    );
    return app;
  }

  // Calls a command through the page's own bridge: {ok, value} or {ok: false, error}.
  async invoke(cmd, args) {
    return this.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__WENDREL__.invoke(arguments[0], arguments[1]).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, error: String(error) }));`,
      cmd,
      args,
    );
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
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    const png = await this.driver.takeScreenshot();
    const file = path.join(ARTIFACTS, `${name}.png`);
    fs.writeFileSync(file, Buffer.from(png, 'base64'));
    return file;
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
    return until(() => this.exitCode() !== null && { code: this.exitCode() }, { tries: 150, what: 'the program to end' });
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
      await until(() => this.exitCode() !== null, { tries: 100, what: 'the program to end' });
    } catch {
      // left to the driver's own clean-up below
    }
    if (this.driverProc && this.driverProc.exitCode === null) {
      this.driverProc.kill('SIGTERM');
      await until(() => this.driverProc.exitCode !== null || this.driverProc.signalCode !== null, {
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
