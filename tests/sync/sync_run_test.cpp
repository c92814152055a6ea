/*
 * Runs whole syncs for one or two simulated computers against a test relay and then checks the
 * stores, the saved files, the uploads and the statuses. The last argument of run_sync decides how
 * a run begins: with true it pulls the cloud's state first, with false it uploads at once and sees
 * the cloud's state in a conflict reply. The merged state is applied to the local stores before it
 * goes up, based on the revision last seen, and the relay counts the revision up by one. Failures
 * are provoked with set_fault, whose replies replace the relay's own for a given number of
 * requests. Two tests go below run_sync, to the snapshot and apply steps and to drop_oldest_chats.
 */
#include "sync/sync_run.h"

#include "sync/sync_merge.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>

#include "base/json_value.h"
#include "state/app_state.h"
#include "state/names.h"
#include "store/relay_config.h"
#include "support/bounded_wait.h"
#include "support/memory_items.h"
#include "support/sync_device.h"
#include "support/temp_folder.h"

namespace tidemote::sync {
namespace {

using namespace std::chrono_literals;
using testing::SyncDevice;

class SyncRunTest : public ::testing::Test {
 protected:
  testing::TestRelayFixture relay;
  // Two computers of the same user.
  SyncDevice first{relay, "token-first"};
  // The tokens differ but lead to the same cloud state, so an upload by one device makes the
  // other's revision stale.
  SyncDevice second{relay, "token-second"};

  // Changes the store in memory and doesn't save it. A test that looks at the file needs a sync or
  // a save of its own first.
  static void add_memory(SyncDevice& device, store::MemoryItem item) {
    auto memories = device.state().memory_store.lock();
    ASSERT_TRUE(memories.has_value());
    (*memories)->items.push_back(std::move(item));
  }
  static void add_chats(SyncDevice& device, std::vector<store::ChatHistoryItem> items) {
    auto chats = device.state().chat_store.lock();
    ASSERT_TRUE(chats.has_value());
    for (auto& item : items) (*chats)->items.push_back(std::move(item));
  }
  // Copies the texts while the lock is held and releases it on return, so a test can compare them
  // while background syncs go on.
  static std::vector<std::string> memory_texts(SyncDevice& device) {
    std::vector<std::string> texts;
    auto memories = device.state().memory_store.lock();
    for (const auto& item : (*memories)->items) texts.push_back(item.text);
    return texts;
  }
  static std::vector<std::string> chat_texts(SyncDevice& device) {
    std::vector<std::string> texts;
    auto chats = device.state().chat_store.lock();
    for (const auto& item : (*chats)->items) texts.push_back(item.text);
    return texts;
  }
  // A file that can't be parsed gives an empty list, which then differs from the texts the test
  // expects.
  static std::vector<std::string> chat_texts_on_disk(SyncDevice& device) {
    std::vector<std::string> texts;
    auto file =
        store::read_chat_history_file_json(testing::read_text(store::chat_history_path(device.state().data_dir)));
    if (file) {
      for (const auto& item : file->items) texts.push_back(item.text);
    }
    return texts;
  }
  static uint64_t stored_revision(SyncDevice& device) {
    auto relay_state = device.state().relay_state.lock();
    return (*relay_state)->relay_config.sync_revision;
  }
  static state::SyncStatus status(SyncDevice& device) { return state::sync_status_snapshot(device.state()); }
  // Holds the uploads of the whole test, refused ones included. Tests with several rows note the
  // size beforehand and subtract it.
  std::vector<test_relay::ReceivedRequest> puts() {
    std::vector<test_relay::ReceivedRequest> found;
    for (auto& request : relay.requests_to("/v1/sync")) {
      if (request.method == "PUT") found.push_back(std::move(request));
    }
    return found;
  }
  static std::string audit_log(SyncDevice& device) { return testing::read_text(device.state().audit_log_path); }
  // One item a minute, oldest first, with roles taking turns: item 119 is at 01:59. The distinct
  // times keep the merge from reordering the items, and the number in front tells which ones were
  // dropped.
  static std::vector<store::ChatHistoryItem> numbered_chats(int count, std::size_t length = 5) {
    std::vector<store::ChatHistoryItem> items;
    for (int i = 0; i < count; ++i) {
      char ts[32];
      std::snprintf(ts, sizeof ts, "2026-01-01T%02d:%02d:00Z", i / 60, i % 60);
      std::string text = "c" + std::to_string(i);
      // The text is padded with dots up to length but never shortened, so the number stays whole
      // even where length is smaller than the text.
      text.resize(std::max(length, text.size()), '.');
      items.push_back({i % 2 == 0 ? "user" : "assistant", text, ts});
    }
    return items;
  }
};

TEST_F(SyncRunTest, WhatEitherComputerWroteShowsOnBothAndDeletionsStayDeleted) {
  add_memory(first, testing::stored_memory("likes tea", store::MemoryKind::preference));
  add_memory(first, testing::stored_memory("has a cat", store::MemoryKind::fact));
  add_chats(first, {{"user", "hi from first", "2026-01-01T08:00:00Z"}});
  add_memory(second, testing::stored_memory("works late", store::MemoryKind::fact, std::nullopt, std::nullopt,
                                            "2026-01-03T00:00:00Z"));
  add_chats(second, {{"user", "hi from second", "2026-01-01T09:00:00Z"}});

  // Three runs are needed: the first computer uploads its data, the second pulls that and uploads
  // the union, and the first then pulls what the second added.
  ASSERT_TRUE(run_sync(first.state(), first.shell(), true).has_value());
  ASSERT_TRUE(run_sync(second.state(), second.shell(), true).has_value());
  ASSERT_TRUE(run_sync(first.state(), first.shell(), true).has_value());
  // "has a cat" and "likes tea" were created at the same moment, so their ids decide the order,
  // not the order in which they were added. "works late" is two days younger and comes last.
  const std::vector<std::string> everything = {"has a cat", "likes tea", "works late"};
  EXPECT_EQ(memory_texts(first), everything);
  EXPECT_EQ(memory_texts(second), everything);
  EXPECT_EQ(chat_texts(first), (std::vector<std::string>{"hi from first", "hi from second"}));
  EXPECT_EQ(chat_texts_on_disk(second), chat_texts(first));
  // The third run raised the revision as well, although the merge brought the cloud nothing new: a
  // pulling run uploads in any case.
  EXPECT_EQ(stored_revision(first), 3u);
  EXPECT_EQ(testing::cloud_of(relay)["revision"], 3);

  // Deleting on the first computer: the debounced sync uploads, the second one pulls.
  ASSERT_TRUE(first.call("delete_memory", R"({"id":"mem-has a cat"})").ok);
  // The status alone wouldn't do: it is still "synced" from the earlier run, and the wait would
  // end before the debounced sync had begun. Revision 4 shows that the new upload is through.
  ASSERT_TRUE(testing::wait_until("the first computer's sync after the deletion",
                                  [&] { return status(first).state == "synced" && stored_revision(first) == 4; }));
  ASSERT_TRUE(second.call("sync_now").ok);
  EXPECT_EQ(memory_texts(second), (std::vector<std::string>{"likes tea", "works late"}));

  // A clearing of the chat on the second computer reaches the first.
  ASSERT_TRUE(second.call("clear_chat_history").ok);
  // sync_now took the revision to 5 and the sync after the clearing takes it to 6.
  ASSERT_TRUE(testing::wait_until("the second computer's sync after clearing",
                                  [&] { return status(second).state == "synced" && stored_revision(second) == 6; }));
  ASSERT_TRUE(run_sync(first.state(), first.shell(), true).has_value());
  // The first computer's own message goes too, since the time of the clearing travels with the
  // state and is applied to both sides.
  EXPECT_TRUE(chat_texts(first).empty());
}

TEST_F(SyncRunTest, SyncNowAnswersTheStatusAndSendsTheUploadWithKeysInByteOrder) {
  add_memory(first, testing::stored_memory("open worry", store::MemoryKind::state, store::MemoryStatus::open,
                                           std::string("work")));
  add_chats(first, {{"user", "hi", "2026-01-02T08:00:00Z"}});
  const platform::CallAnswer answer = first.call("sync_now");
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(
      answer.value.dump(),
      R"({"state":"synced","revision":1,"last_synced_at":"2026-01-02T03:04:05Z","message":"已同步","merged":false})");

  const auto uploads = puts();
  ASSERT_EQ(uploads.size(), 1u);
  // A std::function, because the check calls itself for nested objects and arrays; where collects
  // the path for the failure message.
  const std::function<void(const nlohmann::ordered_json&, const std::string&)> check_order =
      [&](const nlohmann::ordered_json& value, const std::string& where) {
        if (value.is_object()) {
          // Begins as the empty string, which sorts before any named key, so the first key passes
          // and each later one is compared with its predecessor.
          std::string previous;
          for (const auto& [key, member] : value.items()) {
            EXPECT_LT(previous, key) << "at " << where;
            previous = key;
            check_order(member, where + "." + key);
          }
        } else if (value.is_array()) {
          for (const auto& element : value) check_order(element, where + "[]");
        }
      };
  // Parsed as ordered_json, which keeps the keys as they were sent. Plain nlohmann::json sorts
  // them itself and would hide a wrong order.
  const auto body = nlohmann::ordered_json::parse(uploads[0].body);
  check_order(body, "body");
  EXPECT_EQ(body["base_revision"], 0);
  EXPECT_EQ(body["state"]["memories"][0].dump(),
            R"({"created_at":"2026-01-01T00:00:00Z","id":"mem-open worry","kind":"state","source":"chat",)"
            R"("state_key":"work","status":"open","text":"open worry","updated_at":"2026-01-01T00:00:00Z"})");
  // The item has no id of its own, and the key is left out rather than sent as null or as an empty
  // text.
  EXPECT_EQ(body["state"]["chat_history"][0].dump(), R"({"content":"hi","role":"user","ts":"2026-01-02T08:00:00Z"})");
}

TEST_F(SyncRunTest, AConflictMergesTheCloudStateAndUploadsOnItsRevision) {
  // The device still stands at revision 0 while the cloud is at 7, so the first upload is bound to
  // meet a conflict. The cloud's chat item carries its words under "text", which must be read just
  // like the "content" that uploads use.
  set_cloud(relay, 7,
            {{"memories",
              {{{"id", "mem-cloud"},
                {"text", "from elsewhere"},
                {"kind", "fact"},
                {"created_at", "2026-01-05T00:00:00Z"},
                {"updated_at", "2026-01-05T00:00:00Z"},
                {"source", "chat"}}}},
             {"chat_history",
              {{{"id", "c1"}, {"role", "assistant"}, {"text", "cloud reply"}, {"ts", "2026-01-05T00:00:00Z"}}}}});
  add_memory(first, testing::stored_memory("local", store::MemoryKind::fact));
  const auto result = run_sync(first.state(), first.shell(), false);
  ASSERT_TRUE(result.has_value()) << result.error();
  // The relay counts on from the cloud's 7, not from the device's 0.
  EXPECT_EQ(result->revision, 8u);
  EXPECT_EQ(memory_texts(first), (std::vector<std::string>{"local", "from elsewhere"}));
  EXPECT_EQ(chat_texts(first), (std::vector<std::string>{"cloud reply"}));
  const auto uploads = puts();
  ASSERT_EQ(uploads.size(), 2u);
  // The first upload was refused; the second is based on the revision that came with the conflict,
  // or it would be refused again.
  EXPECT_EQ(nlohmann::json::parse(uploads[1].body)["base_revision"], 7);
  // The id the cloud gave the item goes back up with it, so merging on this device doesn't strip
  // it.
  EXPECT_EQ(nlohmann::json::parse(uploads[1].body)["state"]["chat_history"][0]["id"], "c1");
}

// The pages reload their panels only when a status says another device's data came
// in: a revision of this device's own upload must not wipe what they show.
TEST_F(SyncRunTest, OnlyARunThatBroughtAnotherDevicesDataSaysItMergedSomething) {
  // Without any event the result is a null value, which differs from both true and false and so
  // fails the checks below instead of passing by chance.
  const auto last_event = [](SyncDevice& device) {
    const auto events = device.shell().events_named(state::event_name::sync_status);
    return events.empty() ? platform::Json() : events.back().payload;
  };
  add_chats(first, {{"user", "hi", "2026-01-02T08:00:00Z"}});
  ASSERT_TRUE(run_sync(first.state(), first.shell(), true).has_value());
  EXPECT_EQ(last_event(first)["merged"], false) << "an empty cloud brings nothing";
  add_chats(first, {{"assistant", "hello", "2026-01-02T08:00:01Z"}});
  // This run doesn't pull. It goes up on revision 1, which the device's own first upload made, and
  // meets no conflict.
  ASSERT_TRUE(run_sync(first.state(), first.shell(), false).has_value());
  EXPECT_EQ(last_event(first)["state"], "synced");
  EXPECT_EQ(last_event(first)["revision"], 2);
  EXPECT_EQ(last_event(first)["merged"], false) << "its own upload";

  ASSERT_TRUE(run_sync(second.state(), second.shell(), true).has_value());
  EXPECT_EQ(chat_texts(second), (std::vector<std::string>{"hi", "hello"}));
  EXPECT_EQ(last_event(second)["merged"], true) << "the first computer's chat came in";
  // The mark went out with the event and is then gone from the stored status; if it stayed, a
  // later status would make the pages reload again.
  EXPECT_FALSE(status(second).merged) << "said once";
  ASSERT_TRUE(run_sync(second.state(), second.shell(), true).has_value());
  EXPECT_EQ(last_event(second)["merged"], false) << "the cloud held only what the second computer has";

  // A conflict that brings the second computer's memory, then fails: the mark waits
  // for the next "synced" status.
  add_memory(second, testing::stored_memory("from second", store::MemoryKind::fact));
  // Uploading from the second computer leaves the first one's revision behind, so there is
  // something for the conflict to bring.
  ASSERT_TRUE(run_sync(second.state(), second.shell(), false).has_value());
  const nlohmann::json cloud = testing::cloud_of(relay);
  const nlohmann::json conflict = {{"revision", cloud["revision"]}, {"state", cloud["state"]}};
  // The faked replies carry the cloud's real revision and state. The first 409 is merged and
  // applied; the second one in the same run makes it give up.
  relay.set_fault({{"route", "/v1/sync"}, {"status", 409}, {"body", conflict.dump()}, {"times", 2}});
  add_chats(first, {{"user", "more", "2026-01-02T08:00:02Z"}});
  ASSERT_FALSE(run_sync(first.state(), first.shell(), false).has_value());
  relay.clear_faults();
  // The memory is in the store although the run failed, because the merge is applied before the
  // second upload is tried.
  EXPECT_EQ(memory_texts(first), (std::vector<std::string>{"from second"}));
  EXPECT_EQ(last_event(first)["state"], "conflict");
  // Nothing new arrives in this run. It reports true because the failed run's change has not been
  // announced yet, and the run after it is back to false.
  ASSERT_TRUE(run_sync(first.state(), first.shell(), false).has_value());
  EXPECT_EQ(last_event(first)["state"], "synced");
  EXPECT_EQ(last_event(first)["merged"], true);
  ASSERT_TRUE(run_sync(first.state(), first.shell(), false).has_value());
  EXPECT_EQ(last_event(first)["merged"], false);
}

// Which file a path names now and when it was written: a store's save puts a new file
// in place, so a change of either means the store was saved.
std::pair<ino_t, int64_t> file_mark(const std::filesystem::path& path) {
  struct stat info {};
  // A missing file gets the mark {0, 0}, so its first save counts as a change too.
  if (::stat(path.c_str(), &info) != 0) return {0, 0};
  // Seconds and nanoseconds are joined into one count of nanoseconds, because two saves can easily
  // fall within one second.
  return {info.st_ino, static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// A chat turn or the learning step may store while a sync run merges. What they store
// is this device's own: only data that came from the cloud makes the run say it merged
// something, which has the pet page reload its panels. The run is stopped between its
// writes of the chat history and of the settings (the test holds the settings lock),
// and the local change lands there, where a later look at the stores would find it.
TEST_F(SyncRunTest, WhatThisDeviceStoresDuringAMergeIsNotReportedAsMerged) {
  enum class Local { chat_turn, learned_memory };
  struct Case {
    std::string name;
    bool cloud_brings_data;
    Local local;
  };
  // Looks at the last event alone, as the runs that prepare an attempt may have reported a merge
  // themselves.
  const auto last_merged = [&] {
    const auto events = first.shell().events_named(state::event_name::sync_status);
    return !events.empty() && events.back().payload["merged"] == true;
  };
  add_chats(first, {{"user", "hi", "2026-01-02T08:00:00Z"}});
  add_memory(first, testing::stored_memory("likes tea", store::MemoryKind::preference));
  // Goes into the texts and makes them unique over all attempts and rows. A text left by an
  // earlier attempt can't be taken for this one's, and the second computer's chat is new each
  // time.
  int stored = 0;
  for (const Case& example : {Case{"a chat turn, nothing from the cloud", false, Local::chat_turn},
                              Case{"a learned memory, nothing from the cloud", false, Local::learned_memory},
                              Case{"a learned memory and the other computer's chat", true, Local::learned_memory}}) {
    SCOPED_TRACE(example.name);
    bool caught = false;
    // Whether the test gets hold of the settings in time depends on the threads' timing, so a
    // missed attempt is repeated, up to ten times. Each attempt begins with a full sync, which
    // also takes up what the previous one stored; otherwise that could count as new data.
    for (int attempt = 0; attempt < 10 && !caught; ++attempt) {
      // The cloud holds what the first computer has, and maybe something new from the second.
      ASSERT_TRUE(run_sync(first.state(), first.shell(), true).has_value());
      ++stored;
      if (example.cloud_brings_data) {
        add_chats(second, {{"user", "from second " + std::to_string(stored), "2026-01-02T09:00:00Z"}});
        ASSERT_TRUE(run_sync(second.state(), second.shell(), true).has_value());
      }
      const auto memory_file = store::memory_file_path(first.state().data_dir);
      const auto chat_file = store::chat_history_path(first.state().data_dir);
      const auto settings_file = first.state().settings_path;
      // The marks are taken after the preparing syncs and before the run starts, so any difference
      // comes from the run itself.
      const auto memory_before = file_mark(memory_file);
      const auto chat_before = file_mark(chat_file);
      const auto settings_before = file_mark(settings_file);

      // The run needs a thread of its own, because it is going to block on a lock that this thread
      // holds.
      auto run = std::async(std::launch::async, [&] { return run_sync(first.state(), first.shell(), true); });
      // The apply has begun once it saved the memories; at once the settings are held.
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      // Polls without sleeping: the time between the saving of the memories and the writing of the
      // settings is short, and a sleep could miss it. The deadline ends the loop if the run never
      // saves.
      while (file_mark(memory_file) == memory_before && std::chrono::steady_clock::now() < deadline) {
      }
      ASSERT_NE(file_mark(memory_file), memory_before) << "the run never saved the memories";
      const std::string text = "stored during the run " + std::to_string(stored);
      {
        // Taking this lock is what stops the run, which can't get past the settings until the
        // enclosing block ends.
        auto settings = first.state().user_settings.lock();
        ASSERT_TRUE(settings.has_value());
        // The chat history is written before the settings, so its new mark shows that the run has
        // passed both stores the local change may go to.
        ASSERT_TRUE(testing::wait_until("the run to save the chat history",
                                        [&] { return file_mark(chat_file) != chat_before; }));
        // Not yet past the settings: the run waits for them, its chat history written.
        caught = file_mark(settings_file) == settings_before;
        if (caught) {
          // The change is made on a thread other than the one holding the settings, and get()
          // waits for it. It is therefore stored before the block ends and the run goes on.
          std::async(std::launch::async, [&] {
            if (example.local == Local::chat_turn) {
              auto chats = first.state().chat_store.lock();
              ASSERT_TRUE(chats.has_value());
              ASSERT_TRUE(store::append_chat_message(**chats, "user", text, first.state().clock).has_value());
            } else {
              auto memories = first.state().memory_store.lock();
              ASSERT_TRUE(memories.has_value());
              (*memories)->items.push_back(testing::stored_memory(text, store::MemoryKind::fact));
              // The new memory is saved to its file as well, so that it is there in both places a
              // later look could turn to.
              ASSERT_TRUE(store::save_memory_file(**memories).has_value());
            }
          }).get();
        }
      }
      // Must come after the block. Waiting for the run while still holding the settings would
      // never end, since the run waits for them.
      const auto result = run.get();
      ASSERT_TRUE(result.has_value()) << result.error();
      // In a missed attempt the run was past the settings already and no local change was made, so
      // there is nothing to judge.
      if (!caught) continue;
      EXPECT_EQ(last_merged(), example.cloud_brings_data);
      const auto kept = example.local == Local::chat_turn ? chat_texts(first) : memory_texts(first);
      // The run had already written this store when the change landed. Finding the text shows that
      // nothing later in the run put the older merged content back.
      EXPECT_NE(std::find(kept.begin(), kept.end(), text), kept.end()) << "the local change was overwritten";
    }
    // Without this a row could pass without having checked anything, if all ten attempts missed.
    EXPECT_TRUE(caught) << "no run was stopped between its chat history and its settings";
  }
}

// Memory texts from the cloud are cut to 8000 characters before they are stored, and
// the program opens what the sync wrote at its next start.
TEST_F(SyncRunTest, CloudMemoryTextsAreCutAndTheNextStartOpensThem) {
  std::string long_text;
  for (int i = 0; i < 30000; ++i) long_text += "鲸";
  nlohmann::json memories = nlohmann::json::array();
  // The creation times are one second apart, which fixes the order of the three items after the
  // merge.
  for (int i = 0; i < 3; ++i) {
    memories.push_back({{"id", "mem-long-" + std::to_string(i)},
                        {"text", long_text},
                        {"kind", "fact"},
                        {"created_at", "2026-01-05T00:00:0" + std::to_string(i) + "Z"},
                        {"updated_at", "2026-01-05T00:00:00Z"},
                        {"source", "chat"}});
  }
  // The cloud state is put in place directly, so the long texts reach the device through its pull
  // and not through another device's store.
  set_cloud(relay, 4, {{"memories", memories}});
  const platform::CallAnswer answer = first.call("sync_now");
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value["state"], "synced");

  // Compared whole, without printing texts of 90 KB when they differ.
  const std::string cut = long_text.substr(0, 8000 * std::string("鲸").size());
  // 8000 characters of three bytes each make 24,000 bytes out of the original 90,000.
  EXPECT_TRUE(memory_texts(first) == (std::vector<std::string>{cut, cut, cut}));
  const auto on_disk = store::load_memory_file(store::memory_file_path(first.state().data_dir));
  ASSERT_TRUE(on_disk.has_value()) << on_disk.error();
  ASSERT_EQ(on_disk->items.size(), 3u);
  EXPECT_EQ(on_disk->items[2].text.size(), cut.size());
  // What went up is what is stored.
  EXPECT_TRUE(testing::cloud_of(relay)["state"]["memories"][0]["text"] == cut);

  // A second program instance with the same variables, so it starts on the data folder the sync
  // has just written. It goes through the ordinary start and not merely through the function that
  // loads the file.
  testing::AppFixture next_start;
  next_start.variables = first.app.variables;
  const auto started = next_start.start();
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(next_start.state().memory_store.lock().value()->items.size(), 3u);
}

TEST_F(SyncRunTest, ConflictRepliesThatCannotBeUsed) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    int times;
    const char* expected_error_start;
    const char* expected_state;
    std::size_t expected_uploads;
  };
  // Most faults last for one request. A run that wrongly tried again would then reach the real
  // relay and succeed, which fails the row. An empty state object can be merged and leads to a
  // second upload, but a single unreadable memory makes the whole state unusable. "conflict" is
  // reported just for two conflicts in a row; the other rows end in "pending".
  const Case cases[] = {
      {"two conflicts in a row", 409, R"({"revision":3,"state":{}})", 2, "同步冲突", "conflict", 2},
      // A merge without the cloud's state would overwrite other devices' data: nothing goes up.
      {"state unreadable", 409, R"({"revision":3,"state":{"memories":[{"id":"x"}]}})", 1,
       "同步失败：中继响应解析失败: ", "pending", 1},
      {"state missing", 409, R"({"revision":3})", 1, "同步失败：中继响应解析失败: ", "pending", 1},
      {"empty body", 409, "", 1, "同步失败：中继响应解析失败: ", "pending", 1},
      {"not JSON", 409, "<html>", 1, "同步失败：", "pending", 1},
      {"two too-large replies", 413, R"({"error":{"code":"payload_too_large","message":"太大"}})", 2, "同步失败：太大",
       "pending", 2},
      {"server error", 500, "", 1, "同步失败：", "pending", 1},
  };
  add_memory(first, testing::stored_memory("mine", store::MemoryKind::fact));
  for (const Case& c : cases) {
    // The rows share one device and one relay, so each counts its uploads from here.
    const std::size_t before = puts().size();
    relay.set_fault({{"route", "/v1/sync"}, {"status", c.status}, {"body", c.body}, {"times", c.times}});
    const auto result = run_sync(first.state(), first.shell(), false);
    // Cleared before the first assertion, so that a fault which wasn't used up doesn't reach the
    // next row.
    relay.clear_faults();
    ASSERT_FALSE(result.has_value()) << c.name;
    // Compares the beginning alone, as what follows is the detail of the parser or of the reply.
    EXPECT_TRUE(result.error().starts_with(c.expected_error_start)) << c.name << ": " << result.error();
    EXPECT_EQ(status(first).state, c.expected_state) << c.name;
    EXPECT_EQ(puts().size() - before, c.expected_uploads) << c.name;
    // Whatever the reply was, the device's own memory is neither lost nor doubled, even where a
    // merge took place before the failure.
    EXPECT_EQ(memory_texts(first), std::vector<std::string>{"mine"}) << c.name;
  }
  EXPECT_EQ(state::sync_status_snapshot(first.state()).message, "未同步，稍后自动重试");
}

// Chat items go for the size only where that can make the upload fit: when the rest
// of the state is over the limit on its own, the user's chat stays as it was and the
// sync fails as too large.
TEST_F(SyncRunTest, TheSizeTrimDropsChatsOnlyWhereThatCanMakeTheUploadFit) {
  struct Case {
    const char* name;
    int local_memories;  // of 3000 characters (9000 bytes) each
    int cloud_memories;  // the same, in the cloud at revision 1: the upload meets a conflict
    int chats;
    std::size_t chat_length;
    bool relay_refuses_once;     // one 413 reply, whatever the size
    const char* expected_error;  // empty: synced
    std::size_t kept_chats;      // the newest ones
    const char* audit_line;      // once; null: no trimming line at all
    std::size_t expected_uploads;
  };
  // 120 items of 8000 bytes are 960,000 bytes of text, and one round of 10 leaves 880,000. A
  // refusal by the relay drops 50 instead: 60 - 50 = 10. In the rows without an audit line,
  // memories fill the limit alone, so all 4 chats have to stay, even where the relay refuses the
  // upload. The last row makes two uploads: one meets the conflict, the next one is too large.
  const Case cases[] = {
      // 120 items of 8000 bytes are over the limit, 110 are under it: one round.
      {"chats over the limit", 0, 0, 120, 8000, false, "", 110, "[SYNC_TRIM] 同步体超限预裁剪，丢最旧聊天 10 条", 1},
      {"the relay says too large", 0, 0, 60, 5, true, "", 10, "[SYNC_TOO_LARGE] 同步超限，丢最旧聊天 50 条后重试", 2},
      // 1.8 MB of memories: the relay refuses the upload, and no chat item could change that.
      {"memories alone over the limit", 200, 0, 4, 5, false, "同步失败：同步数据太大", 4, nullptr, 1},
      {"memories alone over the limit, the relay takes it", 100, 0, 4, 5, false, "", 4, nullptr, 1},
      {"a conflict brings memories over the limit", 0, 200, 4, 5, false, "同步失败：同步数据太大", 4, nullptr, 2},
  };
  std::string long_text;
  for (int i = 0; i < 3000; ++i) long_text += "鲸";
  // The number in front of the text and in the id keeps the memories apart, so that the merge
  // doesn't join them and the intended size is reached.
  const auto memory = [&](int number) {
    store::MemoryItem item = testing::stored_memory(std::to_string(number) + long_text, store::MemoryKind::fact);
    item.id = "mem-" + std::to_string(number);
    return item;
  };
  // One row; a failed assertion ends only its row.
  const auto check = [&](const Case& c, int row) {
    // Each row has a user of its own and so begins with an empty cloud at revision 0, whatever the
    // rows before it uploaded.
    const std::string email = "row" + std::to_string(row) + "@example.com";
    SyncDevice device{relay, "token-row-" + std::to_string(row), email};
    for (int i = 0; i < c.local_memories; ++i) add_memory(device, memory(i));
    if (c.cloud_memories > 0) {
      nlohmann::json memories = nlohmann::json::array();
      for (int i = 0; i < c.cloud_memories; ++i)
        memories.push_back(nlohmann::json::parse(store::memory_item_to_json(memory(i)).dump()));
      // Revision 1 against the device's 0 forces the conflict; the size then comes from the merge,
      // not from what the device held at the start.
      set_cloud(relay, 1, {{"memories", memories}}, email);
    }
    const std::vector<store::ChatHistoryItem> chats = numbered_chats(c.chats, c.chat_length);
    add_chats(device, chats);
    {
      // Saved beforehand, because the file is read again below. In rows where no chat is dropped,
      // the file must hold the full list all the same.
      auto store = device.state().chat_store.lock();
      ASSERT_TRUE(store::save_chat_history(**store).has_value());
    }
    const std::size_t before = puts().size();
    if (c.relay_refuses_once) relay.set_fault({{"route", "/v1/sync"}, {"status", 413}, {"body", ""}, {"times", 1}});
    const auto result = run_sync(device.state(), device.shell(), false);
    relay.clear_faults();

    if (*c.expected_error == '\0') {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(status(device).state, "synced");
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.expected_error);
      EXPECT_EQ(status(device).state, "pending");
      EXPECT_EQ(status(device).message, "未同步，稍后自动重试");
    }
    std::vector<std::string> kept;
    // The newest items are the last ones. kept_chats must not exceed the number of chats, as the
    // unsigned subtraction would wrap around.
    for (std::size_t i = chats.size() - c.kept_chats; i < chats.size(); ++i) kept.push_back(chats[i].text);
    // Compared whole, without printing 110 texts of 8000 bytes when they differ.
    EXPECT_TRUE(chat_texts(device) == kept) << chat_texts(device).size() << " items in memory";
    // Dropping has to reach the file as well, or the next start would bring the old items back and
    // make the state too large again.
    const auto reloaded = store::load_chat_history(store::chat_history_path(device.state().data_dir));
    ASSERT_TRUE(reloaded.has_value()) << reloaded.error();
    std::vector<std::string> reloaded_texts;
    for (const auto& item : reloaded->items) reloaded_texts.push_back(item.text);
    EXPECT_TRUE(reloaded_texts == kept) << reloaded_texts.size() << " items after reloading";

    const std::string log = audit_log(device);
    // Neither kind of trimming may be logged where dropping chats can't help.
    if (c.audit_line == nullptr) {
      EXPECT_EQ(log.find("[SYNC_TRIM]"), std::string::npos);
      EXPECT_EQ(log.find("[SYNC_TOO_LARGE]"), std::string::npos);
    } else {
      const std::size_t once = log.find(c.audit_line);
      ASSERT_NE(once, std::string::npos);
      // The search goes on one byte after the first hit, so a second trimming round with the same
      // text would be found.
      EXPECT_EQ(log.find(c.audit_line, once + 1), std::string::npos);
    }
    const auto uploads = puts();
    ASSERT_EQ(uploads.size() - before, c.expected_uploads);
    const auto last = nlohmann::json::parse(uploads.back().body);
    // The upload must match what the device kept: dropping items from the body alone or from the
    // store alone would let the two drift apart.
    EXPECT_EQ(last["state"]["chat_history"].size(), c.kept_chats) << "in the last upload";
    if (c.audit_line != nullptr) {
      // The trimmed body may exceed the limit by at most 100 bytes.
      EXPECT_LE(uploads.back().body.size(), sync_size_limit + 100);
    } else {
      // Guards the row itself. Were the state small enough, keeping the chats would prove nothing.
      EXPECT_GT(uploads.back().body.size(), sync_size_limit) << "the row's state is not over the limit";
    }
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c, ++row);
  }
}

TEST_F(SyncRunTest, PullRepliesThatCannotBeRead) {
  add_memory(first, testing::stored_memory("mine", store::MemoryKind::fact));
  // A state that is present but null counts as unreadable, unlike one that is absent, as the empty
  // object further down shows.
  relay.set_fault({{"route", "/v1/sync"}, {"status", 200}, {"body", R"({"revision":2,"state":null})"}, {"times", 1}});
  const auto result = run_sync(first.state(), first.shell(), true);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("同步失败：中继响应解析失败: ")) << result.error();
  // The run stops before it uploads. Going on without the cloud's state could replace data of
  // other devices.
  EXPECT_TRUE(puts().empty());
  EXPECT_EQ(stored_revision(first), 0u);

  // {}: no revision and no state; the local data is applied and uploaded on revision 0.
  relay.set_fault({{"route", "/v1/sync"}, {"status", 200}, {"body", "{}"}, {"times", 1}});
  // The faked reply serves one request, so the pull uses it up and the upload reaches the relay
  // itself.
  ASSERT_TRUE(run_sync(first.state(), first.shell(), true).has_value());
  ASSERT_EQ(puts().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(puts()[0].body)["base_revision"], 0);
}

TEST_F(SyncRunTest, FailuresLeaveAStatusTheUserCanActOn) {
  // An expired session goes to the session handler.
  relay.expire_session("token-first");
  // One failure at this point leads to one call of the session handler, which the counter below
  // shows.
  auto result = run_sync(first.state(), first.shell(), true);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "登录已过期，请重新登录");
  EXPECT_EQ(first.session_expiries.load(), 1);

  // Offline: nobody listens at the relay address any more.
  testing::TestRelayFixture gone;
  // The address is read while the relay is still up. Once it has stopped, the address is well
  // formed but nobody answers there, which gives a connection failure rather than a bad address.
  const std::string gone_url = gone.base_url();
  gone.relay().stop();
  {
    auto relay_state = second.state().relay_state.lock();
    (*relay_state)->relay_config.relay_url = gone_url;
  }
  // Uses the second computer, because the first one's session has just expired and would fail for
  // that reason instead.
  result = run_sync(second.state(), second.shell(), true);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "离线，未同步");
  EXPECT_EQ(status(second).state, "offline");
  EXPECT_EQ(status(second).message, "未同步，联网后自动同步");
}

TEST_F(SyncRunTest, ALocalSaveFailureAfterSyncingDoesNotLeaveSyncing) {
  // A plain file stands where the store's folder should be. No file can be created beneath it, so
  // saving the memories is sure to fail.
  const std::filesystem::path blocker = first.state().data_dir / "not-a-folder";
  testing::write_text(blocker, "x");
  {
    auto memories = first.state().memory_store.lock();
    (*memories)->path = blocker / "memory.json";
  }
  // The pull succeeds and the failure comes while the merged state is applied, after the status
  // has gone to "syncing". The error path has to replace that status, or the user would see a sync
  // that never ends.
  const auto result = run_sync(first.state(), first.shell(), true);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(status(first).state, "pending");
  EXPECT_EQ(status(first).message, "未同步，稍后自动重试");
  // The state goes up after it has been saved here, so a failed save also keeps the upload from
  // being sent.
  EXPECT_TRUE(puts().empty());
}

TEST_F(SyncRunTest, WithoutASessionNothingIsSent) {
  {
    auto relay_state = first.state().relay_state.lock();
    (*relay_state)->relay_config.session_token = "  ";
  }
  // The blank token is noticed before any request is made, so not even a pull goes out.
  const auto result = run_sync(first.state(), first.shell(), true);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "未登录");
  EXPECT_EQ(status(first).state, "not_logged_in");
  EXPECT_TRUE(relay.requests_to("/v1/sync").empty());
}

TEST_F(SyncRunTest, AStoreChangedAfterTheSnapshotIsNotOverwrittenByTheApply) {
  add_chats(first, {{"user", "old", "2026-01-02T08:00:00Z"}});
  // The snapshot is the yardstick for the apply: a store that no longer matches it was changed in
  // between, and the merged state doesn't know of that change.
  const auto snapshot = build_sync_snapshot(first.state());
  ASSERT_TRUE(snapshot.has_value());
  SyncState merged = *snapshot;
  merged.memories.push_back(testing::stored_memory("from the cloud", store::MemoryKind::fact));
  // A reply lands between the snapshot and the apply.
  add_chats(first, {{"assistant", "new reply", "2026-01-02T08:00:01Z"}});

  // The memories still match the snapshot and are written. The chat history has one item more than
  // the snapshot, so the apply stops there and leaves "new reply" alone. It returns a value and
  // not an error, with complete set to false, which tells the caller to begin again from a new
  // snapshot.
  const auto applied = apply_sync_state(first.state(), merged, 4, &*snapshot);
  ASSERT_TRUE(applied.has_value()) << applied.error();
  EXPECT_FALSE(applied->complete);
  EXPECT_TRUE(applied->changed_stores) << "the cloud's memory went in before the chat was found changed";
  EXPECT_EQ(chat_texts(first), (std::vector<std::string>{"old", "new reply"}));

  // From a fresh snapshot the apply goes through.
  const auto fresh = build_sync_snapshot(first.state());
  ASSERT_TRUE(fresh.has_value());
  // Merging the new snapshot with the earlier result brings in the reply that the first apply had
  // refused to overwrite, and the stores now match the snapshot passed along.
  const auto again = apply_sync_state(first.state(), merge_sync_state(*fresh, merged), 4, &*fresh);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->complete);
  // A complete apply doesn't have to change a store. Keeping the two answers apart stops a
  // repeated apply from being reported as newly merged data.
  EXPECT_FALSE(again->changed_stores) << "the stores held the merge already";
  EXPECT_EQ(chat_texts(first), (std::vector<std::string>{"old", "new reply"}));
  EXPECT_EQ(memory_texts(first), (std::vector<std::string>{"from the cloud"}));
  // The revision passed to the apply is stored with the data, so the next upload is based on it.
  EXPECT_EQ(stored_revision(first), 4u);
}

TEST(DropOldestChats, RemovesFromTheFrontAndSaves) {
  testing::TempFolder folder;
  store::ChatHistoryStore store{folder.path() / "chat_history.json", {}};
  // With nothing to drop the count is 0 and no file is written, as the next check shows.
  EXPECT_EQ(drop_oldest_chats(store, 10), 0u);
  EXPECT_FALSE(std::filesystem::exists(store.path));
  // "t" is no time at all: the oldest items are taken by their position at the front, so the list
  // has to be in order already.
  store.items = {{"user", "a", "t"}, {"user", "b", "t"}, {"user", "c", "t"}};
  EXPECT_EQ(drop_oldest_chats(store, 2), 2u);
  EXPECT_EQ(store.items, (std::vector<store::ChatHistoryItem>{{"user", "c", "t"}}));
  EXPECT_TRUE(std::filesystem::exists(store.path));
  // Asking for more than there is empties the list and returns the number really removed, here 1
  // of 50.
  EXPECT_EQ(drop_oldest_chats(store, 50), 1u);
}

}  // namespace
}  // namespace tidemote::sync
