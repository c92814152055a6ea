// The bridge to the native side. This module is the only reader of window.__SHELL__:
// every other module calls invoke and listen, so a page opened outside the desktop
// program (a browser preview) fails in one known way.

const SHELL = window.__SHELL__;
export const IN_SHELL = !!(SHELL && SHELL.core && typeof SHELL.core.invoke === "function");
const CAN_LISTEN = IN_SHELL && !!SHELL.event && typeof SHELL.event.listen === "function";

export const PREVIEW_ERROR = "没有桌面应用的桥接对象 window.__SHELL__：页面不在潮粒桌面应用内";

export function invoke(name, args) {
  if (!IN_SHELL) return Promise.reject(new Error(PREVIEW_ERROR));
  try {
    return Promise.resolve(args === undefined ? SHELL.core.invoke(name) : SHELL.core.invoke(name, args));
  } catch (err) {
    return Promise.reject(err);
  }
}

// Resolves with a function that ends the subscription (null without events).
export function listen(name, handler) {
  if (!CAN_LISTEN) return Promise.resolve(null);
  const onEvent = function (ev) {
    try {
      handler(ev ? ev.payload : undefined);
    } catch (err) {
      console.error("event " + name + ":", err);
    }
  };
  try {
    return Promise.resolve(SHELL.event.listen(name, onEvent)).then(function (unlisten) {
      return typeof unlisten === "function" ? unlisten : null;
    });
  } catch (err) {
    return Promise.reject(err);
  }
}

// The native side rejects with plain texts; thrown errors carry a message.
export function errorText(err) {
  if (err !== null && typeof err === "object" && err.message !== undefined) return String(err.message);
  return String(err);
}

export function ignore() {}
