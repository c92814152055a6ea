// `make run` as a user meets it: it builds only what it starts, and the local run
// keeps its whole profile (settings, autostart entry, login data, the relay's
// accounts) in the build folder, leaving the user's own profile of the pet alone.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { appIdentifier, startDisplay, waitFor } from './harness.mjs';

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
});

test('the local run keeps its profile in the build folder', { timeout: 120000 }, async (t) => {
  // A build folder of its own, holding the built program and relay, so that the
  // profile lands in this test's folder.
  const local = join(root, 'build');
  mkdirSync(join(local, 'tools', 'test-relay'), { recursive: true });
  symlinkSync(join(build, 'tidemote'), join(local, 'tidemote'));
  symlinkSync(join(build, 'tools', 'test-relay', 'tidemote-test-relay'),
    join(local, 'tools', 'test-relay', 'tidemote-test-relay'));
  const user = { home: join(root, 'home'), config: join(root, 'user-config'), data: join(root, 'user-data') };
  for (const folder of Object.values(user)) mkdirSync(folder, { recursive: true });

  const display = await startDisplay();
  t.after(() => display.stop());
  const env = { ...process.env };
  for (const name of Object.keys(env)) if (name.startsWith('XDG_') || name.startsWith('TIDEMOTE_')) delete env[name];
  Object.assign(env, {
    DISPLAY: display.display, HOME: user.home, XDG_CONFIG_HOME: user.config, XDG_DATA_HOME: user.data,
    XDG_RUNTIME_DIR: join(root, 'runtime'), NO_AT_BRIDGE: '1',
  });
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  const run = spawn('bash', [join(repository, 'tools', 'run-local.sh'), local], { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  run.stdout.on('data', (chunk) => (output += chunk));
  run.stderr.on('data', (chunk) => (output += chunk));
  const ended = new Promise((done) => run.once('exit', done));
  t.after(async () => {
    try {
      process.kill(-run.pid, 'SIGTERM');
    } catch {
      return; // already gone
    }
    const timer = setTimeout(() => { try { process.kill(-run.pid, 'SIGKILL'); } catch { /* gone */ } }, 5000);
    await ended;
    clearTimeout(timer);
  });

  const profile = join(local, 'run-profile');
  const settingsFile = join(profile, 'config', appIdentifier, 'settings.json');
  const autostart = join(profile, 'config', 'autostart');
  try {
    await waitFor(() => existsSync(settingsFile) && existsSync(autostart) && readdirSync(autostart).length > 0,
      { what: 'the settings and the autostart entry in the run profile', timeout: 60000 });
  } catch (error) {
    throw new Error(`${error.message}; run-local said: ${output.slice(-2000)}`);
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
