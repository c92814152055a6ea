// The stand-in for the shell's bridge, injected into the page before app.js runs.
// It records every call and subscription, answers from a table that tests change at
// run time through window.__fake, and emits events the way the native side would.
//
// Answer entries (per command name):
//   { value }        resolve with value
//   { error }        reject with error (a text, as the native side does)
//   { hold: true }   leave the call pending until __fake.settle(name, entry)
// __fake.queue(name, [entries]) answers the next calls in turn before the table.
// Commands without an entry reject like unknown commands do.
module.exports = function installFakeBridge(options) {
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const fake = {
    calls: [],
    listens: [],
    unlistens: [],
    violations: [],
    answers: Object.assign({}, options.answers),
    queues: {},
    held: [],
    handlers: {},
    // Commands after which the fake emits an event, as the native side does for
    // open_chat / close_chat.
    follow: Object.assign({}, options.follow),
  };

  function settleWith(entry, resolve, reject) {
    if (entry && Object.prototype.hasOwnProperty.call(entry, "error")) reject(clone(entry.error));
    else resolve(clone(entry ? entry.value : null));
  }

  fake.answer = (name, value) => { fake.answers[name] = { value }; };
  fake.reject = (name, error) => { fake.answers[name] = { error }; };
  fake.hold = (name) => { fake.answers[name] = { hold: true }; };
  fake.queue = (name, entries) => { fake.queues[name] = (fake.queues[name] || []).concat(entries); };
  fake.settle = (name, entry) => {
    const i = fake.held.findIndex((h) => h.name === name);
    if (i < 0) throw new Error("no held call of " + name);
    const [h] = fake.held.splice(i, 1);
    settleWith(entry, h.resolve, h.reject);
  };
  fake.callsOf = (name) => fake.calls.filter((c) => c.name === name);
  fake.emit = (name, payload) => {
    for (const h of (fake.handlers[name] || []).slice()) h.fn({ event: name, id: h.id, payload: clone(payload) });
  };
  fake.listenerCount = (name) => (fake.handlers[name] || []).length;

  let nextId = 1;
  window.__fake = fake;
  window.__SHELL__ = {
    core: {
      invoke(name, args) {
        fake.calls.push({ name, args: clone(args), at: Date.now() });
        return new Promise((resolve, reject) => {
          const queued = fake.queues[name];
          const entry = queued && queued.length ? queued.shift() : fake.answers[name];
          if (!entry) {
            reject("unknown command " + name);
            return;
          }
          if (entry.hold) {
            fake.held.push({ name, resolve, reject });
            return;
          }
          settleWith(entry, resolve, reject);
          if (fake.follow[name] && !entry.error) {
            const eventName = fake.follow[name];
            Promise.resolve().then(() => fake.emit(eventName, null));
          }
        });
      },
    },
    event: {
      listen(name, fn) {
        const id = nextId++;
        fake.listens.push(name);
        (fake.handlers[name] = fake.handlers[name] || []).push({ id, fn });
        return Promise.resolve(() => {
          fake.unlistens.push(name);
          fake.handlers[name] = (fake.handlers[name] || []).filter((h) => h.id !== id);
        });
      },
    },
  };

  document.addEventListener("securitypolicyviolation", (e) => {
    fake.violations.push(e.violatedDirective + " " + e.blockedURI);
  });
};
