// The real program on a private X display: windows as configured, pages served
// under their policy, the bridge both ways, single instance, hidden settings.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { connect } from 'node:net';

import {
  alive,
  descendants,
  programProcesses,
  runToExit,
  startDisplay,
  startPet,
  startProgram,
  testableBinary,
  waitFor,
  windowInfo,
  windowPixels,
  windowProperty,
  x11,
} from './harness.mjs';

let pet;
let display;
let program;

before(async () => {
  pet = await startPet({ pages: ['main'], env: { TIDEMOTE_GIVEN: '潮粒' } });
  ({ display, program } = pet);
});

after(() => pet?.stop());

test('the pet window is frameless, on top, off the taskbar, at (1200, 700) with 216 x 216', async () => {
  const main = await waitFor(async () => {
    const window = await program.window('main');
    return window.mapped && window;
  }, { what: 'the pet window to map' });
  assert.equal(main.uri, 'tidemote://localhost/index.html');
  assert.ok(main.visible);
  const info = await windowInfo(display.display, main.xid);
  assert.deepEqual({ x: info.x, y: info.y, width: info.width, height: info.height, mapState: info.mapState },
    { x: 1200, y: 700, width: 216, height: 216, mapState: 'IsViewable' });
  assert.equal(info.depth, 32, 'an RGBA visual, so the page can be transparent');
  // Motif hints with the decorations flag set and no decorations: no frame.
  assert.match(await windowProperty(display.display, main.xid, '_MOTIF_WM_HINTS'), /= 0x2, 0x0, 0x0,/);
  const state = await windowProperty(display.display, main.xid, '_NET_WM_STATE');
  assert.match(state, /_NET_WM_STATE_ABOVE/);
  assert.match(state, /_NET_WM_STATE_SKIP_TASKBAR/);
  assert.match(await windowProperty(display.display, main.xid, '_NET_WM_NAME'), /"潮粒"/);
  const pixels = await windowPixels(display.display, main.xid, join(program.folders.root, 'main.png'));
  assert.deepEqual([pixels.width, pixels.height], [216, 216]);
  // Its page sees the window through the shell's own getters.
  assert.deepEqual(await program.evaluate('main', "return await window.__SHELL__.core.invoke('plugin:window|inner_size')"),
    { width: 216, height: 216 });
  assert.deepEqual(await program.evaluate('main', "return await window.__SHELL__.core.invoke('plugin:window|outer_position')"),
    { x: 1200, y: 700 });
});

test('the settings window starts hidden, loads its page when first opened and appears with it loaded', async () => {
  // The pet page has long loaded; the hidden settings page has not even started.
  const hidden = await program.window('settings');
  assert.deepEqual([hidden.visible, hidden.page_requested, hidden.uri, hidden.load_finished_ms], [false, false, '', null]);
  await program.evaluate('main', "await window.__SHELL__.core.invoke('open_settings'); return true");
  const shown = await waitFor(async () => {
    const settings = await program.window('settings');
    return settings.mapped && settings.xid && settings;
  }, { what: 'the settings window to map' });
  assert.equal(shown.uri, 'tidemote://localhost/settings.html');
  assert.ok(shown.load_finished_ms !== null && shown.load_finished_ms <= shown.mapped_ms,
    `the page loaded (${shown.load_finished_ms} ms) before the window mapped (${shown.mapped_ms} ms)`);
  const info = await windowInfo(display.display, shown.xid);
  assert.deepEqual([info.width, info.height], [400, 600]);
  // Centred on the 1920 x 1080 screen.
  assert.deepEqual([info.x, info.y], [760, 240]);
  assert.match(await windowProperty(display.display, shown.xid, '_NET_WM_NAME'), /"潮粒 · 设置"/);
  const pixels = await waitFor(async () => {
    const stats = await windowPixels(display.display, shown.xid, join(program.folders.root, 'settings.png'));
    return stats.max > 0 && stats;
  }, { what: 'visible pixels in the settings window' });
  assert.deepEqual([pixels.width, pixels.height], [400, 600]);
});

test('a hidden page asked for while the pet page still loads starts once the pet page has committed, and loads', async () => {
  // Both first loads racing while the shared page process starts could leave the
  // settings page committed in a second process and then dropped, never loading.
  const ownDisplay = await startDisplay({ width: 640, height: 480 });
  const early = await startProgram({ display: ownDisplay });
  try {
    await early.control({ op: 'load_page', window: 'settings' });
    await early.waitForPages(['main', 'settings'], { timeout: 60000 });
    const pet = await early.window('main');
    const hidden = await early.window('settings');
    assert.ok(pet.load_committed_ms !== null && hidden.load_started_ms !== null);
    assert.ok(hidden.load_started_ms >= pet.load_committed_ms,
      `the settings page started (${hidden.load_started_ms} ms) after the pet page committed (${pet.load_committed_ms} ms)`);
    assert.equal(hidden.uri, 'tidemote://localhost/settings.html');
  } finally {
    await early.stop();
    await ownDisplay.stop();
  }
});

test('only the transparent pet window composites, and its page process paints on the processor', async () => {
  const windows = await program.windows();
  assert.deepEqual(Object.fromEntries(windows.map((window) => [window.label, window.composited])), { main: true, settings: false });
  // The page process takes the program's rendering settings from its environment.
  const pages = descendants(program.pid).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces');
    } catch {
      return false;
    }
  });
  assert.equal(pages.length, 1, 'one page process for both windows');
  const environ = readFileSync(`/proc/${pages[0]}/environ`, 'utf8').split('\0');
  for (const setting of ['LP_NUM_THREADS=1', 'WEBKIT_SKIA_ENABLE_CPU_RENDERING=1', 'GLIBC_TUNABLES=glibc.malloc.mmap_threshold=131072']) {
    assert.ok(environ.includes(setting), `the page process has ${setting}`);
  }
});

test('calls go through the bridge and events come back to the page', async () => {
  const result = await program.evaluate('main', `
    const shell = window.__SHELL__;
    const seen = [];
    const unlisten = await shell.event.listen('desktop-test', (event) => seen.push(event));
    const outcome = {};
    outcome.title = await shell.core.invoke('plugin:window|title');
    outcome.scale = await shell.core.invoke('plugin:window|scale_factor');
    outcome.labels = (await shell.core.invoke('plugin:window|get_all_windows')).sort();
    try { await shell.core.invoke('no_such_command', { a: 1 }); } catch (error) { outcome.unknown = error; }
    try { await shell.core.invoke('plugin:window|close'); } catch (error) { outcome.refused = String(error); }
    try { await shell.core.invoke('plugin:autostart|enable'); } catch (error) { outcome.plugin = String(error); }
    await shell.event.emit('desktop-test', { from: 'page', text: '潮粒' });
    await new Promise((done) => setTimeout(done, 300));
    outcome.afterEmit = seen.map((event) => ({ event: event.event, payload: event.payload }));
    await unlisten();
    await shell.event.emit('desktop-test', 'after unlisten');
    await new Promise((done) => setTimeout(done, 300));
    outcome.afterUnlisten = seen.length;
    window.__desktopSeen = [];
    await shell.event.listen('native-test', (event) => window.__desktopSeen.push(event.payload));
    return outcome;`);
  assert.equal(result.title, '潮粒');
  assert.equal(result.scale, 1);
  assert.deepEqual(result.labels, ['main', 'settings']);
  assert.equal(result.unknown, 'Command no_such_command not found');
  assert.match(result.refused, /plugin:window\|close not allowed/);
  assert.match(result.plugin, /plugin:autostart\|enable not allowed/);
  assert.deepEqual(result.afterEmit, [{ event: 'desktop-test', payload: { from: 'page', text: '潮粒' } }]);
  assert.equal(result.afterUnlisten, 1);

  // An event from the native side (Shell::emit) reaches the listening page.
  await program.control({ op: 'emit', event: 'native-test', payload: { n: 1, list: [true, null] } });
  const delivered = await waitFor(() => program.evaluate('main', 'return window.__desktopSeen.length ? window.__desktopSeen : null'),
    { what: 'the native event in the page' });
  assert.deepEqual(delivered, [{ n: 1, list: [true, null] }]);
});

test('the served policy blocks inline script and eval, and its nonce is the page style nonce', async () => {
  const result = await program.evaluate('main', `
    const violations = [];
    document.addEventListener('securitypolicyviolation', (event) => violations.push(event.violatedDirective));
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true';
    document.head.appendChild(script);
    await new Promise((done) => setTimeout(done, 200));
    let evalError = null;
    try { eval('1 + 1'); } catch (error) { evalError = error.name; }
    const response = await fetch('/index.html');
    const policy = response.headers.get('content-security-policy');
    const body = await response.text();
    const script2 = await fetch('/app.js');
    return {
      inlineRan: window.__inlineRan === true,
      violations,
      evalError,
      policy,
      pageNonce: /<style nonce="([^"]+)"/.exec(body)?.[1],
      htmlType: response.headers.get('content-type'),
      scriptType: script2.headers.get('content-type'),
      scriptPolicy: script2.headers.get('content-security-policy'),
      missing: (await fetch('/nope.html').then((r) => r.status, () => 'failed')),
      bridgeOnlyOnce: Object.getOwnPropertyDescriptor(window, '__SHELL__').writable,
    };`);
  assert.equal(result.inlineRan, false);
  assert.ok(result.violations.some((directive) => directive.startsWith('script-src')), JSON.stringify(result.violations));
  assert.equal(result.evalError, 'EvalError');
  assert.match(result.policy, /^default-src 'self'; connect-src 'self' \S+ http:\/\/127\.0\.0\.1:8765; img-src 'self' data:; /);
  const styleNonce = /style-src 'self' 'unsafe-inline' 'nonce-([^']+)'/.exec(result.policy)?.[1];
  assert.ok(styleNonce);
  assert.equal(result.pageNonce, styleNonce);
  assert.match(result.policy, /script-src 'self' 'unsafe-inline' 'sha256-[A-Za-z0-9+/]+=*' 'sha256-[A-Za-z0-9+/]+=*'$/);
  assert.match(result.htmlType, /^text\/html/);
  assert.match(result.scriptType, /^text\/javascript/);
  assert.equal(result.scriptPolicy, null);
  assert.notEqual(result.missing, 200);
  assert.equal(result.bridgeOnlyOnce, false);
});

test('the pages cannot navigate away or open windows, and direct handler calls are refused', async () => {
  const result = await program.evaluate('main', `
    const handler = window.webkit.messageHandlers.tidemoteShell;
    const direct = [
      await handler.postMessage('guess\\nplugin:window|title\\n{}'),
      await handler.postMessage({ token: 'guess', name: 'plugin:window|title', args: '{}' }),
    ];
    window.open('https://example.com/');
    location.href = 'https://example.com/';
    await new Promise((done) => setTimeout(done, 500));
    return { direct: direct.map((reply) => JSON.parse(reply)), href: location.href };`);
  for (const reply of result.direct) {
    assert.equal(reply.ok, false);
    assert.match(reply.error, /only from the program's own pages/);
  }
  assert.equal(result.href, 'tidemote://localhost/index.html');
  assert.deepEqual((await program.windows()).map((window) => window.label).sort(), ['main', 'settings']);
});

test('a second launch exits 0, brings "main" forward and leaves one instance', async () => {
  const before = (await program.windows()).length;
  const main = await program.window('main');
  const settings = await program.window('settings');
  await program.control({ op: 'show', window: 'settings' });
  await x11(display.display, 'xdotool', ['windowfocus', '--sync', String(settings.xid ?? (await program.window('settings')).xid)]);
  const second = await runToExit({ display, folders: program.folders });
  assert.equal(second.code, 0, second.output);
  // Another session of the same user (su, ssh -X, cron) has another runtime folder: still one pet.
  const otherSession = await runToExit({ display, folders: program.folders, env: { XDG_RUNTIME_DIR: program.folders.temporary } });
  assert.equal(otherSession.code, 0, otherSession.output);
  assert.ok(program.running(), 'the first instance still runs');
  assert.equal((await program.windows()).length, before);
  assert.deepEqual(programProcesses(program.folders), [program.pid]);
  await waitFor(async () => (await x11(display.display, 'xdotool', ['getwindowfocus'])).trim() === String(main.xid),
    { what: 'the focus on window main' });
  await program.control({ op: 'hide', window: 'settings' });
});

test('closing the settings window hides it; the window still exists', async () => {
  await program.control({ op: 'show', window: 'settings' });
  await waitFor(async () => (await program.window('settings')).visible, { what: 'settings shown' });
  await program.evaluate('settings', 'window.__keep = 42; return true');
  // Calls from the settings page are known to come from window "settings".
  assert.equal(await program.evaluate('settings', "return await window.__SHELL__.core.invoke('plugin:window|title')"),
    '潮粒 · 设置');
  await program.control({ op: 'close', window: 'settings' });
  const settings = await waitFor(async () => {
    const window = await program.window('settings');
    return window && !window.visible && window;
  }, { what: 'settings hidden' });
  assert.equal(settings.alive, true);
  // The same page, state kept, when it is shown again.
  await program.control({ op: 'show', window: 'settings' });
  assert.equal(await program.evaluate('settings', 'return window.__keep'), 42);
});

// These two use the settings window: the program's own activity sampler switches the
// pet window's click-through by itself, and the pet page handles its own presses.
test('window operations from another thread; click-through lets the pointer reach what lies below', async () => {
  const main = await program.window('main');
  const call = (window, name, extra = {}) => program.control({ op: 'window_call', window, call: name, ...extra });
  assert.deepEqual(await call('main', 'outer_position'), { x: 1200, y: 700 });
  assert.deepEqual(await call('main', 'inner_size'), { width: 216, height: 216 });
  assert.equal(await call('main', 'scale_factor'), 1);
  assert.deepEqual(await call('main', 'current_monitor'), { x: 0, y: 0, width: 1920, height: 1080, scale_factor: 1 });

  // Resizing keeps within the configured bounds (120 x 120 to 400 x 560), shrinking too.
  await call('main', 'set_inner_size', { width: 1000, height: 50 });
  await waitFor(async () => {
    const info = await windowInfo(display.display, main.xid);
    return info.width === 400 && info.height === 120;
  }, { what: 'the clamped size' });
  await call('main', 'set_inner_size', { width: 216, height: 216 });
  await waitFor(async () => {
    const info = await windowInfo(display.display, main.xid);
    return info.width === 216 && info.height === 216;
  }, { what: 'the size back' });

  await program.control({ op: 'show', window: 'settings' });
  const settings = await waitFor(async () => {
    const window = await program.window('settings');
    return window.mapped && window.xid && window;
  }, { what: 'settings shown' });
  const { x, y } = await windowInfo(display.display, settings.xid);
  // Without a window manager xdotool names the root when the pointer is over no
  // window and 0 for a window that has no manager state (ours): compare with the root.
  const pointerTarget = async (px, py) => {
    await x11(display.display, 'xdotool', ['mousemove', '--sync', String(px), String(py)]);
    return /window:(\d+)/.exec(await x11(display.display, 'xdotool', ['getmouselocation']))?.[1];
  };
  const root = await pointerTarget(5, 5);
  const overSettings = async () => {
    await pointerTarget(x + 10, y + 10);
    return (await pointerTarget(x + 12, y + 12)) !== root;
  };
  try {
    assert.equal(await overSettings(), true);
    await call('settings', 'set_ignore_cursor_events', { value: true });
    assert.equal(await overSettings(), false, 'the pointer passes through to the root');
    await call('settings', 'set_ignore_cursor_events', { value: false });
    assert.equal(await overSettings(), true);
  } finally {
    await call('settings', 'set_ignore_cursor_events', { value: false });
    await pointerTarget(5, 5);
  }
});

test('a page drags its window with start_dragging', async () => {
  await program.control({ op: 'show', window: 'settings' });
  const settings = await waitFor(async () => {
    const window = await program.window('settings');
    return window.mapped && window.xid && window;
  }, { what: 'settings shown' });
  const start = await windowInfo(display.display, settings.xid);
  await program.evaluate('settings', `
    window.__dragCalls = [];
    document.addEventListener('mousedown', () => {
      window.__SHELL__.core.invoke('plugin:window|start_dragging')
        .then(() => window.__dragCalls.push('ok'), (error) => window.__dragCalls.push(String(error)));
    }, { once: true });
    return true;`);
  const pointer = (...args) => x11(display.display, 'xdotool', args);
  await pointer('mousemove', '--sync', String(start.x + 10), String(start.y + 10));
  await pointer('mousedown', '1');
  try {
    await waitFor(() => program.evaluate('settings', 'return window.__dragCalls.length > 0'), { what: 'the drag call' });
    assert.deepEqual(await program.evaluate('settings', 'return window.__dragCalls'), ['ok']);
    for (const step of [10, 30, 50]) {
      await pointer('mousemove', '--sync', String(start.x + 10 + step), String(start.y + 10 + step));
      await new Promise((done) => setTimeout(done, 100));
    }
    await waitFor(async () => {
      const info = await windowInfo(display.display, settings.xid);
      return info.x === start.x + 50 && info.y === start.y + 50;
    }, { what: 'the window to follow the pointer' });
  } finally {
    await pointer('mouseup', '1');
    await program.control({ op: 'hide', window: 'settings' });
  }
});

test('the tray builds without a StatusNotifier host and the program keeps running', async () => {
  const built = await program.control({ op: 'tray', tooltip: '潮粒', items: [{ id: 'show', text: '显示' }, { id: 'quit', text: '退出' }] });
  // The icon goes by its absolute path, with no theme path (which the indicator library mishandles without a host).
  assert.match(built.icon, /^\/.*\/tidemote-tray\.png$/);
  assert.equal(built.icon_theme_path, null);
  assert.ok(existsSync(built.icon), built.icon);
  await program.control({ op: 'tray', tooltip: '潮粒', items: [{ id: 'quit', text: '退出' }] });
  assert.ok(program.running());
  assert.equal(await program.evaluate('main', 'return document.title'), '潮粒');
});

// Files a console command and approves it from the pet page, as its dialog would;
// the promise of its result is left in the page as window.__decided.
async function approveCommand(command, on = program) {
  const id = await on.evaluate('main', `return await window.__SHELL__.core.invoke('cmd_request', { command: ${JSON.stringify(command)}, purpose: '看看' })`);
  await on.evaluate('main', `window.__decided = window.__SHELL__.core.invoke('cmd_decide', { id: ${JSON.stringify(id)}, approved: true }); return true`);
}

test('an approved command holds none of the program\'s descriptors and gets the environment it was given', async () => {
  await approveCommand('ls -l /proc/self/fd; echo "given=$TIDEMOTE_GIVEN ${LP_NUM_THREADS-unset} ${WEBKIT_SKIA_ENABLE_CPU_RENDERING-unset} ${GLIBC_TUNABLES-unset}"');
  const result = await program.evaluate('main', 'return await window.__decided');
  assert.equal(result.exit_code, 0, JSON.stringify(result));
  // Standard input, output and error, and the folder that ls reads.
  const held = result.stdout.split('\n').filter((line) => / -> /.test(line))
    .filter((line) => !/ [012] -> /.test(line) && !/ -> \/proc\/\d+\/fd$/.test(line));
  assert.deepEqual(held, [], result.stdout);
  // What the program sets for its own pages stays its own.
  const given = ['LP_NUM_THREADS', 'WEBKIT_SKIA_ENABLE_CPU_RENDERING', 'GLIBC_TUNABLES'].map((name) => process.env[name] ?? 'unset');
  assert.ok(result.stdout.endsWith(`\ngiven=潮粒 ${given.join(' ')}\n`), result.stdout);
});

// Approves a command that runs a child in the background and waits for it; both
// process ids go into `pids` as they are known, so that a failing test still ends them.
async function approveSleeper(on, pids) {
  const pidFile = (name) => join(on.folders.temporary, `${name}.pid`);
  await approveCommand(`echo $$ > '${pidFile('shell')}'; sleep 1000 & echo $! > '${pidFile('child')}'; wait`, on);
  for (const name of ['shell', 'child']) {
    pids[name] = await waitFor(() => {
      const text = existsSync(pidFile(name)) ? readFileSync(pidFile(name), 'utf8') : '';
      return text.endsWith('\n') && Number(text);
    }, { what: `the command's ${name} process id` });
  }
}

function endAll(pids) {
  for (const pid of Object.values(pids)) if (alive(pid)) process.kill(pid, 'SIGKILL');
}

async function exitWithin(ended, timeout = 10000) {
  let timer;
  const late = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error(`the program did not end within ${timeout} ms`)), timeout);
  });
  try {
    return await Promise.race([ended.exited, late]);
  } finally {
    clearTimeout(timer);
  }
}

async function commandsEnded(pids, why) {
  for (const [name, pid] of Object.entries(pids)) {
    await waitFor(() => !alive(pid), { timeout: 3000, what: `the command's ${name} process (${pid}) to end ${why}` });
  }
}

// The shared program goes last: request_exit ends it.
const endings = [
  {
    how: 'a signal ends the program as the signal says',
    start: async () => startPet(),
    end: (ended) => process.kill(ended.pid, 'SIGTERM'),
    exit: { code: null, signal: 'SIGTERM' },
  },
  {
    how: 'request_exit ends the program with its code',
    start: async () => pet,
    end: (ended) => ended.control({ op: 'exit', code: 7 }),
    exit: { code: 7, signal: null },
  },
];
for (const ending of endings) {
  test(`${ending.how}, and the console commands still running`, async () => {
    const own = await ending.start();
    const ended = own.program;
    const pids = {};
    try {
      await approveSleeper(ended, pids);
      await ending.end(ended);
      assert.deepEqual(await exitWithin(ended), ending.exit);
      await commandsEnded(pids, 'with the program');
    } finally {
      endAll(pids);
      if (own !== pet) await own.stop();
    }
  });
}

test('signals ignored at the start stay ignored, and SIGTERM still ends the program and its commands', async () => {
  // As nohup or a script's background job starts it: a closed terminal's SIGHUP and
  // Ctrl+C's SIGINT do not reach it.
  const own = await startPet({ pages: ['main'], binary: '/bin/sh', args: ['-c', 'trap "" HUP INT; exec "$0"', testableBinary()] });
  const ended = own.program;
  const pids = {};
  try {
    await approveSleeper(ended, pids);
    process.kill(ended.pid, 'SIGHUP');
    process.kill(ended.pid, 'SIGINT');
    // Round trips through the loop, where a handled signal would end the program.
    for (let trip = 0; trip < 3; trip++) {
      assert.equal(await ended.evaluate('main', 'return document.title'), '潮粒');
    }
    assert.ok(ended.running(), `the program runs: ${ended.output()}`);
    for (const [name, pid] of Object.entries(pids)) assert.ok(alive(pid), `the command's ${name} process runs`);
    process.kill(ended.pid, 'SIGTERM');
    assert.deepEqual(await exitWithin(ended), { code: null, signal: 'SIGTERM' });
    await commandsEnded(pids, 'with the program');
  } finally {
    endAll(pids);
    await own.stop();
  }
});

test('the display going away ends the console commands still running before the program ends', async () => {
  // The X server ending (a logout) or restarting.
  const ownDisplay = await startDisplay({ width: 640, height: 480 });
  let own;
  const pids = {};
  try {
    own = await startProgram({ display: ownDisplay });
    await own.waitForPages(['main'], { timeout: 60000 });
    await approveSleeper(own, pids);
    await ownDisplay.stop();
    assert.deepEqual(await exitWithin(own), { code: 1, signal: null });
    await commandsEnded(pids, 'with the display');
  } finally {
    endAll(pids);
    await own?.stop();
    await ownDisplay.stop();
  }
});

// Sends the lines on one connection: `written` settles once they are on the socket,
// `answers` with the answers that came before it closed.
function controlConversation(on, messages, timeout = 20000) {
  let sent;
  const written = new Promise((done) => (sent = done));
  const answers = new Promise((done, fail) => {
    const socket = connect(on.environment.TIDEMOTE_TEST_CONTROL_SOCKET);
    let text = '';
    const timer = setTimeout(() => {
      socket.destroy();
      fail(new Error(`no answer from the test control to ${JSON.stringify(messages)} within ${timeout} ms; ` +
        `it answered: ${text}`));
    }, timeout);
    const answered = () => text.split('\n').filter(Boolean).map((line) => JSON.parse(line));
    socket.on('connect', () => socket.write(messages.map((message) => JSON.stringify(message) + '\n').join(''), sent));
    socket.on('data', (chunk) => {
      text += chunk;
      if (answered().length === messages.length) {
        clearTimeout(timer);
        socket.end();
        done(answered());
      }
    });
    socket.on('close', () => {
      clearTimeout(timer);
      done(answered());
    });
    socket.on('error', () => {});
  });
  return { written, answers };
}

test('the test control answers at once what waits for a loop that has stopped, and the exit waits for no request on any connection', async () => {
  const own = await startPet({ pages: ['main'] });
  const ended = own.program;
  try {
    // A command that ignores the request to end holds the program in its exit for a
    // second, with its loop stopped: long enough to see the answers. It holds once it
    // runs with the request ignored.
    const holding = join(ended.folders.temporary, 'holding');
    await approveCommand(`trap '' TERM; echo > '${holding}'; sleep 1000`, ended);
    await waitFor(() => existsSync(holding), { what: 'the command that holds the exit' });
    // A script that never settles (its promise held, so that it is never collected and
    // failed) waits on one connection ...
    const never = { op: 'eval', window: 'main', script: 'await (window.__never ??= new Promise(() => {}))' };
    const held = controlConversation(ended, [never]);
    held.answers.catch(() => {}); // awaited below, once the exit is seen through
    await held.written;
    // ... while another, served in turn: the exit, a script that never settles (its task
    // may or may not run before the loop stops) and a request after both.
    const answers = await controlConversation(ended, [{ op: 'exit', code: 5 }, never, { op: 'windows' }], 10000).answers;
    const stopped = { ok: false, error: 'the event loop has stopped' };
    assert.deepEqual(answers, [{ ok: true, value: null }, stopped, stopped], ended.output());
    assert.deepEqual(await held.answers, [stopped], ended.output());
    assert.deepEqual(await exitWithin(ended), { code: 5, signal: null });
  } finally {
    await own.stop();
  }
});

test('the exit\'s answer is on the socket before the program ends', async () => {
  // The program may end as soon as the exit is asked for, so the answer goes first.
  // A program whose loop has just started and idles ends fastest; the rounds give an
  // answer sent late its chances (a few in a hundred on two busy processors).
  for (let round = 1; round <= 25; round++) {
    const own = await startProgram({ display });
    const code = 10 + round; // apart from the codes of its own ends
    try {
      await own.windows();
      assert.equal(await own.control({ op: 'exit', code }), null, `round ${round}`);
      assert.deepEqual(await exitWithin(own), { code, signal: null }, `round ${round}`);
    } finally {
      await own.stop();
    }
  }
});
