// The approval dialog and the result strip: a console command requested by a page
// runs only after "允许执行" here; every request is asked anew. The outcome shows in
// the strip, a toast and, with the chat open, a whale message.
import { errorText, invoke } from "../lib/bridge.js";
import { reportClickRegions } from "../lib/click_regions.js";
import { byId, firstChars, setText } from "../lib/dom.js";
import { CMD_DECIDE } from "../lib/names.js";
import { state } from "../lib/page_state.js";
import { toast } from "../lib/toast.js";
import { addMessage } from "../chat/messages.js";
import { hideBubble } from "../pet/bubble.js";

// After a newer request replaced the shown one, its buttons wait this long, so that a
// click meant for the old request does not decide the new one.
const REPLACED_PAUSE_MS = 800;

let shownId = null;     // the request in the dialog
let deciding = false;   // a decision is on its way
let pauseTimer = 0;

function paintButtons() {
  const blocked = deciding || pauseTimer !== 0;
  byId("approval-allow").disabled = blocked;
  byId("approval-deny").disabled = blocked;
}

function outputOf(result) {
  return String(result.stdout || "") + String(result.stderr || "");
}

function codeText(result) {
  return result.exit_code === null || result.exit_code === undefined ? "?" : String(result.exit_code);
}

// No exit code and no time-out: the command never ran (it failed to start).
function failedToStart(result) {
  return !result.timed_out && (result.exit_code === null || result.exit_code === undefined);
}

function showStrip(result) {
  const title = result.message ? String(result.message) : result.approved ? "命令已执行" : "已拒绝";
  setText(byId("result-title"), title);
  setText(byId("result-body"), firstChars(outputOf(result), 500));
  byId("result-strip").hidden = false;
  reportClickRegions();
}

function hideDialog() {
  byId("approval").hidden = true;
  shownId = null;
  reportClickRegions();
}

export function onApprovalRequested(payload) {
  if (!payload || payload.id === undefined || payload.id === null) return;
  const replacing = shownId !== null && !byId("approval").hidden;
  shownId = String(payload.id);
  const purpose = payload.purpose ? String(payload.purpose) : "";
  setText(byId("approval-purpose"), "用途：" + (purpose || "（Agent 没说明用途）"));
  setText(byId("approval-command"), payload.command == null ? "" : String(payload.command));
  byId("approval").hidden = false;
  if (replacing) {
    clearTimeout(pauseTimer);
    pauseTimer = setTimeout(function () {
      pauseTimer = 0;
      paintButtons();
    }, REPLACED_PAUSE_MS);
  }
  paintButtons();
  hideBubble();
  reportClickRegions();
}

function decide(approved) {
  if (shownId === null || deciding || pauseTimer !== 0) return;
  const id = shownId;
  deciding = true;
  paintButtons();
  invoke(CMD_DECIDE, { id: id, approved: approved }).then(function (result) {
    deciding = false;
    // A newer request may have replaced this one meanwhile: that one stays asked.
    if (shownId === id) hideDialog();
    paintButtons();
    const r = result && typeof result === "object" ? result : {};
    if (r.approved && r.executed) {
      // The strip first: the toast then takes its place above it.
      showStrip(r);
      if (r.timed_out) toast("命令超时（30 秒）已终止", true);
      else if (failedToStart(r)) toast("命令未能启动", true);
      else toast("命令已执行，退出码 " + codeText(r));
    } else if (!r.approved) {
      toast("已拒绝，没有执行");
    }
  }, function (err) {
    deciding = false;
    paintButtons();
    toast("审批失败：" + errorText(err), true);
  });
}

export function onCmdDecided(payload) {
  if (!payload || typeof payload !== "object") return;
  if (payload.approved && payload.executed) showStrip(payload);
  if (!state.chatOpen) return;
  let line;
  if (!payload.approved) line = "那条命令我没执行（你拒绝了）。";
  else if (payload.timed_out) line = "命令超时（30 秒）已终止。";
  else if (failedToStart(payload)) line = "那条命令没能启动。";
  else line = "命令执行完了，退出码 " + codeText(payload) + "。";
  const output = outputOf(payload).trim();
  if (output) line += "\n" + firstChars(output, 300);
  addMessage("whale", line);
}

export function mountApproval() {
  byId("approval-allow").addEventListener("click", function () { decide(true); });
  byId("approval-deny").addEventListener("click", function () { decide(false); });
  byId("result-strip").addEventListener("click", function () {
    byId("result-strip").hidden = true;
    reportClickRegions();
  });
}
