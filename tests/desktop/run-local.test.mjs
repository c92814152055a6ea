// `make run` as a user meets it: it installs and builds only what it starts, the local
// run keeps its whole profile (settings, autostart entry, login data, the relay's
// accounts) in the build folder, leaving the user's own profile of the pet alone, a
// second run is refused while one runs, and a run the user ends ends cleanly.
import { test, after, before, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import {
  chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, realpathSync,
  rmSync, symlinkSync, writeFileSync,
} from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { appIdentifier, descendants, startDisplay, waitFor } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const repository = resolve(here, '../..');
const build = process.env.TIDEMOTE_BUILD_DIR ?? join(repository, 'build');
const root = mkdtempSync(join(tmpdir(), 'tidemote-run-local-'));
after(() => rmSync(root, { recursive: true, force: true }));

test('make run builds the program and the local relay, nothing else', async () => {
  // -n prints what would run without running it.
  const { stdout } = await promisify(execFile)('make', ['-n', 'run', `BUILD=${join(root, 'planned')}`, 'JOBS=1'],
    { cwd: repository });
  const builds = stdout.split('\n').filter((line) => /cmake --build/.test(line));
  assert.equal(builds.length, 1, stdout);
  const targets = /--target\s+(.*)$/.exec(builds[0])?.[1].trim().split(/\s+/);
  assert.deepEqual(targets, ['tidemote', 'tidemote-test-relay'], builds[0]);
  assert.match(stdout, /tools\/run-local\.sh/);
  assert.match(stdout, /tools\/install-deps\.sh run$/m, 'the run installs for the run only');
});

// The installer in a copy of the repository's layout whose page tests have no
// node_modules yet, with npm and apt-get standing in so that nothing is installed:
// what each mode would install is what they were asked.
test('make run installs no npm packages; the tests still get theirs', async () => {
  const copy = join(root, 'installer');
  mkdirSync(join(copy, 'tools'), { recursive: true });
  mkdirSync(join(copy, 'tests', 'pages'), { recursive: true });
  copyFileSync(join(repository, 'tools', 'install-deps.sh'), join(copy, 'tools', 'install-deps.sh'));
  copyFileSync(join(repository, 'tests', 'pages', 'package-lock.json'), join(copy, 'tests', 'pages', 'package-lock.json'));
  const stand_ins = join(root, 'stand-ins');
  const asked = join(root, 'asked');
  mkdirSync(stand_ins);
  for (const name of ['npm', 'apt-get', 'sudo']) {
    writeFileSync(join(stand_ins, name), `#!/bin/sh\necho "${name} $*" >> '${asked}'\n`);
    chmodSync(join(stand_ins, name), 0o755);
  }
  const env = { ...process.env, PATH: `${stand_ins}:${dirname(process.execPath)}:${process.env.PATH}` };
  const install = async (args) => {
    rmSync(asked, { force: true });
    await promisify(execFile)('bash', [join(copy, 'tools', 'install-deps.sh'), ...args], { cwd: copy, env });
    return existsSync(asked) ? readFileSync(asked, 'utf8') : '';
  };
  assert.doesNotMatch(await install(['run']), /^npm /m, 'make run installs the page tests\' npm packages');
  assert.match(await install([]), /^npm ci\b/m, 'make test installs them');
});

// A loopback port nobody listens on now: the runs below use it instead of the usual
// one, so that they never meet a `make run` of the developer's.
function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return !readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z ');
  } catch {
    return false;
  }
}

test('a test relay started on a port another one listens on says so and exits', { timeout: 60000 }, async () => {
  const relay = join(build, 'tools', 'test-relay', 'tidemote-test-relay');
  const port = await freePort();
  const started = [];
  const start = () => {
    const child = spawn(relay, ['--port', String(port)], { stdio: ['ignore', 'ignore', 'pipe'] });
    const run = { child, output: '' };
    child.stderr.on('data', (chunk) => (run.output += chunk));
    run.exit = new Promise((done) => child.once('exit', (code, signal) => done(signal ?? code)));
    started.push(run);
    return run;
  };
  try {
    const first = start();
    await waitFor(() => first.output.includes('listening on'), { what: `the first relay on port ${port}` });
    const second = start();
    let timer;
    const code = await Promise.race([second.exit, new Promise((done) => (timer = setTimeout(done, 20000, 'running')))]);
    clearTimeout(timer);
    assert.notEqual(code, 'running', `the second relay still runs; it said: ${second.output}`);
    assert.notEqual(code, 0);
    assert.match(second.output, new RegExp(`port ${port} on 127\\.0\\.0\\.1 is taken`), second.output);
    assert.doesNotMatch(second.output, /listening on/, second.output);
  } finally {
    for (const { child, exit } of started) {
      child.kill('SIGTERM');
      await exit;
    }
  }
});

describe('the local run', () => {
  // A build folder of its own, holding the built program and relay, so that the
  // profile lands in this test's folder.
  const local = join(root, 'build');
  const user = { home: join(root, 'home'), config: join(root, 'user-config'), data: join(root, 'user-data') };
  const profile = join(local, 'run-profile');
  let display;
  let env;
  let port;
  const runs = [];

  // tools/run-local.sh as `make run` starts it; `exit` settles with its exit code.
  function startRun() {
    const child = spawn('bash', [join(repository, 'tools', 'run-local.sh'), local],
      { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
    const run = { child, output: '' };
    child.stdout.on('data', (chunk) => (run.output += chunk));
    child.stderr.on('data', (chunk) => (run.output += chunk));
    run.exit = new Promise((done) => child.once('exit', (code, signal) => done(signal ?? code)));
    runs.push(run);
    return run;
  }

  async function ended(run, what, timeout = 30000) {
    let timer;
    const late = new Promise((done) => (timer = setTimeout(done, timeout, 'still running')));
    const result = await Promise.race([run.exit, late]);
    clearTimeout(timer);
    if (result === 'still running') {
      throw new Error(`${what}: the run still goes on after ${timeout} ms; it said: ${run.output.slice(-2000)}`);
    }
    return result;
  }

  async function relayAnswers() {
    const response = await fetch(`http://127.0.0.1:${port}/control/requests`).catch(() => null);
    return response?.ok === true;
  }

  // The run's program: its own child that runs the built program.
  function programOf(run) {
    const binary = realpathSync(join(build, 'tidemote'));
    return descendants(run.child.pid).find((pid) => {
      try {
        return readlinkSync(`/proc/${pid}/exe`) === binary;
      } catch {
        return false;
      }
    });
  }

  before(async () => {
    mkdirSync(join(local, 'tools', 'test-relay'), { recursive: true });
    symlinkSync(join(build, 'tidemote'), join(local, 'tidemote'));
    symlinkSync(join(build, 'tools', 'test-relay', 'tidemote-test-relay'),
      join(local, 'tools', 'test-relay', 'tidemote-test-relay'));
    for (const folder of Object.values(user)) mkdirSync(folder, { recursive: true });
    display = await startDisplay();
    port = await freePort();
    env = { ...process.env };
    for (const name of Object.keys(env)) if (name.startsWith('XDG_') || name.startsWith('TIDEMOTE_')) delete env[name];
    Object.assign(env, {
      DISPLAY: display.display, HOME: user.home, XDG_CONFIG_HOME: user.config, XDG_DATA_HOME: user.data,
      XDG_RUNTIME_DIR: join(root, 'runtime'), NO_AT_BRIDGE: '1', TIDEMOTE_RUN_PORT: String(port),
    });
    mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  });

  after(async () => {
    for (const { child, exit } of runs) {
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        continue; // already gone
      }
      const timer = setTimeout(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ } }, 5000);
      await exit;
      clearTimeout(timer);
    }
    await display?.stop();
  });

  test('keeps its profile in the build folder', { timeout: 120000 }, async () => {
    const run = startRun();
    const settingsFile = join(profile, 'config', appIdentifier, 'settings.json');
    const autostart = join(profile, 'config', 'autostart');
    try {
      await waitFor(() => existsSync(settingsFile) && existsSync(autostart) && readdirSync(autostart).length > 0,
        { what: 'the settings and the autostart entry in the run profile', timeout: 60000 });
    } catch (error) {
      throw new Error(`${error.message}; run-local said: ${run.output.slice(-2000)}`);
    }
    assert.ok(existsSync(join(profile, 'data', appIdentifier)), 'the data folder in the profile');
    assert.ok(existsSync(join(profile, 'test-relay.json')), "the relay's accounts in the profile");
    // The user's own profile of the pet, and their desktop session's autostart, untouched.
    assert.deepEqual(readdirSync(user.config), []);
    assert.deepEqual(readdirSync(user.data), []);
    assert.equal(existsSync(join(user.home, '.config')), false);
    // The workspace stays the user's own folder: files the pet writes outlive the build.
    const workspace = join(user.home, 'Documents', '潮粒工作区');
    await waitFor(() => JSON.parse(readFileSync(settingsFile, 'utf8')).workspace_root === workspace,
      { what: 'the workspace folder in the settings' });
    assert.ok(existsSync(workspace));
  });

  test('refuses a second run while the first runs', { timeout: 120000 }, async () => {
    const [first] = runs;
    assert.ok(first && programOf(first), 'the first run and its program run');
    const stateBefore = readFileSync(join(profile, 'test-relay.json'), 'utf8');
    const second = startRun();
    const code = await ended(second, 'a second run');
    assert.notEqual(code, 0, `the second run ended as a success: ${second.output}`);
    assert.match(second.output, new RegExp(`port ${port} .*is taken`), second.output);
    assert.match(second.output, /the pet is not started/, second.output);
    assert.doesNotMatch(second.output, /listening on/, second.output);
    // The first one goes on, its relay answering and its state file its own.
    assert.ok(alive(programOf(first)), 'the first run\'s program still runs');
    assert.ok(await relayAnswers(), 'the first run\'s relay still answers');
    assert.equal(readFileSync(join(profile, 'test-relay.json'), 'utf8'), stateBefore);
  });

  // A run whose program and relay are up.
  async function startedRun() {
    const run = startRun();
    try {
      await waitFor(async () => programOf(run) && await relayAnswers(), { what: 'the program and the relay', timeout: 60000 });
    } catch (error) {
      throw new Error(`${error.message}; run-local said: ${run.output.slice(-2000)}`);
    }
    return run;
  }

  test('ends with status 0 when the user ends it, and stops the relay', { timeout: 180000 }, async () => {
    const endings = [
      { how: 'SIGTERM to the program', end: (run) => process.kill(programOf(run), 'SIGTERM') },
      // What the terminal does on Ctrl+C: SIGINT to every process of the foreground group.
      { how: 'Ctrl+C', end: (run) => process.kill(-run.child.pid, 'SIGINT') },
    ];
    for (const { how, end } of endings) {
      // The first run still goes on from the tests above; later ones start here.
      const run = alive(runs[0].child.pid) ? runs[0] : await startedRun();
      assert.ok(programOf(run), `${how}: the run's program: ${run.output.slice(-2000)}`);
      end(run);
      const code = await ended(run, how);
      assert.equal(code, 0, `${how}: the run ended with ${code}: ${run.output.slice(-2000)}`);
      assert.equal(await relayAnswers(), false, `${how}: the relay outlived the run`);
    }
  });
});
