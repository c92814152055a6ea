// Desktop test harness: a private Xvfb display, the real program (the testable
// build) with a temporary HOME and XDG folders, JavaScript evaluated inside its
// windows over the test-control socket, and clean-up of every process started,
// also when a test fails or the runner is interrupted.
//
//   const display = await startDisplay();
//   const program = await startProgram({ display });
//   await program.waitForPages(['main', 'settings']);
//   const title = await program.evaluate('main', 'return document.title');
//   await program.stop(); await display.stop();
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, existsSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { connect, createServer } from 'node:net';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const execFileAsync = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));

// The program under test: $TIDEMOTE_TESTABLE (set by CTest), else the usual build folders.
export function testableBinary() {
  if (process.env.TIDEMOTE_TESTABLE) return process.env.TIDEMOTE_TESTABLE;
  for (const folder of ['build', 'build-shell']) {
    const candidate = resolve(here, '../..', folder, 'tidemote-testable');
    if (existsSync(candidate)) return candidate;
  }
  throw new Error('tidemote-testable not found; set TIDEMOTE_TESTABLE');
}

// ---- process bookkeeping -------------------------------------------------------

const started = new Set(); // pids of process-group leaders we started

function childrenOf(pid) {
  const children = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === pid) children.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return children;
}

// Every process below `pid` (web and network processes, the sandbox's helpers).
export function descendants(pid) {
  const all = [];
  const queue = [pid];
  while (queue.length) {
    const next = queue.shift();
    for (const child of childrenOf(next)) {
      all.push(child);
      queue.push(child);
    }
  }
  return all;
}

function signal(pid, name) {
  try {
    process.kill(pid, name);
  } catch {
    // already gone
  }
}

function killTree(pid, name) {
  const tree = descendants(pid);
  signal(-pid, name); // the process group
  signal(pid, name);
  for (const child of tree) signal(child, name);
}

// Whether the process runs (a zombie waiting to be reaped counts as ended).
export function alive(pid) {
  try {
    process.kill(pid, 0);
    return !existsSync(`/proc/${pid}/stat`) ? false : !readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z ');
  } catch {
    return false;
  }
}

process.on('exit', () => {
  for (const pid of started) killTree(pid, 'SIGKILL');
});
for (const name of ['SIGINT', 'SIGTERM']) {
  process.on(name, () => {
    for (const pid of started) killTree(pid, 'SIGKILL');
    process.exit(130);
  });
}

async function stopProcess(child, graceMs = 3000) {
  if (!child || child.pid === undefined) return;
  const pid = child.pid;
  const tree = descendants(pid);
  if (child.exitCode === null && child.signalCode === null) {
    const exited = new Promise((done) => child.once('exit', done));
    killTree(pid, 'SIGTERM');
    const timer = new Promise((done) => setTimeout(done, graceMs, 'timeout'));
    if ((await Promise.race([exited, timer])) === 'timeout') killTree(pid, 'SIGKILL');
    await Promise.race([exited, new Promise((done) => setTimeout(done, 2000))]);
  }
  // Stragglers that outlived their parent.
  for (const leftover of tree) if (alive(leftover)) signal(leftover, 'SIGKILL');
  started.delete(pid);
}

// Processes of `binary` that run with these folders as HOME (the same "user").
export function programProcesses(folders, binary = testableBinary()) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== binary) continue;
      const environ = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (environ.includes(`HOME=${folders.home}`)) found.push(Number(entry));
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

// ---- waiting ------------------------------------------------------------------

export async function waitFor(check, { timeout = 20000, interval = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}: ${last instanceof Error ? last.message : JSON.stringify(last)}`);
    await new Promise((done) => setTimeout(done, interval));
  }
}

export function waitForFile(path, options = {}) {
  return waitFor(() => existsSync(path), { what: path, ...options });
}

// ---- display ------------------------------------------------------------------

// A private Xvfb; the server picks a free display number itself (-displayfd). Servers
// started at the same moment by tests running side by side can contend for one number,
// and the loser may never report one: such a start is stopped and made again.
export async function startDisplay({ width = 1920, height = 1080 } = {}) {
  const failures = [];
  for (let attempt = 1; attempt <= 3; attempt++) {
    try {
      return await startDisplayOnce(width, height);
    } catch (error) {
      failures.push(`attempt ${attempt}: ${error.message}`);
    }
  }
  throw new Error(`Xvfb did not start: ${failures.join('; ')}`);
}

async function startDisplayOnce(width, height) {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    detached: true,
  });
  started.add(child.pid);
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const number = await new Promise((done, fail) => {
    let text = '';
    const timer = setTimeout(() => fail(new Error(`no display number within 15 s: ${stderr}`)), 15000);
    child.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        done(text.trim());
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`Xvfb exited (${code}): ${stderr}`));
    });
  }).catch(async (error) => {
    // A server left running holds the test runner open until its own time limit.
    await stopProcess(child);
    throw error;
  });
  const display = `:${number}`;
  return {
    display,
    pid: child.pid,
    async stop() {
      await stopProcess(child);
    },
  };
}

// A compositing manager on the display (xcompmgr, plain compositing, no shadows of its
// own): transparent windows show the desktop through, as on a user's desktop.
export function startCompositor(display) {
  const child = spawn('xcompmgr', ['-n'], {
    env: { ...process.env, DISPLAY: display.display ?? display },
    stdio: 'ignore',
    detached: true,
  });
  started.add(child.pid);
  return {
    pid: child.pid,
    async stop() {
      await stopProcess(child);
    },
  };
}

// A desktop settings daemon (xsettingsd) on the display serving Xft/DPI, which
// counts 1024ths of a dot per inch; setDpi changes it while the program runs.
const xsettingsText = (dpi) => `Xft/DPI ${dpi * 1024}\n`;

export async function startSettingsDaemon(display, dpi) {
  const folder = mkdtempSync(join(tmpdir(), 'tidemote-xsettings-'));
  const config = join(folder, 'xsettingsd.conf');
  writeFileSync(config, xsettingsText(dpi));
  const child = spawn('xsettingsd', ['-c', config], {
    env: { ...process.env, DISPLAY: display.display ?? display },
    stdio: ['ignore', 'ignore', 'pipe'],
    detached: true,
  });
  started.add(child.pid);
  let log = '';
  child.stderr.on('data', (chunk) => (log += chunk));
  const stop = async () => {
    await stopProcess(child);
    rmSync(folder, { recursive: true, force: true });
  };
  try {
    // It owns the settings selection before it reports the settings it loaded.
    await waitFor(() => /Loaded \d+ setting/.test(log), { what: `xsettingsd to start (it said: ${log})`, timeout: 15000 });
  } catch (error) {
    await stop();
    throw error;
  }
  return {
    // Rewrites the file and has the daemon load it again, as a desktop's settings
    // daemon does when the user picks another text scale.
    setDpi(value) {
      writeFileSync(config, xsettingsText(value));
      process.kill(child.pid, 'SIGHUP');
    },
    stop,
  };
}

// The smallest size a window tells the X server (its WM_NORMAL_HINTS as xprop prints
// them), or null.
export const minimumOf = (hints) => {
  const found = /minimum size: (\d+) by (\d+)/.exec(hints);
  return found ? [Number(found[1]), Number(found[2])] : null;
};

// Runs an X client tool against the display and returns its standard output.
export async function x11(display, command, args) {
  const { stdout } = await execFileAsync(command, args, { env: { ...process.env, DISPLAY: display }, maxBuffer: 64 << 20 });
  return stdout;
}

// Moves the pointer to (x, y). xdotool's --sync waits for the pointer to move, so it
// is not asked to when the pointer is already there.
export async function pointTo(display, x, y) {
  const here = /x:(-?\d+) y:(-?\d+)/.exec(await x11(display, 'xdotool', ['getmouselocation']));
  if (here && Number(here[1]) === Math.round(x) && Number(here[2]) === Math.round(y)) return;
  await x11(display, 'xdotool', ['mousemove', '--sync', String(Math.round(x)), String(Math.round(y))]);
}

// Geometry and state of a window by its X id (xwininfo).
export async function windowInfo(display, xid) {
  const text = await x11(display, 'xwininfo', ['-id', String(xid)]);
  const number = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(text)?.[1]);
  return {
    x: number('Absolute upper-left X'),
    y: number('Absolute upper-left Y'),
    width: number('Width'),
    height: number('Height'),
    depth: number('Depth'),
    mapState: /Map State:\s+(\w+)/.exec(text)?.[1],
  };
}

// One property of a window as xprop prints it ("" when unset).
export async function windowProperty(display, xid, name) {
  const text = await x11(display, 'xprop', ['-id', String(xid), name]);
  return text.includes('not found') || text.includes('no such atom') ? '' : text.trim();
}

// The window's own pixels (not the root's, which shows black behind transparent
// windows without a compositor) as statistics: { width, height, max, mean }.
export async function windowPixels(display, xid, file) {
  await x11(display, 'import', ['-window', String(xid), file]);
  const { stdout } = await execFileAsync('convert', [file, '-format', '%w %h %[fx:maxima] %[fx:mean]', 'info:']);
  const [width, height, max, mean] = stdout.trim().split(/\s+/).map(Number);
  return { width, height, max, mean };
}

// ---- the program ----------------------------------------------------------------

function makeFolders() {
  const root = mkdtempSync(join(tmpdir(), 'tidemote-desktop-'));
  const folders = {
    root,
    home: join(root, 'home'),
    config: join(root, 'config'),
    data: join(root, 'data'),
    runtime: join(root, 'runtime'),
    temporary: join(root, 'tmp'),
  };
  for (const folder of Object.values(folders)) mkdirSync(folder, { recursive: true, mode: 0o700 });
  return folders;
}

// One request on a connection of its own. A connection that closes before the answer
// fails the request at once rather than at the time limit.
function request(socketPath, message, timeout = 60000) {
  const named = JSON.stringify(message).slice(0, 200);
  return new Promise((done, fail) => {
    const socket = connect(socketPath);
    let text = '';
    let settled = false;
    const settle = (outcome, value) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      outcome(value);
    };
    const timer = setTimeout(() => {
      socket.destroy();
      settle(fail, new Error(`no answer from the test control for ${named} within ${timeout} ms`));
    }, timeout);
    socket.on('connect', () => socket.write(JSON.stringify(message) + '\n'));
    socket.on('data', (chunk) => {
      text += chunk;
      const newline = text.indexOf('\n');
      if (newline >= 0) {
        socket.end();
        settle(done, JSON.parse(text.slice(0, newline)));
      }
    });
    const closed = () => {
      socket.destroy();
      settle(fail, new Error(`the test control closed the connection without answering ${named}` +
        (text ? `; it sent: ${text.slice(0, 200)}` : '')));
    };
    socket.on('end', closed);
    socket.on('close', closed);
    socket.on('error', (error) => settle(fail, new Error(`test control request ${named}: ${error.message}`)));
  });
}

// Environment of a run: the display, the private folders, the control socket.
function programEnvironment(display, folders, socketPath, extra) {
  const env = { ...process.env };
  for (const name of Object.keys(env)) if (name.startsWith('XDG_') || name === 'TIDEMOTE_RELAY_URL') delete env[name];
  return {
    ...env,
    DISPLAY: display,
    HOME: folders.home,
    XDG_CONFIG_HOME: folders.config,
    XDG_DATA_HOME: folders.data,
    XDG_RUNTIME_DIR: folders.runtime,
    TMPDIR: folders.temporary,
    NO_AT_BRIDGE: '1',
    TIDEMOTE_RELAY_URL: 'http://127.0.0.1:9',
    TIDEMOTE_TEST_CONTROL_SOCKET: socketPath,
    ...extra,
  };
}

// The application identifier: the program's folders are named after it.
// The local test relay on a free loopback port, answering before this returns.
// `args` go to the relay as they are (e.g. '--confirm-by-control').
export async function startTestRelay({ build = process.env.TIDEMOTE_BUILD_DIR ?? resolve(here, '../../build'), args = [] } = {}) {
  const port = await new Promise((done, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port: free } = server.address();
      server.close(() => done(free));
    });
  });
  const url = `http://127.0.0.1:${port}`;
  const child = spawn(join(build, 'tools', 'test-relay', 'tidemote-test-relay'), ['--port', String(port), ...args], {
    stdio: 'ignore',
  });
  const stop = () => child.kill('SIGTERM');
  try {
    await waitFor(async () => (await fetch(`${url}/control/requests`).catch(() => null))?.ok, { what: 'the test relay' });
  } catch (error) {
    stop();
    throw error;
  }
  // Posts to one of the relay's control routes; anything but 200 fails the test.
  const control = async (path, body) => {
    const response = await fetch(`${url}${path}`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body),
    });
    if (response.status !== 200) throw new Error(`${path}: HTTP ${response.status}: ${await response.text()}`);
  };
  return { url, stop, control };
}

export const appIdentifier = 'com.norvale.tidemote';

// Where the program keeps settings.json for these folders.
export function settingsPath(folders) {
  return join(folders.config, appIdentifier, 'settings.json');
}

// Starts the program. `env` adds variables; TIDEMOTE_RELAY_URL defaults to a closed
// loopback port so that no test reaches outside the machine (pass the test relay's
// URL to talk to it). `settings` is written as settings.json before the start when
// there is none yet (default: the first-run questions answered and no autostart,
// so the settings window stays hidden; null writes nothing: a true first run).
// `folders` reuses another run's folders (the same user, for a second launch);
// `prepare(folders)` writes files before the program starts.
export async function startProgram({
  display,
  binary = testableBinary(),
  env = {},
  folders,
  args = [],
  settings = { first_run_done: true, autostart: false },
  prepare,
} = {}) {
  const ownFolders = !folders;
  folders = folders ?? makeFolders();
  if (settings && !existsSync(settingsPath(folders))) {
    mkdirSync(dirname(settingsPath(folders)), { recursive: true, mode: 0o700 });
    writeFileSync(settingsPath(folders), JSON.stringify(settings, null, 2));
  }
  // Lets a test lay down files (an older config.json, say) before the start.
  if (prepare) prepare(folders);
  const socketPath = join(folders.root, `control-${Date.now()}-${Math.random().toString(16).slice(2)}.sock`);
  const environment = programEnvironment(display.display ?? display, folders, socketPath, env);
  const child = spawn(binary, args, { env: environment, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  started.add(child.pid);
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  const exited = new Promise((done) => child.once('exit', (code, signalName) => done({ code, signal: signalName })));

  const program = {
    pid: child.pid,
    folders,
    environment,
    exited,
    output: () => output,
    running: () => child.exitCode === null && child.signalCode === null,
    async control(message) {
      const answer = await request(socketPath, message);
      if (!answer.ok) throw new Error(answer.error);
      return answer.value;
    },
    // `script` is the body of an async function; its awaited result comes back.
    evaluate(window, script) {
      return program.control({ op: 'eval', window, script });
    },
    windows() {
      return program.control({ op: 'windows' });
    },
    async window(label) {
      return (await program.windows()).find((window) => window.label === label);
    },
    async waitForPages(labels, options = {}) {
      let windows = null;
      try {
        return await waitFor(
          async () => {
            windows = await program.windows();
            // A window hidden at start loads its page when first shown; here it loads
            // while it stays hidden, as the test asks for its page.
            for (const window of windows) {
              if (labels.includes(window.label) && !window.page_requested) {
                await program.control({ op: 'load_page', window: window.label });
              }
            }
            return labels.every((label) => windows.some((w) => w.label === label && w.load_finished_ms !== null)) && windows;
          },
          { what: `pages of ${labels.join(', ')}`, ...options }
        );
      } catch (error) {
        const shown = (windows ?? [])
          .map((w) => `${w.label} loaded at ${w.load_finished_ms} (requested ${w.page_requested}, uri "${w.uri}", ` +
            `loading ${w.loading} at ${w.load_progress}, visible ${w.visible}, mapped ${w.mapped})`)
          .join(', ');
        throw new Error(`${error.message}; windows: ${shown || 'none'}; the program said: ${output.slice(-2000)}`);
      }
    },
    async stop() {
      await stopProcess(child);
      if (ownFolders) rmSync(folders.root, { recursive: true, force: true });
    },
  };

  await Promise.race([
    waitForFile(socketPath, { what: 'the test-control socket', timeout: 30000 }),
    exited.then(({ code }) => {
      throw new Error(`the program exited early (${code}): ${output}`);
    }),
  ]);
  return program;
}

// A private display with the program on it and the given pages loaded; stop() ends
// both. The other options are startProgram's.
export async function startPet({ pages = ['main', 'settings'], ...options } = {}) {
  const display = await startDisplay();
  let program;
  try {
    program = await startProgram({ display, ...options });
    await program.waitForPages(pages, { timeout: 60000 });
  } catch (error) {
    await program?.stop();
    await display.stop();
    throw error;
  }
  return {
    display,
    program,
    async stop() {
      await program.stop();
      await display.stop();
    },
  };
}

// A `prepare` for startProgram: logged in already, through an older config.json
// with the session token in clear text, which the program reads and stores protected.
// The pet window placed over the settings window (no window manager: stacking is
// ours to set), which records where the clicks that pass through land, in
// window.__clicks. Both windows' geometry, and the pet window.
export async function petOverSettings(display, program) {
  await program.control({ op: 'show', window: 'settings' });
  const settings = await waitFor(async () => {
    const window = await program.window('settings');
    return window.mapped && window.xid && window;
  }, { what: 'settings shown' });
  const below = await windowInfo(display.display, settings.xid);
  await program.control({ op: 'window_call', window: 'main', call: 'set_outer_position', x: below.x + 40, y: below.y + 60 });
  const main = await program.window('main');
  await x11(display.display, 'xdotool', ['windowraise', String(main.xid)]);
  const pet = await waitFor(async () => {
    const info = await windowInfo(display.display, main.xid);
    return info.x === below.x + 40 && info.y === below.y + 60 && info;
  }, { what: 'the pet over the settings window' });
  await program.evaluate('settings', `
    window.__clicks = [];
    document.addEventListener('click', (event) => window.__clicks.push([event.clientX, event.clientY]));
    return true;`);
  return { pet, below, main };
}

export function storedLogin({ relayUrl, token, email }) {
  return (folders) => {
    const folder = join(folders.data, appIdentifier, 'tidemote');
    mkdirSync(folder, { recursive: true, mode: 0o700 });
    writeFileSync(join(folder, 'config.json'), JSON.stringify({
      relay_url: relayUrl,
      device_id: '6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b',
      session_token: token,
      account_email: email,
    }, null, 2));
  };
}

// The chat panel of the pet page: a message sent as the send button sends it, and
// the reply that follows it (the last whale message once the input takes text again).
export function sendThroughPanel(program, text) {
  return program.evaluate('main', `
    const input = document.getElementById('chat-input');
    input.value = ${JSON.stringify(text)};
    input.dispatchEvent(new Event('input', { bubbles: true }));
    document.getElementById('send-btn').click();
    return true`);
}

export async function waitForReply(program, text, { timeout = 30000 } = {}) {
  const panel = () => program.evaluate('main', `
    const users = [...document.querySelectorAll('#messages .msg-user .msg-text')].map((el) => el.textContent);
    const whales = [...document.querySelectorAll('#messages .msg-whale:not(.typing) .msg-text')].map((el) => el.textContent);
    return { users, lastWhale: whales[whales.length - 1] ?? null, inputDisabled: document.getElementById('chat-input').disabled };`);
  try {
    return await waitFor(async () => {
      const state = await panel();
      return state.users.includes(text) && !state.inputDisabled && state.lastWhale;
    }, { what: 'the streamed reply', timeout });
  } catch (error) {
    throw new Error(`${error.message}; the panel: ${JSON.stringify(await panel())}`);
  }
}

// Runs the program to its end with another program's folders (a second launch)
// and returns { code, output }.
export async function runToExit({ display, folders, binary = testableBinary(), env = {}, timeout = 30000 }) {
  const environment = programEnvironment(display.display ?? display, folders, join(folders.root, 'second.sock'), env);
  const child = spawn(binary, [], { env: environment, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  started.add(child.pid);
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  const timer = setTimeout(() => killTree(child.pid, 'SIGKILL'), timeout);
  const { code, signalName } = await new Promise((done) =>
    child.once('exit', (exitCode, signalName) => done({ code: exitCode, signalName }))
  );
  clearTimeout(timer);
  await stopProcess(child);
  return { code, signal: signalName, output };
}
