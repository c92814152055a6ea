// Sync feedback on the pet page: the last sync status the native side reported,
// short toasts when it turns to offline or conflict (and back to synced), and a fresh
// reload of the panels when a sync merged another device's data in.
import { FRESH_RELOAD, signal, state } from "../lib/page_state.js";
import { toast } from "../lib/toast.js";

const sync = {
  status: { state: "not_logged_in", revision: 0, last_synced_at: "", message: "" },
  lastRevision: -1,
  toastState: "",
};

function twoDigits(n) { return (n < 10 ? "0" : "") + n; }

// The words for a sync status on the pet page.
export function syncStateText(status) {
  const s = status || {};
  const message = s.message ? String(s.message) : "";
  switch (s.state) {
    case "synced": {
      const when = s.last_synced_at ? new Date(String(s.last_synced_at)) : null;
      return when && !isNaN(when.getTime())
        ? "已同步 " + twoDigits(when.getHours()) + ":" + twoDigits(when.getMinutes())
        : "已同步";
    }
    case "syncing": return "同步中…";
    case "offline": return "未同步，联网后自动同步";
    case "conflict": return "同步冲突，去设置里点“立即同步”重试";
    case "pending": return message || "待同步…";
    case "not_logged_in": return "未登录";
    default: return message;
  }
}

function runToasts(status) {
  const previous = sync.toastState;
  const current = status ? String(status.state) : "";
  if (!status || !state.account.loggedIn) {
    sync.toastState = current;
    return;
  }
  if (current === previous) return;
  sync.toastState = current;
  if (current === "offline" || current === "conflict") toast(syncStateText(status), true);
  else if (current === "synced" && (previous === "offline" || previous === "conflict")) toast("已同步", false);
}

// Takes a reported status; true when its revision differs from the last one seen.
export function takeSyncStatus(status) {
  const revision = Number(status.revision);
  const changed = revision !== sync.lastRevision;
  sync.status = status;
  sync.lastRevision = revision;
  runToasts(status);
  return changed;
}

export function lastSyncStatus() { return sync.status; }

// Set when a reload came while a reply was on its way: emptying the list then would
// take the reply's message from under it. The native side says a merge only once, so
// the page keeps it until the reply has arrived.
let reloadOwed = false;

// Another device's data was merged in: every panel reads its data again, once the
// reply on its way (if any) has arrived.
export function freshReload() {
  if (state.sending) {
    reloadOwed = true;
    return;
  }
  reloadOwed = false;
  signal(FRESH_RELOAD);
}

// A send has ended: the reload it held back runs now.
export function reloadIfOwed() {
  if (reloadOwed) freshReload();
}

// A new synced revision that brought another device's data. A revision of this
// device's own upload reloads nothing: the notes, thumbnails and questions on the
// page would vanish while what they refer to is still going on. One that comes while
// a reply is on its way reloads after the reply (freshReload).
export function bringsOtherData(status, revisionChanged) {
  return revisionChanged && status.state === "synced" && status.merged === true;
}

// "sync-status" from the native side.
export function onSyncStatus(status) {
  if (!status || typeof status !== "object") return;
  const changed = takeSyncStatus(status);
  if (state.account.loggedIn && bringsOtherData(status, changed)) freshReload();
}
