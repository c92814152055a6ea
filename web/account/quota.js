// The quota panel in the chat: shown when the day's free messages are used up, with
// a "want more" button that tells the relay someone asked.
import { errorText, IN_SHELL, invoke } from "../lib/bridge.js";
import { byId, setText } from "../lib/dom.js";
import { WANT_MORE } from "../lib/names.js";

const quotaPanel = byId("quota-panel");
const quotaText = byId("quota-text");
const quotaMore = byId("quota-more");
const quotaMsg = byId("quota-msg");
let wantMoreSent = false;

export function showQuotaPanel(limits) {
  const limit = limits && Number(limits.daily_limit) > 0 ? limits.daily_limit : 0;
  setText(quotaText, limit > 0
    ? "今天的免费次数用完啦（" + limit + " 次/天，多台设备共享），明天再来找我玩。"
    : "今天的免费次数用完啦，明天再来找我玩。");
  quotaPanel.hidden = false;
}

export function mountQuota() {
  byId("quota-ok").addEventListener("click", function () { quotaPanel.hidden = true; });
  quotaMore.addEventListener("click", function () {
    if (!IN_SHELL || wantMoreSent) return;
    quotaMore.disabled = true;
    invoke(WANT_MORE).then(function () {
      wantMoreSent = true;
      setText(quotaMsg, "收到啦，我们记下了。更多次数怎么开还没定，定下来会告诉你。");
      quotaMsg.classList.remove("error");
      quotaMsg.hidden = false;
    }, function (err) {
      quotaMore.disabled = false;
      setText(quotaMsg, errorText(err));
      quotaMsg.classList.add("error");
      quotaMsg.hidden = false;
    });
  });
}
