// The real program's first start: it settles its folders and files in a fresh home,
// says its first hello, opens the settings window for the first-run questions, and
// its pages reach the application state through the bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, realpathSync } from 'node:fs';
import { join } from 'node:path';

import { appIdentifier, startPet, waitFor, waitForFile } from './harness.mjs';

let pet;
let program;

// A time zone where it is mid-afternoon now, outside any quiet hours, so that the first
// hello is due whenever the test runs.
function afternoonTimeZone(now = new Date()) {
  const hoursAhead = ((14 - now.getUTCHours() + 36) % 24) - 12;
  // POSIX TZ counts the offset west of UTC.
  return `AFT${hoursAhead > 0 ? '-' : '+'}${Math.abs(hoursAhead)}`;
}

before(async () => {
  pet = await startPet({ settings: null, env: { TZ: afternoonTimeZone() } });
  ({ program } = pet);
});

after(() => pet?.stop());

test('a first start writes its files into the home it was given', async () => {
  const { folders } = program;
  const settingsFile = join(folders.config, appIdentifier, 'settings.json');
  await waitForFile(settingsFile, { what: 'settings.json' });
  const settings = JSON.parse(readFileSync(settingsFile, 'utf8'));
  const workspace = realpathSync(join(folders.home, 'Documents', '潮粒工作区'));
  assert.equal(settings.workspace_root, workspace);
  assert.equal(settings.first_run_done, false);

  const config = JSON.parse(readFileSync(join(folders.data, appIdentifier, 'tidemote', 'config.json'), 'utf8'));
  assert.match(config.device_id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.ok(!('session_token' in config), 'no session token in clear text');

  const audit = readFileSync(join(folders.data, appIdentifier, 'audit.log'), 'utf8');
  assert.match(audit, new RegExp(`^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ \\[START\\] 工作区=${workspace}\\n`));
  assert.match(audit, /\[DATA_DIR\] 数据目录=/);
  assert.ok(existsSync(join(workspace, 'tidemote-data-dir.log')));
  assert.ok(existsSync(join(folders.config, 'autostart', 'tidemote.desktop')), 'autostart is on by default');
});

test('the first run opens the settings window', async () => {
  const settings = await waitFor(async () => {
    const window = await program.window('settings');
    return window?.visible && window;
  }, { what: 'the settings window to show' });
  assert.equal(settings.visible, true);
});

test('the first hello, decided before the pet page listens, shows in its bubble', async () => {
  const hello = '主人你好呀，我是潮粒，以后就住在你的桌面上啦～';
  const bubble = () => program.evaluate('main', "return document.getElementById('speech-text').textContent");
  // The bubble hides itself after a while but keeps its text.
  await waitFor(async () => (await bubble()) === hello, { what: 'the first hello in the bubble' })
    .catch(async (error) => { throw new Error(`${error.message}; the bubble says ${JSON.stringify(await bubble())}`); });
  const audit = join(program.folders.data, appIdentifier, 'audit.log');
  await waitFor(() => /\[GREET\] kind=first_hello, /.test(readFileSync(audit, 'utf8')), { what: 'the page\'s GREET line' });
  // The one greeting counted is the one the user saw.
  const ticks = readFileSync(audit, 'utf8').match(/decision=Yes\(\w+\)/g);
  assert.deepEqual(ticks, ['decision=Yes(first_hello)']);
  const status = await program.evaluate('main', "return await window.__SHELL__.core.invoke('get_greeting_status')");
  assert.equal(status.count_today, 1);
});

test('the pet page answers get_settings from the application state', async () => {
  const settings = await program.evaluate('main', "return await window.__SHELL__.core.invoke('get_settings')");
  // The page sees the record's fields in their order.
  const keys = await program.evaluate('main', "return Object.keys(await window.__SHELL__.core.invoke('get_settings'))");
  assert.deepEqual(keys.slice(0, 3), ['schema_version', 'first_run_done', 'age_confirmed']);
  assert.equal(settings.nickname, '主人');
  assert.equal(settings.pet_size, 200);
  const missing = await program.evaluate('main',
    "try { await window.__SHELL__.core.invoke('set_pet_size', {}); return 'resolved'; } catch (error) { return String(error); }");
  assert.equal(missing, 'invalid args `size` for command `set_pet_size`: command set_pet_size missing required key size');
});
