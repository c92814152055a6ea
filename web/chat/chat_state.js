// What the chat's own modules share.

// The stored history as this page knows it.
export const chatHistory = {
  loaded: false,
  failed: false,
  rendered: false,
  attempts: 0,
  count: 0,
  inFlight: 0,
  retryTimer: 0,
};

// What the whale calls the user; the native side's answer replaces it.
export const names = { nickname: "主人" };
