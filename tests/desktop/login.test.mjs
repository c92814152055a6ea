// Logging in from a fresh home in the real program against the local test relay: the
// login card takes an address, the relay confirms the link, the card goes away and a
// message then streams back; after a logout the card starts afresh.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { appIdentifier, sendThroughPanel, startPet, startTestRelay, waitFor, waitForReply } from './harness.mjs';

let pet;
let program;
let relay;
let relayUrl;

async function relayRequests() {
  return (await fetch(`${relayUrl}/control/requests`)).json();
}

before(async () => {
  // Links wait for the control interface, as a user's click would come.
  relay = await startTestRelay({ args: ['--confirm-by-control'] });
  relayUrl = relay.url;
  pet = await startPet({ pages: ['main'], env: { TIDEMOTE_RELAY_URL: relayUrl } });
  ({ program } = pet);
});

after(async () => {
  await pet?.stop();
  relay?.stop();
});

test('the login card logs in by e-mail link, then the chat answers', async () => {
  await program.evaluate('main', "await window.__SHELL__.core.invoke('open_chat'); return true");
  await waitFor(() => program.evaluate('main', `
    return !document.getElementById('chat').hidden && !document.getElementById('login-card').hidden`),
  { what: 'the chat panel with the login card' });
  assert.ok(await program.evaluate('main', "return document.getElementById('chat-input').disabled"),
    'logged out: the input waits for a login');

  await program.evaluate('main', `
    document.getElementById('login-email').value = ' whale@example.com ';
    document.getElementById('login-send').click();
    return true`);
  const sent = await waitFor(async () => (await relayRequests()).find((r) => r.path === '/v1/auth/request-link'),
    { what: 'the login request at the relay' });
  assert.equal(JSON.parse(sent.body).email, 'whale@example.com');
  await waitFor(() => program.evaluate('main', `
    return document.getElementById('login-msg').textContent.startsWith('已发送到 whale@example.com')`),
  { what: 'the sent message on the card' });

  const confirmed = await fetch(`${relayUrl}/control/logins/confirm`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}',
  });
  assert.equal(confirmed.status, 200, await confirmed.text());
  await waitFor(() => program.evaluate('main', `
    return document.getElementById('login-card').hidden && !document.getElementById('chat-input').disabled`),
  { what: 'the card to go once the link is confirmed', timeout: 30000 });

  // The login survives a restart: config.json holds it, protected.
  const config = JSON.parse(readFileSync(join(program.folders.data, appIdentifier, 'tidemote', 'config.json'), 'utf8'));
  assert.equal(config.account_email, 'whale@example.com');
  assert.equal(config.session_token, undefined, 'never in clear text');
  assert.equal(typeof config.session_token_protected, 'string');

  await sendThroughPanel(program, '你好呀');
  const reply = await waitForReply(program, '你好呀');
  assert.notEqual(reply, '先用邮箱登录一下，登录后就能聊啦。');
  const chats = (await relayRequests()).filter((r) => r.path === '/v1/chat');
  assert.equal(chats.length, 1);
  assert.ok(chats[0].has_authorization);

  // 退出登录 in the settings: the card comes back without the words of the login before.
  await program.waitForPages(['settings']);
  await waitFor(() => program.evaluate('settings', `
    const button = document.getElementById('account-logout');
    if (document.getElementById('account-actions').hidden) return false;
    button.click();
    return true`), { what: 'the logout button of the settings' });
  await waitFor(() => program.evaluate('main', "return !document.getElementById('login-card').hidden"),
    { what: 'the login card after the logout' });
  assert.deepEqual(await program.evaluate('main', `
    const msg = document.getElementById('login-msg');
    return { hidden: msg.hidden, text: msg.textContent }`), { hidden: true, text: '' });
});
