// A whole chat exchange in the real program against the local test relay: the
// message typed into the chat panel comes back streamed, lands in the chat history
// and teaches the pet something it keeps in memory.json.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';

import { appIdentifier, sendThroughPanel, startPet, startTestRelay, storedLogin, waitFor, waitForReply } from './harness.mjs';

const token = 'desktop-chat-session';
let pet;
let program;
let relay;
let relayUrl;

async function relayControl(path, body) {
  const response = await fetch(`${relayUrl}${path}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  assert.equal(response.status, 200, `${path}: ${await response.text()}`);
}

before(async () => {
  relay = await startTestRelay();
  relayUrl = relay.url;
  await relayControl('/control/sessions', { token, email: 'whale@example.com' });

  pet = await startPet({
    pages: ['main'],
    env: { TIDEMOTE_RELAY_URL: relayUrl },
    prepare: storedLogin({ relayUrl, token, email: 'whale@example.com' }),
  });
  ({ program } = pet);
});

after(async () => {
  await pet?.stop();
  relay?.stop();
});

test('a typed message comes back streamed, is kept, and teaches a memory', async () => {
  const { folders } = program;
  const config = readFileSync(join(folders.data, appIdentifier, 'tidemote', 'config.json'), 'utf8');
  assert.ok(!config.includes(token), 'the session token is no longer stored in clear text');

  await program.evaluate('main', "await window.__SHELL__.core.invoke('open_chat'); return true");
  await waitFor(() => program.evaluate('main', "return !document.getElementById('chat').hidden"),
    { what: 'the chat panel to open' });

  // Count the streamed pieces the page receives while the reply arrives.
  await program.evaluate('main', `
    window.__chunks = 0;
    await window.__SHELL__.event.listen('chat-chunk', () => { window.__chunks += 1; });
    return true`);
  await sendThroughPanel(program, '我喜欢海豚，今天去看了海');

  const reply = await waitForReply(program, '我喜欢海豚，今天去看了海');
  assert.ok(reply.length > 0);
  assert.ok(await program.evaluate('main', 'return window.__chunks') > 1, 'the reply arrived in pieces');

  const historyFile = join(folders.data, appIdentifier, 'tidemote', 'chat_history.json');
  const history = await waitFor(() => existsSync(historyFile) && JSON.parse(readFileSync(historyFile, 'utf8')),
    { what: 'chat_history.json' });
  assert.equal(history.version, 1);
  const roles = history.items.map((item) => [item.role, item.text]);
  assert.deepEqual(roles[0], ['user', '我喜欢海豚，今天去看了海']);
  assert.equal(roles[1][0], 'assistant');
  assert.equal(roles[1][1], reply);

  const memoryFile = join(folders.data, appIdentifier, 'tidemote', 'memory.json');
  const memories = await waitFor(() => existsSync(memoryFile) && JSON.parse(readFileSync(memoryFile, 'utf8')),
    { what: 'memory.json after learning', timeout: 30000 }).catch(async (error) => {
    const seen = await (await fetch(`${relayUrl}/control/requests`)).json();
    const audit = readFileSync(join(folders.data, appIdentifier, "audit.log"), "utf8");
    throw new Error(`${error.message}; relay saw ${JSON.stringify(seen.map((r) => r.path))}; audit: ${audit}`);
  });
  assert.ok(memories.items.some((item) => item.text.includes('海豚')), JSON.stringify(memories.items));
});
