// A whole chat exchange in the real program against the local test relay: the
// message typed into the chat panel comes back streamed, lands in the chat history
// and teaches the pet something it keeps in memory.json; a picture on the clipboard
// pasted with Ctrl+V waits in the preview.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';

import {
  appIdentifier, sendThroughPanel, startPet, startTestRelay, storedLogin, waitFor, waitForReply, windowInfo, x11,
} from './harness.mjs';

const token = 'desktop-chat-session';
let pet;
let program;
let relay;
let relayUrl;

before(async () => {
  relay = await startTestRelay();
  relayUrl = relay.url;
  await relay.control('/control/sessions', { token, email: 'whale@example.com' });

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
  // The file may be written before the learning lands (a sync at start stores an empty
  // list), so wait for what was learnt.
  const learnt = () => {
    const stored = existsSync(memoryFile) && JSON.parse(readFileSync(memoryFile, 'utf8'));
    return stored && stored.items.some((item) => item.text.includes('海豚')) && stored;
  };
  const memories = await waitFor(learnt, { what: 'memory.json after learning', timeout: 30000 }).catch(async (error) => {
    const seen = await (await fetch(`${relayUrl}/control/requests`)).json();
    const audit = readFileSync(join(folders.data, appIdentifier, "audit.log"), "utf8");
    throw new Error(`${error.message}; relay saw ${JSON.stringify(seen.map((r) => r.path))}; audit: ${audit}`);
  });
  assert.equal(memories.version, 1);
});

test('a picture on the clipboard pasted with Ctrl+V waits in the preview', async () => {
  const { display } = pet;
  const xdotool = (...args) => x11(display.display, 'xdotool', args.map(String));
  await program.evaluate('main', "await window.__SHELL__.core.invoke('open_chat'); return true");
  await waitFor(() => program.evaluate('main', "return !document.getElementById('chat').hidden"),
    { what: 'the chat panel to open' });
  // What the page's paste events carry, for the failure message.
  await program.evaluate('main', `
    window.__pastes = [];
    document.addEventListener('paste', (ev) => window.__pastes.push({
      types: [...(ev.clipboardData?.types ?? [])], files: ev.clipboardData?.files?.length ?? 0 }), true);
    return true`);

  const picture = join(program.folders.root, 'pasted.png');
  await x11(display.display, 'convert', ['-size', '64x48', 'xc:#3a7bd5', picture]);
  // xclip owns the clipboard in the foreground until it is stopped.
  const owner = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', 'image/png', '-i', picture], {
    env: { ...process.env, DISPLAY: display.display },
    stdio: 'ignore',
  });
  try {
    await waitFor(async () => (await x11(display.display, 'xclip', ['-selection', 'clipboard', '-o', '-t', 'TARGETS']))
      .includes('image/png'), { what: 'the picture on the clipboard' });

    // The user clicks into the input and presses Ctrl+V; without a window manager the
    // keyboard focus is handed over as one would.
    const main = await program.window('main');
    const frame = await windowInfo(display.display, main.xid);
    const box = await program.evaluate('main', `
      const r = document.getElementById('chat-input').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`);
    await xdotool('mousemove', '--sync', Math.round(frame.x + box.x), Math.round(frame.y + box.y));
    await xdotool('click', 1);
    await xdotool('windowfocus', '--sync', main.xid);
    await waitFor(() => program.evaluate('main', "return document.activeElement === document.getElementById('chat-input')"),
      { what: 'the focus in the chat input' });
    await xdotool('key', 'ctrl+v');

    const preview = () => program.evaluate('main', `
      const img = document.getElementById('image-preview-img');
      return { shown: !document.getElementById('image-preview').hidden, src: img.getAttribute('src') ?? '',
        input: document.getElementById('chat-input').value, pastes: window.__pastes };`);
    const seen = await waitFor(async () => {
      const now = await preview();
      return now.shown && now.src.startsWith('data:image/jpeg;base64,') && now;
    }, { what: 'the pasted picture in the preview' }).catch(async (error) => {
      throw new Error(`${error.message}; the page saw ${JSON.stringify(await preview())}`);
    });
    assert.equal(seen.input, '', 'nothing lands in the input');
    assert.equal(await program.evaluate('main', "return !document.getElementById('send-btn').disabled"), true,
      'a picture alone may be sent');
  } finally {
    owner.kill('SIGTERM');
  }
});

// Last: it ends the program.
test('quitting while chat turns wait for the relay sends none of them, and their messages stay stored', async () => {
  const chatRequests = async () => (await (await fetch(`${relayUrl}/control/requests`)).json())
    .filter((request) => request.path === '/v1/chat').length;
  await relay.control('/control/faults', { route: '/v1/chat', kind: 'hang' });
  const sent = await chatRequests();
  const texts = ['先等等我 1', '先等等我 2', '先等等我 3'];
  await program.evaluate('main', `
    for (const text of ${JSON.stringify(texts)}) {
      window.__SHELL__.core.invoke('send_chat', { message: text, image: null }).catch(() => {});
    }
    return true`);
  // The first turn hangs at the relay; the two behind it wait their turn.
  await waitFor(async () => (await chatRequests()) === sent + 1, { what: 'the first turn at the relay' });
  const historyFile = join(program.folders.data, appIdentifier, 'tidemote', 'chat_history.json');
  const stored = () => (existsSync(historyFile) ? JSON.parse(readFileSync(historyFile, 'utf8')).items : [])
    .filter((item) => item.role === 'user' && texts.includes(item.text)).map((item) => item.text);
  await waitFor(() => stored().length === texts.length, { what: 'the three messages stored' });

  await program.control({ op: 'exit', code: 0 });
  let timer;
  const ended = await Promise.race([
    program.exited,
    new Promise((done) => { timer = setTimeout(() => done('still running'), 5000); }),
  ]);
  clearTimeout(timer);
  assert.deepEqual(ended, { code: 0, signal: null }, 'the program ends without waiting for the relay');
  await new Promise((done) => setTimeout(done, 500));
  assert.equal(await chatRequests(), sent + 1, 'the turns still waiting are not sent');
  assert.deepEqual(stored(), texts);
  await relay.control('/control/release', {});
});
