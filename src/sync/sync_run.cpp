#include "sync/sync_run.h"

#include <algorithm>
#include <utility>

#include "base/guarded.h"
#include "base/json_write.h"
#include "base/unicode_text.h"
#include "relay/relay_error.h"
#include "relay/relay_request.h"
#include "state/app_state.h"
#include "state/names.h"
#include "state/relay_state.h"
#include "state/store_relay_config.h"
#include "sync/sync_merge.h"
#include "sync/sync_requests.h"

namespace tidemote::sync {
namespace {

using SyncResult = std::expected<state::SyncStatus, std::string>;

constexpr std::size_t stored_limit = 200;
// A merge is redone from a fresh snapshot when the stores changed under it; changes
// come at the user's pace, so a few rounds always suffice.
constexpr int merge_attempts = 5;

std::unexpected<std::string> poisoned() { return std::unexpected(std::string(base::poisoned_lock_text)); }

relay::RelayError unreadable_reply(const std::string& reader_error, uint16_t status) {
  return relay::RelayError{"bad_response", "中继响应解析失败: " + reader_error, std::nullopt, status, std::nullopt};
}

std::string compact_text(const base::JsonValue& value) {
  return value.to_nlohmann().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

template <typename T>
std::vector<T> last_items(const std::vector<T>& items, std::size_t limit) {
  if (items.size() <= limit) return items;
  return std::vector<T>(items.end() - static_cast<std::ptrdiff_t>(limit), items.end());
}

std::optional<relay::RelayAccess> copy_access(state::AppState& state, uint64_t* revision = nullptr) {
  auto relay = state.relay_state.lock();
  if (!relay) return std::nullopt;
  if (revision != nullptr) *revision = (*relay)->relay_config.sync_revision;
  return state::relay_access(**relay);
}

std::size_t upload_size(const SyncState& upload) {
  auto text = base::write_compact(sync_state_json(upload));
  return text ? text->size() : 0;
}

// Chat items may go for the size only when that can make the upload fit: when the
// rest of the state is over the limit on its own, dropping them all would lose the
// user's chat and the upload would still be too large.
// The chat items step aside for the measure instead of the rest being copied.
bool fits_without_chats(SyncState& upload) {
  std::vector<SyncChatItem> chats = std::exchange(upload.chat_history, {});
  const bool fits = upload_size(upload) <= sync_size_limit;
  upload.chat_history = std::move(chats);
  return fits;
}

// Merges the cloud state into a fresh snapshot and applies it, again from a newer
// snapshot while the stores keep changing under the merge.
std::expected<SyncState, std::string> merge_into_stores(state::AppState& state, const SyncState& cloud,
                                                        uint64_t revision) {
  for (int attempt = 0; attempt < merge_attempts; ++attempt) {
    auto local = build_sync_snapshot(state);
    if (!local) return std::unexpected(local.error());
    SyncState merged = merge_sync_state(*local, cloud);
    auto applied = apply_sync_state(state, merged, revision, &*local);
    if (!applied) return std::unexpected(applied.error());
    // Only data that changed the stores is news for the pages: the cloud's copy of
    // this device's own uploads merges into what the stores already hold, and what a
    // chat turn or the learning step stores meanwhile is this device's own.
    if (applied->changed_stores) state::note_sync_merged(state);
    if (applied->complete) return merged;
  }
  return std::unexpected(std::string("同步失败：本地数据一直在变，稍后再同步"));
}

// The run after "syncing" was set; every failure path here reports or returns an error.
SyncResult run_started(state::AppState& state, platform::Shell& shell, relay::RelayAccess access,
                       uint64_t stored_revision, bool pull_first) {
  const auto fail = [&](const relay::RelayError& error) -> SyncResult {
    return std::unexpected(report_sync_failure(state, shell, error, relay::token_sent(access)));
  };

  SyncState upload;
  uint64_t base = stored_revision;
  if (pull_first) {
    auto reply = relay::relay_request(access, "GET", "/v1/sync", std::nullopt);
    if (!reply) return fail(reply.error());
    if (!relay::is_success_status(reply->status))
      return fail(relay::parse_relay_error(reply->status, compact_text(reply->value)));
    auto response = read_sync_get_response(reply->value);
    if (!response) return fail(unreadable_reply(response.error(), reply->status));
    auto merged = merge_into_stores(state, response->state, response->revision);
    if (!merged) return std::unexpected(merged.error());
    upload = std::move(*merged);
    base = response->revision;
  } else {
    auto snapshot = build_sync_snapshot(state);
    if (!snapshot) return std::unexpected(snapshot.error());
    upload = std::move(*snapshot);
  }

  // Trimming before the first upload: the oldest chat items go, ten at a time.
  while (upload_size(upload) > sync_size_limit && !upload.chat_history.empty() && fits_without_chats(upload)) {
    std::size_t removed = 0;
    {
      auto chats = state.chat_store.lock();
      if (!chats) break;
      auto dropped = drop_oldest_chats(**chats, sync_trim_step);
      if (!dropped || *dropped == 0) break;
      removed = *dropped;
    }
    state.audit(state::audit_tag::sync_trim, "同步体超限预裁剪，丢最旧聊天 " + std::to_string(removed) + " 条");
    auto snapshot = build_sync_snapshot(state);
    if (!snapshot) return std::unexpected(snapshot.error());
    upload = std::move(*snapshot);
  }

  bool conflict_retried = false;
  bool too_large_retried = false;
  while (true) {
    auto current = copy_access(state);
    if (!current) return poisoned();
    access = std::move(*current);
    auto reply = relay::relay_request(access, "PUT", "/v1/sync", sync_put_body(base, upload));

    if (reply && relay::is_success_status(reply->status)) {
      const base::JsonValue* given = reply->value.find("revision");
      const uint64_t revision = given != nullptr && given->kind() == base::JsonValue::Kind::unsigned_integer
                                    ? given->as_unsigned()
                                    : base + 1;
      if (auto relay = state.relay_state.lock()) (*relay)->relay_config.sync_revision = revision;
      (void)state::store_relay_config(state);
      state::set_sync_status(state, shell, "synced", "已同步");
      return state::sync_status_snapshot(state);
    }

    if (reply && reply->status == 409) {
      const base::JsonValue* given = reply->value.find("revision");
      const uint64_t revision =
          given != nullptr && given->kind() == base::JsonValue::Kind::unsigned_integer ? given->as_unsigned() : 0;
      if (conflict_retried) {
        state::set_sync_status(state, shell, "conflict", "同步冲突，点“立即同步”重试");
        return std::unexpected(std::string("同步冲突"));
      }
      // Without the cloud's state a merge would be local data alone, and uploading it
      // would overwrite what other devices stored: nothing is uploaded then.
      const base::JsonValue* cloud_value = reply->value.find("state");
      if (cloud_value == nullptr) return fail(unreadable_reply("missing field `state`", 409));
      auto cloud = read_sync_state(*cloud_value);
      if (!cloud) return fail(unreadable_reply(cloud.error(), 409));
      auto merged = merge_into_stores(state, *cloud, revision);
      if (!merged) return std::unexpected(merged.error());
      upload = std::move(*merged);
      base = revision;
      conflict_retried = true;
      continue;
    }

    const relay::RelayError error =
        reply ? relay::parse_relay_error(reply->status, compact_text(reply->value)) : reply.error();
    if (error.http_status == 413 && !too_large_retried && fits_without_chats(upload)) {
      std::size_t removed = 0;
      {
        auto chats = state.chat_store.lock();
        if (!chats) return poisoned();
        removed = drop_oldest_chats(**chats, sync_too_large_step).value_or(0);
      }
      state.audit(state::audit_tag::sync_too_large, "同步超限，丢最旧聊天 " + std::to_string(removed) + " 条后重试");
      auto snapshot = build_sync_snapshot(state);
      if (!snapshot) return std::unexpected(snapshot.error());
      upload = std::move(*snapshot);
      too_large_retried = true;
      continue;
    }
    return fail(error);
  }
}

}  // namespace

SyncResult run_sync(state::AppState& state, platform::Shell& shell, bool pull_first) {
  auto one_run_at_a_time = state.sync_run_lock.lock();
  if (!one_run_at_a_time) return poisoned();
  uint64_t stored_revision = 0;
  auto access = copy_access(state, &stored_revision);
  if (!access) return poisoned();
  if (!relay::has_session_token(access->session_token)) {
    state::set_sync_status(state, shell, "not_logged_in", "");
    return std::unexpected(std::string("未登录"));
  }
  // The token is never sent in clear text to another host, and without it the relay
  // cannot know the user: say why instead of asking (logging in again cannot help).
  if (relay::withholds_session_token(*access)) {
    state::set_sync_status(state, shell, "pending", "未同步：中继地址要用 https");
    return std::unexpected(std::string("中继地址没用 https，登录凭证不能明着传过去，换成 https 的地址再同步"));
  }
  state::set_sync_status(state, shell, "syncing", "同步中…");
  SyncResult result = run_started(state, shell, std::move(*access), stored_revision, pull_first);
  // A run that stopped on a local error (a lock, a save) must not leave "syncing"
  // standing: the user gets the retry state and the next change or "立即同步" tries again.
  if (!result && state::sync_status_snapshot(state).state == "syncing") {
    state::set_sync_status(state, shell, "pending", "未同步，稍后自动重试");
  }
  return result;
}

std::expected<SyncState, std::string> build_sync_snapshot(state::AppState& state) {
  SyncState snapshot;
  {
    auto memories = state.memory_store.lock();
    if (!memories) return poisoned();
    snapshot.memories = (*memories)->items;
  }
  {
    auto chats = state.chat_store.lock();
    if (!chats) return poisoned();
    snapshot.chat_history.reserve((*chats)->items.size());
    for (const store::ChatHistoryItem& item : (*chats)->items)
      snapshot.chat_history.push_back(sync_chat_item_from(item));
  }
  {
    auto settings = state.user_settings.lock();
    if (!settings) return poisoned();
    snapshot.settings = sync_settings_from(**settings);
  }
  {
    auto relay = state.relay_state.lock();
    if (!relay) return poisoned();
    snapshot.deleted_memory_ids = (*relay)->relay_config.deleted_memory_ids;
    snapshot.chat_cleared_at = (*relay)->relay_config.chat_cleared_at;
  }
  return snapshot;
}

std::expected<SyncApply, std::string> apply_sync_state(state::AppState& state, const SyncState& merged,
                                                       uint64_t revision, const SyncState* expected_local) {
  SyncApply result;
  {
    auto memories = state.memory_store.lock();
    if (!memories) return poisoned();
    if (expected_local != nullptr && (*memories)->items != expected_local->memories) return result;
    std::vector<store::MemoryItem> items = last_items(merged.memories, stored_limit);
    const bool changed = items != (*memories)->items;
    if (auto saved = store::replace_memory_items(**memories, std::move(items)); !saved) {
      return std::unexpected(saved.error());
    }
    result.changed_stores |= changed;
  }
  {
    auto chats = state.chat_store.lock();
    if (!chats) return poisoned();
    if (expected_local != nullptr) {
      const std::vector<store::ChatHistoryItem>& items = (*chats)->items;
      const std::vector<SyncChatItem>& expected = expected_local->chat_history;
      const bool same = std::equal(items.begin(), items.end(), expected.begin(), expected.end(),
                                   [](const store::ChatHistoryItem& item, const SyncChatItem& copy) {
                                     return sync_chat_item_from(item) == copy;
                                   });
      if (!same) return result;
    }
    std::vector<store::ChatHistoryItem> items;
    for (const SyncChatItem& item : last_items(merged.chat_history, stored_limit)) {
      items.push_back(chat_history_item_from(item));
    }
    const bool changed = items != (*chats)->items;
    if (auto saved = store::replace_chat_items(**chats, std::move(items)); !saved) {
      return std::unexpected(saved.error());
    }
    result.changed_stores |= changed;
  }
  {
    auto settings = state.user_settings.lock();
    if (!settings) return poisoned();
    const SyncSettings before = sync_settings_from(**settings);
    if (expected_local != nullptr && before != expected_local->settings) return result;
    store::Settings updated = **settings;
    if (!base::trim(merged.settings.nickname).empty()) updated.nickname = merged.settings.nickname;
    updated.soul = merged.settings.soul;
    if (!base::trim(merged.settings.soul_preset).empty()) updated.soul_preset = merged.settings.soul_preset;
    updated.settings_updated_at = merged.settings.settings_updated_at;
    store::normalize_settings(updated);
    result.changed_stores |= sync_settings_from(updated) != before;
    if (auto saved = store::save_settings_file(updated, state.settings_path); !saved) {
      return std::unexpected(saved.error());
    }
    **settings = std::move(updated);
  }
  {
    auto relay = state.relay_state.lock();
    if (!relay) return poisoned();
    store::RelayConfig& config = (*relay)->relay_config;
    if (expected_local != nullptr && (config.deleted_memory_ids != expected_local->deleted_memory_ids ||
                                      config.chat_cleared_at != expected_local->chat_cleared_at)) {
      return result;
    }
    result.changed_stores |=
        config.deleted_memory_ids != merged.deleted_memory_ids || config.chat_cleared_at != merged.chat_cleared_at;
    config.deleted_memory_ids = merged.deleted_memory_ids;
    config.chat_cleared_at = merged.chat_cleared_at;
    config.sync_revision = revision;
  }
  if (auto saved = state::store_relay_config(state); !saved) return std::unexpected(saved.error());
  result.complete = true;
  return result;
}

std::expected<std::size_t, std::string> drop_oldest_chats(store::ChatHistoryStore& store, std::size_t count) {
  const std::size_t removed = std::min(count, store.items.size());
  if (store.items.empty()) return 0;
  std::vector<store::ChatHistoryItem> kept(store.items.begin() + static_cast<std::ptrdiff_t>(removed),
                                           store.items.end());
  if (auto saved = store::replace_chat_items(store, std::move(kept)); !saved) return std::unexpected(saved.error());
  return removed;
}

}  // namespace tidemote::sync
