// A save that fails leaves the program holding what is on disk: every change of the
// memories, the chat history and the settings a sync brings is taken back whole when
// its file cannot be written, and a later change that does land never brings the
// refused one back. The program runs in-process over real files and the test relay.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <sstream>

#include "chat/chat_history_commands.h"
#include "chat/learning_worker.h"
#include "chat/send_chat.h"
#include "memory/memory_commands.h"
#include "settings/settings_commands.h"
#include "store/atomic_file.h"
#include "store/chat_history.h"
#include "store/file_text.h"
#include "store/memory_store.h"
#include "store/settings.h"
#include "support/bounded_wait.h"
#include "support/memory_items.h"
#include "support/relay_app_fixture.h"
#include "support/sync_device.h"
#include "sync/sync_run.h"

namespace tidemote::store {
namespace {

using testing::RelayAppFixture;

enum class Refused { memories, chats, settings };

template <typename T>
std::string said_by(const std::expected<T, std::string>& result) {
  return result ? std::string() : result.error();
}

// The program with its stores, and what they hold in memory and on disk.
struct Program {
  std::filesystem::path path_of(Refused store) {
    switch (store) {
      case Refused::memories:
        return memory_file_path(f.state().data_dir);
      case Refused::chats:
        return chat_history_path(f.state().data_dir);
      case Refused::settings:
        break;
    }
    return f.state().settings_path;
  }

  std::vector<MemoryItem> memories_held() { return (*f.state().memory_store.lock())->items; }
  std::vector<ChatHistoryItem> chats_held() { return (*f.state().chat_store.lock())->items; }
  Settings settings_held() { return **f.state().user_settings.lock(); }
  RelayConfig config_held() { return (*f.state().relay_state.lock())->relay_config; }

  std::vector<MemoryItem> memories_on_disk() {
    auto loaded = load_memory_file(memory_file_path(f.state().data_dir));
    EXPECT_TRUE(loaded.has_value()) << loaded.error();
    return loaded ? loaded->items : std::vector<MemoryItem>{};
  }
  std::vector<ChatHistoryItem> chats_on_disk() {
    auto loaded = load_chat_history(chat_history_path(f.state().data_dir));
    EXPECT_TRUE(loaded.has_value()) << loaded.error();
    return loaded ? loaded->items : std::vector<ChatHistoryItem>{};
  }

  // Every text the program holds: memories, chat items and the nickname.
  std::vector<std::string> texts_held() {
    std::vector<std::string> texts;
    for (const auto& item : memories_held()) texts.push_back(item.text);
    for (const auto& item : chats_held()) texts.push_back(item.text);
    texts.push_back(settings_held().nickname);
    return texts;
  }

  // Held and on disk are the same for each store (compared whole, without printing
  // items of megabytes when they differ).
  void expect_held_as_on_disk(const std::string& when) {
    EXPECT_TRUE(memories_held() == memories_on_disk()) << when << ": memories";
    EXPECT_TRUE(chats_held() == chats_on_disk()) << when << ": chat history";
    EXPECT_TRUE(settings_held() == load_settings_file(f.state().settings_path)) << when << ": settings";
  }

  void expect_not_held(const std::vector<std::string>& refused, const std::string& when) {
    const std::vector<std::string> held = texts_held();
    for (const std::string& text : refused) {
      EXPECT_EQ(std::count(held.begin(), held.end(), text), 0) << when << ": " << text.substr(0, 40);
    }
  }

  void expect_all_held(const std::vector<std::string>& texts, const std::string& when) {
    const std::vector<std::string> held = texts_held();
    for (const std::string& text : texts) {
      EXPECT_NE(std::count(held.begin(), held.end(), text), 0) << when << ": " << text.substr(0, 40);
    }
  }

  // What was kept before the change, on disk and in the program alike.
  bool start_with_saved_stores() {
    {
      auto memories = f.state().memory_store.lock();
      (*memories)->items = {testing::stored_memory("喜欢猫", MemoryKind::preference),
                            testing::stored_memory("喜欢喝茶", MemoryKind::preference)};
      if (!save_memory_file(**memories)) return false;
    }
    {
      auto chats = f.state().chat_store.lock();
      (*chats)->items = {{"user", "早上好", "2026-01-01T08:00:00Z"}, {"assistant", "早呀", "2026-01-01T08:00:01Z"}};
      if (!save_chat_history(**chats)) return false;
    }
    return save_settings_file(settings_held(), f.state().settings_path).has_value();
  }

  // A page's command; its error text when refused.
  std::expected<void, std::string> command(const std::string& name, const std::string& args) {
    const platform::CallAnswer answer = f.app.call(name, args);
    if (answer.ok) return {};
    return std::unexpected(answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump());
  }

  state::CommandResult chat(std::string message) {
    return chat::send_chat(f.state(), f.shell(), std::move(message), std::nullopt, f.learning_threads.starter());
  }

  RelayAppFixture f;
};

// Each change is refused by a folder at its store's temporary name (the file itself
// stays readable), or by a size the store would not read back.
TEST(RefusedSave, ARefusedChangeIsNotHeldAndNotBroughtBackByALaterOne) {
  using Refuse = std::function<void()>;
  struct Row {
    std::string name;
    Refused store;
    // Makes the change with the save refused (by calling `refuse` at the right
    // moment, or by what it stores); what the program said.
    std::function<std::string(Program&, const Refuse& refuse)> change;
    std::string said;                  // a part of what it said; empty: anything
    std::vector<std::string> refused;  // texts that must not be held afterwards
  };
  const std::string too_large(store_file_size_limit, 'x');
  const std::vector<Row> rows = {
      {"deleting a memory",
       Refused::memories,
       [](Program& t, const Refuse& refuse) {
         refuse();
         return said_by(memory::delete_memory(t.f.state(), t.f.shell(), "mem-喜欢猫"));
       },
       "写记忆临时文件失败: Is a directory",
       {}},
      {"clearing the memories",
       Refused::memories,
       [](Program& t, const Refuse& refuse) {
         refuse();
         return said_by(memory::clear_memories(t.f.state(), t.f.shell()));
       },
       "写记忆临时文件失败: Is a directory",
       {}},
      {"learning from a chat",
       Refused::memories,
       [](Program& t, const Refuse& refuse) {
         t.f.relay.set_fault(
             {{"route", "/v1/extract"},
              {"body", R"({"memories":[{"type":"fact","text":"我在上海工作","status":null,"state_key":null}]})"}});
         refuse();
         chat::extract_and_learn(t.f.state(), t.f.shell(), "我在上海工作", {});
         return testing::read_text(t.f.state().audit_log_path);
       },
       "learn_from_extracted 失败: 写记忆临时文件失败: Is a directory",
       {"我在上海工作"}},
      {"a sync bringing another device's memory",
       Refused::memories,
       [](Program& t, const Refuse& refuse) {
         testing::set_cloud(t.f.relay, 4,
                            {{"memories",
                              {{{"id", "mem-cloud"},
                                {"text", "另一台记下的事"},
                                {"kind", "fact"},
                                {"created_at", "2026-01-05T00:00:00Z"},
                                {"updated_at", "2026-01-05T00:00:00Z"},
                                {"source", "chat"}}}}});
         refuse();
         return said_by(sync::run_sync(t.f.state(), t.f.shell(), true));
       },
       "写记忆临时文件失败: Is a directory",
       {"另一台记下的事"}},
      {"the user's message",
       Refused::chats,
       [](Program& t, const Refuse& refuse) {
         refuse();
         return said_by(t.chat("这句存不下"));
       },
       "写聊天记录临时文件失败: Is a directory",
       {"这句存不下"}},
      {"a message too large to store",
       Refused::chats,
       [&too_large](Program& t, const Refuse&) { return said_by(t.chat(too_large)); },
       "写聊天记录临时文件失败: file too large",
       {too_large}},
      {"the pet's reply",
       Refused::chats,
       [](Program& t, const Refuse& refuse) {
         t.f.relay.set_fault({{"route", "/v1/chat"},
                              {"kind", "stream"},
                              {"pieces", {"data: {\"delta\":\"存\"}\n", "data: {\"delta\":\"不下\"}\n"}},
                              {"piece_delay_ms", 300},
                              {"times", 1}});
         auto turn = std::async(std::launch::async, [&t] { return t.chat("等一个回复"); });
         // The user's turn is on disk before the relay is asked: only the reply's save is refused.
         EXPECT_TRUE(testing::wait_until("the reply's first chat-chunk",
                                         [&] { return !t.f.shell().events_named("chat-chunk").empty(); }));
         refuse();
         return said_by(turn.get());
       },
       "写聊天记录临时文件失败: Is a directory",
       {"存不下"}},
      {"clearing the chat",
       Refused::chats,
       [](Program& t, const Refuse& refuse) {
         refuse();
         return said_by(chat::clear_chat_history(t.f.state(), t.f.shell()));
       },
       "写聊天记录临时文件失败: Is a directory",
       {}},
      {"a sync bringing another device's chat",
       Refused::chats,
       [](Program& t, const Refuse& refuse) {
         testing::set_cloud(
             t.f.relay, 4,
             {{"chat_history",
               {{{"id", "c-1"}, {"role", "user"}, {"content", "另一台说的话"}, {"ts", "2026-01-05T00:00:00Z"}}}}});
         refuse();
         return said_by(sync::run_sync(t.f.state(), t.f.shell(), true));
       },
       "写聊天记录临时文件失败: Is a directory",
       {"另一台说的话"}},
      {"trimming an upload over the size limit",
       Refused::chats,
       [](Program& t, const Refuse& refuse) {
         {
           auto chats = t.f.state().chat_store.lock();
           for (int i = 0; i < 120; ++i) {
             (*chats)->items.push_back(
                 {"user", "长" + std::to_string(i) + std::string(8000, '.'), "2026-01-02T00:00:00Z"});
           }
           EXPECT_TRUE(save_chat_history(**chats).has_value());
         }
         refuse();
         return said_by(sync::run_sync(t.f.state(), t.f.shell(), false));
       },
       "",
       {}},
      {"dropping chats after a too-large reply",
       Refused::chats,
       [](Program& t, const Refuse& refuse) {
         t.f.relay.set_fault({{"route", "/v1/sync"}, {"status", 413}, {"body", ""}, {"times", 2}});
         refuse();
         return said_by(sync::run_sync(t.f.state(), t.f.shell(), false));
       },
       "",
       {}},
      {"the pet size from the pet menu",
       Refused::settings,
       [](Program& t, const Refuse& refuse) {
         refuse();
         return said_by(t.command("set_pet_size", R"({"size": 280})"));
       },
       "Is a directory",
       {}},
      {"the ocean sound from the pet menu",
       Refused::settings,
       [](Program& t, const Refuse& refuse) {
         const bool was_on = t.settings_held().ocean_sound;
         refuse();
         return said_by(t.command("set_ocean_sound", was_on ? R"({"enabled": false})" : R"({"enabled": true})"));
       },
       "Is a directory",
       {}},
      {"the nickname confirmed in chat",
       Refused::settings,
       [](Program& t, const Refuse& refuse) {
         **t.f.state().pending_nickname.lock() = "小鲸鱼";
         refuse();
         const std::string said = said_by(t.chat("好的"));
         // Still asked: the next answer can settle it once the file can be written.
         EXPECT_EQ(**t.f.state().pending_nickname.lock(), std::optional<std::string>("小鲸鱼"));
         return said;
       },
       "Is a directory",
       {"小鲸鱼"}},
      {"a sync bringing another device's nickname",
       Refused::settings,
       [](Program& t, const Refuse& refuse) {
         testing::set_cloud(t.f.relay, 4,
                            {{"settings",
                              {{"nickname", "云端的名字"},
                               {"soul", ""},
                               {"soul_preset", "default"},
                               {"settings_updated_at", "2026-01-05T00:00:00Z"}}}});
         refuse();
         return said_by(sync::run_sync(t.f.state(), t.f.shell(), true));
       },
       "Is a directory",
       {"云端的名字"}},
  };

  // One row; a fatal failure ends only its own row.
  const auto check = [](const Row& row) {
    Program p;
    ASSERT_TRUE(p.start_with_saved_stores());
    const RelayConfig config_before = p.config_held();

    const std::filesystem::path blocker = temporary_path_for(p.path_of(row.store));
    const std::string said = row.change(p, [&] { std::filesystem::create_directories(blocker / "in-the-way"); });
    p.f.learning_threads.join_all();
    EXPECT_NE(said.find(row.said), std::string::npos) << said.substr(0, 200);
    p.expect_held_as_on_disk("after the refusal");
    p.expect_not_held(row.refused, "after the refusal");
    p.expect_all_held({"喜欢猫", "喜欢喝茶", "早上好", "早呀"}, "after the refusal");
    // Nor does the record that sync keeps for a removal stand for one that never happened.
    EXPECT_EQ(p.config_held().chat_cleared_at, config_before.chat_cleared_at);
    EXPECT_EQ(p.config_held().deleted_memory_ids, config_before.deleted_memory_ids);

    // Later changes of every store land, and with them nothing of the refused one.
    std::filesystem::remove_all(blocker);
    p.f.relay.clear_faults();
    const auto deleted = memory::delete_memory(p.f.state(), p.f.shell(), "mem-喜欢喝茶");
    ASSERT_TRUE(deleted.has_value()) << deleted.error();
    EXPECT_EQ(*deleted, true);
    const auto later = p.chat("后来又聊了一句");
    ASSERT_TRUE(later.has_value()) << later.error();
    p.f.learning_threads.join_all();
    Settings page = p.settings_held();  // what the settings page shows, sent back with one change
    page.pet_size = 180;
    std::ostringstream errors;
    ASSERT_TRUE(settings::save_settings(p.f.state(), p.f.shell(), page, errors).has_value());
    p.expect_held_as_on_disk("after a later change");
    p.expect_not_held(row.refused, "after a later change");
    p.expect_not_held({"喜欢喝茶"}, "after a later change");
    p.expect_all_held({"喜欢猫", "早上好", "早呀", "后来又聊了一句"}, "after a later change");
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    check(row);
  }
}

}  // namespace
}  // namespace tidemote::store
