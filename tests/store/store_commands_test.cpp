/*
 * Runs the settings, memory and chat history commands against a real application state whose
 * stores write to a temporary folder. A command locks its store, changes and saves it, records in
 * the relay configuration what sync must know, and asks for a sync through a hook that here only
 * counts. The tests check the answer, the files, the audit log and that count together, because a
 * command can fail after part of its work is done. Failed locks are produced on purpose by
 * throwing while one is held.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <sstream>
#include <stdexcept>

#include "chat/chat_history_commands.h"
#include "memory/memory_commands.h"
#include "platform/headless/headless_shell.h"
#include "settings/settings_commands.h"
#include "state/app_state.h"
#include "state/store_relay_config.h"
#include "support/temp_folder.h"

namespace tidemote::store {
namespace {

using testing::read_text;
using testing::TempFolder;
using testing::write_text;

// An application state over real files in a temporary folder, with the seams
// recording what they were asked to do.
struct StoreState {
  // The paths handed to the stores come from data_dir(), which needs folder; it is declared first
  // and so already exists. The state's own paths must point into the same temporary folder, or the
  // commands would write elsewhere than the tests look.
  StoreState() {
    RelayConfig config = relay_config_default();
    config.device_id = "d";
    state = std::make_unique<state::AppState>(clock, state::RelayState{config, relay::RelayClient(), false},
                                              MemoryStore{memory_file_path(data_dir()), {}},
                                              ChatHistoryStore{chat_history_path(data_dir()), {}}, settings_default(),
                                              store::GreetingState{}, state::SyncStatus{});
    state->data_dir = data_dir();
    state->config_dir = folder / "config";
    state->settings_path = folder / "config/settings.json";
    state->audit_log_path = data_dir() / "audit.log";
    // This hook and the next capture the fixture's address, so a StoreState has to stay where it
    // was built.
    state->hooks.request_sync = [this](platform::Shell&) { ++sync_requests; };
    state->hooks.apply_autostart = [this](bool enabled) -> std::expected<void, std::string> {
      // The call is recorded before the failure is returned, so a test can tell a switch that
      // failed from one that was not tried.
      autostart_calls.push_back(enabled);
      if (!autostart_failure.empty()) return std::unexpected(autostart_failure);
      return {};
    };
  }
  std::filesystem::path data_dir() const { return folder / "data"; }
  std::string audit() const { return read_text(data_dir() / "audit.log"); }
  // Returns a copy, and the lock is released with the statement, so a test can look at the result
  // without blocking a later command.
  RelayConfig relay_config() { return (*state->relay_state.lock())->relay_config; }

  template <typename T>
  static void poison(base::Guarded<T>& part) {
    // The exception leaves the block while access still holds the lock. Unwinding destroys access,
    // and that is the moment the lock is marked failed; a plain unlock would leave it usable.
    try {
      auto access = part.lock();
      throw std::runtime_error("a holder failed");
    } catch (const std::runtime_error&) {
      // the lock is marked failed now
    }
  }

  // Declared ahead of state so that the folder outlives it: members are destroyed in reverse
  // order.
  TempFolder folder;
  // The odd milliseconds are useful: a stamp with full precision ends in .678, while a chat
  // entry's ts stops at the whole second.
  base::FixedClock clock{std::chrono::system_clock::time_point(std::chrono::milliseconds(1767323045678))};
  platform::HeadlessShell shell;
  std::unique_ptr<state::AppState> state;
  int sync_requests = 0;
  std::vector<bool> autostart_calls;
  // Empty means that the switch succeeds; other text becomes its error.
  std::string autostart_failure;
};

// The page sends a whole record, but the workspace and the time stamp are not its to set: the
// stored workspace wins, and the stamp comes from the clock when a synced field has changed.
TEST(SettingsCommands, SaveKeepsTheWorkspaceAndStampsSyncedChanges) {
  StoreState s;
  (*s.state->user_settings.lock())->workspace_root = "/home/u/ws";
  std::ostringstream errors;

  Settings incoming;
  incoming.workspace_root = "/elsewhere";
  incoming.settings_updated_at = "from the page";
  incoming.nickname = "阿明";
  // Not an accepted size, so the answer shows 200: the caller gets the record as stored and not as
  // sent.
  incoming.pet_size = 150;
  incoming.autostart = false;
  incoming.age_confirmed = incoming.is_adult = incoming.stats_opt_in = true;
  auto saved = settings::save_settings(*s.state, s.shell, incoming, errors);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ((*saved)["workspace_root"], "/home/u/ws");
  EXPECT_EQ((*saved)["settings_updated_at"], "2026-01-02T03:04:05.678Z");
  EXPECT_EQ((*saved)["pet_size"], 200);
  EXPECT_EQ(saved->begin().key(), "schema_version");  // field order
  EXPECT_EQ(s.sync_requests, 1);
  // One element, not a size: the hook ran exactly once, with false.
  EXPECT_EQ(s.autostart_calls, std::vector<bool>{false});
  EXPECT_TRUE((*s.state->relay_state.lock())->stats_allowed);
  // Loading and rendering again must give the same bytes, so what was written is already in
  // normalised form.
  EXPECT_EQ(read_text(s.state->settings_path), settings_file_text(load_settings_file(s.state->settings_path)).value());
  EXPECT_EQ(settings::get_settings(*s.state).value(), *saved);

  // Only blanks around the nickname changed: no stamp and no sync, but stored as sent.
  s.clock.advance(std::chrono::seconds(5));
  incoming.nickname = " 阿明 ";
  saved = settings::save_settings(*s.state, s.shell, incoming, errors);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ((*saved)["nickname"], " 阿明 ");
  // The clock moved five seconds, so a new stamp would end in 10.678; the old one shows that this
  // save did not touch it.
  EXPECT_EQ((*saved)["settings_updated_at"], "2026-01-02T03:04:05.678Z");
  EXPECT_EQ(s.sync_requests, 1);
}

// Only a change to a synced field stamps the record and asks for a sync. Nicknames are compared
// without surrounding blanks, Unicode ones included, and presets as they were sent.
TEST(SettingsCommands, ChangeDetectionTable) {
  struct Case {
    std::function<void(Settings&)> change;
    bool synced;
    const char* what;
  };
  // Two rows end up with the stored value they began with and still count as changes. An empty
  // nickname differs from 主人 before it is replaced by it, and "Gentle" differs from tidemote
  // before normalising turns it back.
  const Case cases[] = {
      {[](Settings&) {}, false, "nothing"},
      {[](Settings& n) { n.nickname = "  主人\u3000"; }, false, "nickname blanks"},
      {[](Settings& n) { n.nickname = ""; }, true, "empty nickname (stored as 主人)"},
      {[](Settings& n) { n.soul = " 温柔 "; }, true, "soul"},
      {[](Settings& n) { n.soul_preset = "gentle"; }, true, "preset"},
      {[](Settings& n) { n.soul_preset = "Gentle"; }, true, "preset compared before normalising"},
      {[](Settings& n) { n.pet_size = 280; }, false, "other field"},
  };
  for (const Case& c : cases) {
    // A new state for each row keeps the sync count at 0 or 1 and starts with an empty stamp, so
    // no row sees the effects of another.
    StoreState s;
    Settings incoming = settings_default();
    c.change(incoming);
    std::ostringstream errors;
    auto saved = settings::save_settings(*s.state, s.shell, incoming, errors);
    ASSERT_TRUE(saved.has_value()) << c.what;
    EXPECT_EQ(s.sync_requests, c.synced ? 1 : 0) << c.what;
    EXPECT_EQ((*saved)["settings_updated_at"], c.synced ? "2026-01-02T03:04:05.678Z" : "") << c.what;
    // Blanks around a name are ignored when comparing but kept when storing, so just the empty
    // name is replaced in this table.
    EXPECT_EQ((*saved)["nickname"], incoming.nickname.empty() ? "主人" : incoming.nickname) << c.what;
  }
}

TEST(SettingsCommands, FailuresChangeNothing) {
  StoreState s;
  std::ostringstream errors;
  Settings incoming;
  incoming.nickname = "新名字";

  // The file cannot be written: the error text, and the old record stays.
  write_text(s.folder / "config", "a file where the folder should be");
  auto failed = settings::save_settings(*s.state, s.shell, incoming, errors);
  EXPECT_EQ(failed.error(), "Not a directory");
  EXPECT_EQ(settings::get_settings(*s.state).value()["nickname"], "主人");
  // Neither the autostart switch nor a sync may run for a record that did not reach the disk.
  EXPECT_TRUE(s.autostart_calls.empty());
  EXPECT_EQ(s.sync_requests, 0);
  // Clears the way, so that the next save can create the folder and succeed.
  std::filesystem::remove(s.folder / "config");

  // A failing autostart switch only writes its line.
  s.autostart_failure = "no autostart folder";
  // Already the default, and the switch is still called: the line expected below depends on that.
  incoming.autostart = true;
  ASSERT_TRUE(settings::save_settings(*s.state, s.shell, incoming, errors).has_value());
  // The stream is shared by the whole test, so an exact match also proves that the failed write
  // above added no line; its text went into the answer alone.
  EXPECT_EQ(errors.str(), "[tidemote] autostart enable failed: no autostart folder\n");

  // A failed relay lock skips the statistics flag; the save still succeeds.
  StoreState::poison(s.state->relay_state);
  EXPECT_TRUE(settings::save_settings(*s.state, s.shell, incoming, errors).has_value());

  // Without the settings lock there is no record to read or compare, so here both commands fail,
  // unlike with the relay lock above.
  StoreState::poison(s.state->user_settings);
  EXPECT_EQ(settings::get_settings(*s.state).error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(settings::save_settings(*s.state, s.shell, incoming, errors).error(),
            "poisoned lock: another task failed inside");
}

TEST(SettingsCommands, SavedFieldsLandOnTheRecordAsItStands) {
  StoreState s;
  std::ostringstream errors;
  {
    // Changed elsewhere after the page loaded: the chat confirmed a nickname, the pet
    // menu switched the ocean sound on, a sync brought a persona.
    auto settings = s.state->user_settings.lock();
    (*settings)->nickname = "小鲸迷";
    (*settings)->ocean_sound = true;
    (*settings)->soul_preset = "gentle";
    (*settings)->soul = "温柔一点";
    (*settings)->settings_updated_at = "2026-01-01T00:00:00.000Z";
  }
  // Two fields are sent and the rest come from the record as it is now. Filling the gaps with
  // defaults or with what the page once loaded would undo the changes made above.
  auto saved = settings::save_settings_fields(
      *s.state, s.shell, base::parse_json(R"({"pet_size":280,"first_run_done":true})").value(), errors);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ((*saved)["pet_size"], 280);
  EXPECT_EQ((*saved)["first_run_done"], true);
  EXPECT_EQ((*saved)["nickname"], "小鲸迷");
  EXPECT_EQ((*saved)["ocean_sound"], true);
  EXPECT_EQ((*saved)["soul_preset"], "gentle");
  EXPECT_EQ((*saved)["soul"], "温柔一点");
  EXPECT_EQ((*saved)["settings_updated_at"], "2026-01-01T00:00:00.000Z");
  // The persona and nickname differ from the defaults but not from the stored record, and that is
  // what they are compared with, so nothing counts as changed.
  EXPECT_EQ(s.sync_requests, 0);
  EXPECT_EQ(load_settings_file(s.state->settings_path).nickname, "小鲸迷");

  // The array form: the fields it does not reach keep their stored values too.
  saved = settings::save_settings_fields(*s.state, s.shell, base::parse_json(R"([1, true])").value(), errors);
  // By position, the two elements are schema_version and first_run_done, so the size of 280 from
  // the save before must still be there.
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ((*saved)["pet_size"], 280);
  EXPECT_EQ((*saved)["ocean_sound"], true);

  // An edited synced field is still stamped and synced; a page's workspace is ignored.
  saved = settings::save_settings_fields(
      *s.state, s.shell, base::parse_json(R"({"nickname":"阿明","workspace_root":"/elsewhere"})").value(), errors);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ((*saved)["nickname"], "阿明");
  // The state's own workspace was never set here, so keeping it gives the empty string.
  EXPECT_EQ((*saved)["workspace_root"], "");
  EXPECT_EQ((*saved)["settings_updated_at"], "2026-01-02T03:04:05.678Z");
  EXPECT_EQ(s.sync_requests, 1);
}

// The last two fields stay empty, and an item built this way is written without them: the JSON
// expected below ends with source.
MemoryItem memory(std::string id, std::string text) {
  return MemoryItem{std::move(id), std::move(text), MemoryKind::fact, "c", "u", "chat", {}, {}};
}

TEST(MemoryCommands, DeleteRemovesRecordsAndRemembers) {
  StoreState s;
  EXPECT_EQ(memory::get_memories(*s.state).value().dump(), "[]");
  // An unknown id is answered with false and not with an error, and it leaves no trace: no memory
  // file, no audit line, no sync.
  EXPECT_EQ(memory::delete_memory(*s.state, s.shell, "nope").value(), false);
  EXPECT_FALSE(std::filesystem::exists(memory_file_path(s.data_dir())));
  EXPECT_FALSE(std::filesystem::exists(s.data_dir() / "audit.log"));
  EXPECT_EQ(s.sync_requests, 0);

  std::string fifty;
  // Forty of one character, then ten of another, at three bytes each in UTF-8. The audit line must
  // stop after 40 characters, that is 120 bytes, and not cut one in half.
  for (int i = 0; i < 50; ++i) fifty += i < 40 ? "鲸" : "尾";
  {
    auto memories = s.state->memory_store.lock();
    (*memories)->items = {memory("a", fifty), memory("b", "keep"), memory("a", "second a")};
  }
  {
    auto relay = s.state->relay_state.lock();
    // Fills the list of deleted ids to its limit of 200, so the next one has to push out the
    // oldest.
    for (int i = 0; i < 200; ++i) (*relay)->relay_config.deleted_memory_ids.push_back("old-" + std::to_string(i));
  }
  // Both records with the id "a" go, since only "b" is left afterwards; the audit line quotes the
  // text of the first.
  EXPECT_EQ(memory::delete_memory(*s.state, s.shell, "a").value(), true);
  EXPECT_EQ(memory::get_memories(*s.state).value().dump(),
            R"([{"id":"b","text":"keep","kind":"fact","created_at":"c","updated_at":"u","source":"chat"}])");
  EXPECT_EQ(load_memory_file(memory_file_path(s.data_dir()))->items.size(), 1u);
  EXPECT_NE(s.audit().find("[DELETE_MEMORY] 删 1 条：" + std::string(fifty, 0, 40 * 3) + "\n"), std::string::npos);
  const RelayConfig config = s.relay_config();
  ASSERT_EQ(config.deleted_memory_ids.size(), 200u);
  // One id was added for the two removed records: 201 entries lose just old-0. Adding it twice
  // would have dropped old-1 as well.
  EXPECT_EQ(config.deleted_memory_ids.front(), "old-1");
  EXPECT_EQ(config.deleted_memory_ids.back(), "a");
  // Looks for "a" right before the closing bracket, so the newest id is last on disk too and not
  // only in memory.
  EXPECT_NE(read_text(relay_config_path(s.data_dir())).find("\"a\"\n  ]"), std::string::npos);
  EXPECT_EQ(s.sync_requests, 1);
}

TEST(MemoryCommands, ClearRemovesAllAndKeepsTheNewest200Ids) {
  StoreState s;
  {
    auto memories = s.state->memory_store.lock();
    // With the 100 old ids below this makes 250. Cutting to 200 drops the oldest 50, so the list
    // runs from old-50 to m149.
    for (int i = 0; i < 150; ++i) (*memories)->items.push_back(memory("m" + std::to_string(i), "t"));
  }
  {
    auto relay = s.state->relay_state.lock();
    for (int i = 0; i < 100; ++i) (*relay)->relay_config.deleted_memory_ids.push_back("old-" + std::to_string(i));
  }
  EXPECT_TRUE(memory::clear_memories(*s.state, s.shell).value().is_null());
  EXPECT_EQ(memory::get_memories(*s.state).value().dump(), "[]");
  EXPECT_EQ(read_text(memory_file_path(s.data_dir())), "{\n  \"version\": 1,\n  \"items\": []\n}");
  EXPECT_NE(s.audit().find("[CLEAR_MEMORIES] 清空前 150 条\n"), std::string::npos);
  const RelayConfig config = s.relay_config();
  ASSERT_EQ(config.deleted_memory_ids.size(), 200u);
  EXPECT_EQ(config.deleted_memory_ids.front(), "old-50");
  EXPECT_EQ(config.deleted_memory_ids.back(), "m149");
  EXPECT_EQ(s.sync_requests, 1);

  // Clearing an empty store still saves, audits and asks for a sync.
  EXPECT_TRUE(memory::clear_memories(*s.state, s.shell).has_value());
  EXPECT_NE(s.audit().find("[CLEAR_MEMORIES] 清空前 0 条\n"), std::string::npos);
  EXPECT_EQ(s.sync_requests, 2);
}

// The memory file is saved before the relay configuration is touched, so a failed relay lock
// leaves the removal done and on disk. A sync is still requested, but the answer is the error.
TEST(MemoryCommands, FailedLocks) {
  StoreState s;
  (*s.state->memory_store.lock())->items = {memory("a", "t")};
  StoreState::poison(s.state->relay_state);
  // Removed, but the deleted id never reached disk: not an answer of success.
  EXPECT_EQ(memory::delete_memory(*s.state, s.shell, "a").error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(load_memory_file(memory_file_path(s.data_dir()))->items.size(), 0u);
  EXPECT_EQ(s.sync_requests, 1);

  StoreState::poison(s.state->memory_store);
  // The prefix tells which lock failed. The relay lock is still failed as well, so this text also
  // shows that the memory lock is taken first.
  const std::string failed = "记忆锁失败: poisoned lock: another task failed inside";
  EXPECT_EQ(memory::get_memories(*s.state).error(), failed);
  EXPECT_EQ(memory::delete_memory(*s.state, s.shell, "a").error(), failed);
  EXPECT_EQ(memory::clear_memories(*s.state, s.shell).error(), failed);
}

TEST(MemoryCommands, SaveFailureIsReturned) {
  StoreState s;
  (*s.state->memory_store.lock())->items = {memory("a", "t")};
  // A regular file takes the place of the folder that should hold the memory file, so creating
  // that folder fails.
  write_text(s.data_dir() / "tidemote", "blocker");
  EXPECT_EQ(memory::delete_memory(*s.state, s.shell, "a").error(), "建记忆目录失败: Not a directory");
  // The list in memory must not run ahead of the disk: an item that vanished here would be back
  // after a restart.
  EXPECT_EQ(memory::get_memories(*s.state).value().size(), 1u);  // still there, as on disk
  EXPECT_EQ(s.sync_requests, 0);
}

// Clearing empties the history on disk and also records the time of clearing in the relay
// configuration, with milliseconds, so that sync has it.
TEST(ChatHistoryCommands, GetAndClear) {
  StoreState s;
  EXPECT_EQ(chat::get_chat_history(*s.state).value().dump(), "[]");
  {
    auto chats = s.state->chat_store.lock();
    ASSERT_TRUE(append_chat_message(**chats, "user", "你好", s.clock).has_value());
  }
  EXPECT_EQ(chat::get_chat_history(*s.state).value().dump(),
            R"([{"role":"user","text":"你好","ts":"2026-01-02T03:04:05Z"}])");

  EXPECT_TRUE(chat::clear_chat_history(*s.state, s.shell).value().is_null());
  EXPECT_EQ(chat::get_chat_history(*s.state).value().dump(), "[]");
  EXPECT_TRUE(load_chat_history(chat_history_path(s.data_dir()))->items.empty());
  EXPECT_EQ(s.relay_config().chat_cleared_at, "2026-01-02T03:04:05.678Z");
  EXPECT_NE(read_text(relay_config_path(s.data_dir())).find("\"chat_cleared_at\": \"2026-01-02T03:04:05.678Z\""),
            std::string::npos);
  EXPECT_EQ(s.sync_requests, 1);

  StoreState::poison(s.state->relay_state);
  EXPECT_EQ(chat::clear_chat_history(*s.state, s.shell).error(), "poisoned lock: another task failed inside");
  // The second clearing failed at the relay lock, yet it asked for its sync all the same.
  EXPECT_EQ(s.sync_requests, 2);
  StoreState::poison(s.state->chat_store);
  const std::string failed = "聊天记录锁失败: poisoned lock: another task failed inside";
  EXPECT_EQ(chat::get_chat_history(*s.state).error(), failed);
  // Both locks are failed now, and the prefixed text shows that the chat lock is tried before the
  // relay's.
  EXPECT_EQ(chat::clear_chat_history(*s.state, s.shell).error(), failed);
}

// When config.json cannot be written (here its key file was opened to others while
// the program ran), a removal or a clearing is answered with the failure: what
// sync needs to keep them never reached disk.
TEST(StoreCommands, AChangeWhoseRecordCannotBeSavedIsNotASuccess) {
  // One signature for the three commands lets the same checks run on each; the id "a" matches the
  // single memory stored in the loop.
  const std::vector<std::pair<std::string, std::function<base::CommandResult(StoreState&)>>> commands = {
      {"delete_memory", [](StoreState& s) { return memory::delete_memory(*s.state, s.shell, "a"); }},
      {"clear_memories", [](StoreState& s) { return memory::clear_memories(*s.state, s.shell); }},
      {"clear_chat_history", [](StoreState& s) { return chat::clear_chat_history(*s.state, s.shell); }},
  };
  for (const auto& [name, command] : commands) {
    SCOPED_TRACE(name);
    StoreState s;
    (*s.state->memory_store.lock())->items = {memory("a", "t")};
    (*s.state->relay_state.lock())->relay_config.session_token = "tm_sess_SECRET";
    // This first save has to succeed: it leaves a good config.json to compare with, and the
    // failure below must then come from the key file's changed mode.
    ASSERT_TRUE(state::store_relay_config(*s.state).has_value());
    const std::string before = read_text(relay_config_path(s.data_dir()));
    ::chmod((s.folder / "config/secret.key").c_str(), 0644);
    const auto answer = command(s);
    ASSERT_FALSE(answer.has_value());
    // rfind with position 0 matches only at the start, so this is a prefix test that leaves the
    // rest of the message open.
    EXPECT_EQ(answer.error().rfind("配置序列化失败: key file ", 0), 0u) << answer.error();
    // The configuration that failed to save holds the session token, and the error text must not
    // repeat any of it.
    EXPECT_EQ(answer.error().find("SECRET"), std::string::npos);
    // The earlier file must survive whole: a failed save may neither empty it nor leave part of
    // the new text in it.
    EXPECT_EQ(read_text(relay_config_path(s.data_dir())), before);
  }
}

// No earlier save has run on this state, so a config.json found afterwards could only come from
// the failed call.
TEST(RelayConfigStore, ReportsAFailedLockAndWritesNothing) {
  StoreState s;
  StoreState::poison(s.state->relay_state);
  EXPECT_EQ(state::store_relay_config(*s.state).error(), "poisoned lock: another task failed inside");
  EXPECT_FALSE(std::filesystem::exists(relay_config_path(s.data_dir())));
}

}  // namespace
}  // namespace tidemote::store
