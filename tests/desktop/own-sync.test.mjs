// The chat after a reply in the real program, logged in against the local test
// relay: the sync that uploads the reply leaves the notes and the nickname question
// on the page, and the settings window, shown again, tells the nickname the chat set.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { sendThroughPanel, settingsPath, startPet, startTestRelay, storedLogin, waitFor, waitForReply } from './harness.mjs';

const token = 'desktop-own-sync-session';
const email = 'whale@example.com';
let pet;
let program;
let relay;
let relayUrl;

async function cloudRevision() {
  return (await (await fetch(`${relayUrl}/control/cloud?email=${email}`)).json()).revision;
}

const messages = () => program.evaluate('main', `
  return [...document.querySelectorAll('#messages .msg')].map((m) => m.textContent);`);

// The status the program holds, read through the bridge after whatever it emitted before.
const syncStatus = () => program.evaluate('main', `
  return (await window.__SHELL__.core.invoke('get_auth_status')).sync;`);

before(async () => {
  relay = await startTestRelay();
  relayUrl = relay.url;
  await relay.control('/control/sessions', { token, email });
  pet = await startPet({
    env: { TIDEMOTE_RELAY_URL: relayUrl },
    prepare: storedLogin({ relayUrl, token, email }),
  });
  ({ program } = pet);
});

after(async () => {
  await pet?.stop();
  relay?.stop();
});

test("the pet's own sync keeps the notes and the pending nickname question", async () => {
  // The start-up account check syncs first; the chat comes after it.
  await waitFor(async () => (await syncStatus()).state === 'synced', { what: 'the start-up sync', timeout: 30000 });
  await program.evaluate('main', "await window.__SHELL__.core.invoke('open_chat'); return true");
  await waitFor(() => program.evaluate('main', `
    return !document.getElementById('chat').hidden && !document.getElementById('chat-input').disabled`),
  { what: 'the chat panel, logged in' });
  await waitFor(() => program.evaluate('settings', "return document.getElementById('nickname').value === '主人'"),
    { what: 'the settings form, loaded hidden at start' });

  const before = await cloudRevision();
  await sendThroughPanel(program, '以后叫我小明');
  await waitForReply(program, '以后叫我小明');
  const shown = await waitFor(async () => {
    const now = await messages();
    return now.some((text) => text.startsWith('✎ 记下啦')) && now.includes('以后就叫你 小明，好吗？') && now;
  }, { what: 'the note and the nickname question' });

  // The reply's debounced upload: a new revision of this computer's own.
  await waitFor(async () => (await cloudRevision()) > before, { what: 'the upload of the reply', timeout: 30000 });
  await waitFor(async () => {
    const status = await syncStatus();
    return status.state === 'synced' && status.revision === (await cloudRevision());
  }, { what: 'the synced status of the upload', timeout: 30000 });
  assert.deepEqual(await messages(), shown, 'nothing wiped by the own upload');

  // The answer to the question that is still on the page sets the nickname.
  await sendThroughPanel(program, '好');
  await waitForReply(program, '好');
  await waitFor(() => JSON.parse(readFileSync(settingsPath(program.folders), 'utf8')).nickname === '小明',
    { what: 'the nickname in settings.json' });

  // The settings window, shown as the gear shows it, reads what is stored.
  await program.evaluate('main', "await window.__SHELL__.core.invoke('open_settings'); return true");
  await waitFor(async () => (await program.window('settings')).visible, { what: 'the settings window shown' });
  await waitFor(() => program.evaluate('settings', "return document.getElementById('nickname').value === '小明'"),
    { what: 'the stored nickname in the settings form' });
});
