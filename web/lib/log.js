// Page diagnostics go to the audit log; nobody waits for them and their failure is silent.
import { IN_SHELL, invoke, ignore } from "./bridge.js";
import { LOG_BOOTSTRAP, LOG_FRONTEND } from "./names.js";

function logLine(command, tag, detail) {
  if (!IN_SHELL) return;
  invoke(command, { event: tag, detail: detail }).catch(ignore);
}

export function logFrontend(tag, detail) { logLine(LOG_FRONTEND, tag, detail); }
export function logBootstrap(tag, detail) { logLine(LOG_BOOTSTRAP, tag, detail); }
