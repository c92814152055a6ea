// What the panels of a page share: a few facts that more than one panel reads, and
// two signals for the moments other panels react to. A panel changes only the facts it
// owns (noted beside each) and announces the change; it never reaches into another
// panel's elements.

export const state = {
  chatOpen: false,      // chat: the chat panel is shown
  sending: false,       // chat: a message is on its way to the relay
  idleSeconds: null,    // pet activity poll: seconds without input, null when unknown
  nickname: "主人",      // chat: what the whale calls the user
  // account: what the native side said about the login; before its first answer
  // nothing is blocked.
  account: { known: false, loggedIn: false, email: "" },
  quota: null,          // chat and account: the day's limits from the last reply
};

// Sending is blocked only once the native side has said "logged out".
export function loginBlocks() {
  return state.account.known && !state.account.loggedIn;
}

// Signals: CHAT_SHOWN_OR_HIDDEN after state.chatOpen changed, ACCOUNT_CHANGED after
// state.account (and with it perhaps state.quota) changed, FRESH_RELOAD when a sync
// brought another device's data (the panels read their data again), LOGIN_CONFIRMED
// after a login made on this page (the chat takes the focus).
export const CHAT_SHOWN_OR_HIDDEN = "chat";
export const ACCOUNT_CHANGED = "account";
export const FRESH_RELOAD = "fresh-reload";
export const LOGIN_CONFIRMED = "login-confirmed";

const watchers = new Map();

export function onSignal(signal, fn) {
  if (!watchers.has(signal)) watchers.set(signal, []);
  watchers.get(signal).push(fn);
}

export function signal(name) {
  for (const fn of watchers.get(name) || []) fn();
}
