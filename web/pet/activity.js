// The activity poll: every 5 s the native side tells how long the user has been idle
// and whether they are typing. Long idleness puts the whale to sleep (Z's); a minute
// of it makes the whale blow a bubble now and then; typing quickens its swimming.
import { ignore, invoke } from "../lib/bridge.js";
import { byId } from "../lib/dom.js";
import { GET_ACTIVITY_STATUS } from "../lib/names.js";
import { state } from "../lib/page_state.js";
import { mouthPoint } from "./drawing.js";
import { spawnBubble, spawnZ } from "./effects.js";
import { currentFace, recomputeFace } from "./faces.js";

const root = byId("root");

function pollActivity() {
  invoke(GET_ACTIVITY_STATUS).then(function (status) {
    const idle = status && typeof status.idle_seconds === "number" ? status.idle_seconds : null;
    state.idleSeconds = idle;
    root.classList.toggle("typing", !!(status && status.typing_now === true));
    recomputeFace();
    if (currentFace() === "sleeping") {
      spawnZ();
    } else if (idle !== null && idle >= 60 && !state.chatOpen) {
      const p = mouthPoint();
      spawnBubble(p.x, p.y);
    }
  }, ignore);
}

export function startActivityPoll() {
  pollActivity();
  setInterval(pollActivity, 5000);
}
