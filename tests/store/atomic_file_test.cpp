/*
 * Checks that a store's file is at every moment either the old version or the new one, whole and
 * private to its owner. The early tests call write_file_atomically directly and look at what is
 * left on disk: contents, modes, links, temporary files and the stage named in a failure. Others
 * go through the stores' own save functions, to see that a refusal reaches the caller as an error.
 * Write tickets decide which of several snapshots wins, in the order they were reserved. The last
 * test kills a saving child process again and again and loads every file it left.
 */
#include "store/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "store/chat_history.h"
#include "store/file_text.h"
#include "store/greeting_state_file.h"
#include "store/memory_store.h"
#include "store/relay_config.h"
#include "store/settings.h"
#include "support/temp_folder.h"

namespace tidemote::store {
namespace {

using testing::read_text;
using testing::TempFolder;
using testing::write_text;

// Follows links and keeps only the permission bits, dropping the file type. If stat fails, the
// test is marked as failed and the zeroed struct gives mode 0.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(AtomicFile, ReplacesWholeWithPrivateModes) {
  TempFolder folder;
  // Neither a nor b exists yet, so the first write makes both folders and the second one replaces
  // a file that is there.
  const auto target = folder / "a/b/state.json";
  ASSERT_TRUE(write_file_atomically(target, "first").has_value());
  ASSERT_TRUE(write_file_atomically(target, "second").has_value());
  EXPECT_EQ(read_text(target), "second");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(mode_of(folder / "a"), 0700u);
  EXPECT_EQ(mode_of(folder / "a/b"), 0700u);
  EXPECT_EQ(mode_of(folder.path()), 0700u);  // an existing folder is left as it was (mkdtemp makes it 0700)
  // The temporary file lies in the target's own folder, so renaming it into place stays within one
  // file system, which an atomic rename needs.
  EXPECT_EQ(temporary_path_for(target), folder / "a/b/state.json.tmp");
  EXPECT_FALSE(std::filesystem::exists(temporary_path_for(target)));

  // A file the user made readable by others becomes private at the next save.
  write_text(folder / "open.json", "x");
  ::chmod((folder / "open.json").c_str(), 0644);
  // The new file does not take over the 0644 of the one it replaces.
  ASSERT_TRUE(write_file_atomically(folder / "open.json", "y").has_value());
  EXPECT_EQ(mode_of(folder / "open.json"), 0600u);
}

TEST(AtomicFile, LeftoversAndLinksAtTheTemporaryNameAreNotFollowed) {
  TempFolder folder;
  write_text(folder / "victim", "keep me");
  // A link already waits at the temporary name. Writing through it would change victim, and
  // renaming it into place would turn x.json into a link; the checks below rule out both.
  std::filesystem::create_symlink(folder / "victim", folder / "x.json.tmp");
  ASSERT_TRUE(write_file_atomically(folder / "x.json", "new").has_value());
  EXPECT_EQ(read_text(folder / "victim"), "keep me");
  EXPECT_EQ(read_text(folder / "x.json"), "new");
  EXPECT_FALSE(std::filesystem::is_symlink(folder / "x.json"));
}

// A store file kept as a link (dotfile managers do this) stays a link: the bytes go
// to the file it names, replaced atomically beside it. A link to a file not made yet
// makes it, but only in a folder that is there: no folder is made where a link points.
TEST(AtomicFile, ALinkedStoreFileIsWrittenThroughToItsTarget) {
  // One layout of links and the outcome of saving app/settings.json through it. An empty refused
  // means that the write must succeed and land in final_target.
  struct Case {
    std::string name;
    // A relative name counts from the folder the link is in, so "../dotfiles/x" in app leads to
    // dotfiles/x. A leading "@" stands for the temporary folder, whose path is not known when the
    // table is made.
    std::vector<std::pair<std::string, std::string>> links;  // link name -> what it names
    std::string final_target;
    std::string refused = {};  // the error when the write is refused
  };
  const std::vector<Case> cases = {
      {"relative link", {{"app/settings.json", "../dotfiles/settings.json"}}, "dotfiles/settings.json"},
      {"absolute link", {{"app/settings.json", "@/dotfiles/settings.json"}}, "dotfiles/settings.json"},
      {"link to a link",
       {{"app/settings.json", "../stow/settings.json"}, {"stow/settings.json", "../dotfiles/settings.json"}},
       "dotfiles/settings.json"},
      {"link to a file not made yet", {{"app/settings.json", "../dotfiles/new.json"}}, "dotfiles/new.json"},
      {"link into missing folders",
       {{"app/settings.json", "../no/such/folder/x.json"}},
       "no/such/folder/x.json",
       "No such file or directory"},
      {"link to a link into missing folders",
       {{"app/settings.json", "../stow/settings.json"}, {"stow/settings.json", "@/no/such/folder/x.json"}},
       "no/such/folder/x.json",
       "No such file or directory"},
      {"link through a file",
       {{"app/settings.json", "../dotfiles/plain/x.json"}},
       "dotfiles/plain/x.json",
       "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a folder of its own, so no link or file of one case can affect the next.
    TempFolder folder;
    std::filesystem::create_directories(folder / "app");
    std::filesystem::create_directories(folder / "stow");
    std::filesystem::create_directories(folder / "dotfiles");
    // Only the existing target is made beforehand. The new.json case starts without its file and
    // shows that the write creates it.
    if (c.final_target == "dotfiles/settings.json") write_text(folder / c.final_target, "old");
    for (const auto& [link, named] : c.links) {
      // "@/dotfiles/settings.json" loses its first two characters and is joined to the temporary
      // folder. The slash has to go too, because joining a path that starts with one would discard
      // the folder before it.
      const std::string target = named.starts_with("@") ? (folder.path() / named.substr(2)).string() : named;
      std::filesystem::create_symlink(target, folder / link);
    }
    write_text(folder / "dotfiles/plain", "a file, not a folder");
    const auto written = write_file_atomically(folder / "app/settings.json", "new");
    // This comes before the split into refused and accepted cases, since the links must survive
    // both.
    for (const auto& [link, named] : c.links) EXPECT_TRUE(std::filesystem::is_symlink(folder / link)) << link;
    if (!c.refused.empty()) {
      ASSERT_FALSE(written.has_value());
      // A missing folder behind a link is reported at the create_folder stage, even though the
      // writer makes no folder there.
      EXPECT_EQ(written.error().stage, AtomicWriteError::Stage::create_folder);
      EXPECT_EQ(written.error().message, c.refused);
      EXPECT_FALSE(std::filesystem::exists(folder / "no")) << "no folder made on the way";
      EXPECT_EQ(read_text(folder / "dotfiles/plain"), "a file, not a folder");
      // The one entry counted in app is the link itself, so a temporary file left beside it would
      // make two.
      EXPECT_EQ(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(folder / "app"), {}).size(), 1u);
      continue;
    }
    ASSERT_TRUE(written.has_value()) << written.error().message;
    EXPECT_EQ(read_text(folder / c.final_target), "new");
    EXPECT_EQ(mode_of(folder / c.final_target), 0600u);
    EXPECT_EQ(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(folder / "app"), {}).size(), 1u)
        << "no temporary file left beside the link";
    EXPECT_FALSE(std::filesystem::exists(temporary_path_for(folder / c.final_target)));
  }

  // A loop of links is an error, and nothing is written.
  TempFolder folder;
  // Each link names the other, so following them never reaches a file. The error comes at the
  // replace stage, unlike the missing folders above.
  std::filesystem::create_symlink("b.json", folder / "a.json");
  std::filesystem::create_symlink("a.json", folder / "b.json");
  const auto looped = write_file_atomically(folder / "a.json", "x");
  ASSERT_FALSE(looped.has_value());
  EXPECT_EQ(looped.error().stage, AtomicWriteError::Stage::replace);
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "a.json"));
}

// What a store file names and is not a regular file is never replaced: not a FIFO,
// not a socket, not a device. The save says so and nothing is made beside it.
TEST(AtomicFile, AFinalTargetThatIsNotARegularFileIsNeverReplaced) {
  // One way for app/state.json to lead to something that is not a regular file. With no links, the
  // special file sits at that name itself.
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;  // link name -> what it names
    std::string special;                                     // the FIFO or socket, below the folder
    bool socket = false;
  };
  const std::vector<Case> cases = {
      {"link to a FIFO", {{"app/state.json", "../elsewhere/pipe"}}, "elsewhere/pipe"},
      {"FIFO at the name itself", {}, "app/state.json"},
      {"link to a link to a FIFO",
       {{"app/state.json", "../stow/state.json"}, {"stow/state.json", "../elsewhere/pipe"}},
       "elsewhere/pipe"},
      {"link to a socket", {{"app/state.json", "../elsewhere/socket"}}, "elsewhere/socket", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    for (const char* made : {"app", "stow", "elsewhere"}) std::filesystem::create_directories(folder / made);
    const auto special = folder / c.special;
    int socket_descriptor = -1;
    if (c.socket) {
      // Binding a Unix socket is what creates its file. The path has to fit into sun_path with its
      // closing zero byte, so the length is checked before the copy.
      socket_descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_GE(socket_descriptor, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(special.string().size(), sizeof address.sun_path);
      std::strcpy(address.sun_path, special.c_str());
      ASSERT_EQ(::bind(socket_descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    } else {
      // No one reads from this FIFO, so a writer that opened it in the usual blocking way would
      // hang here instead of failing.
      ASSERT_EQ(::mkfifo(special.c_str(), 0600), 0);
    }
    for (const auto& [link, named] : c.links) std::filesystem::create_symlink(named, folder / link);

    const auto written = write_file_atomically(folder / "app/state.json", "{}");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().stage, AtomicWriteError::Stage::replace);
    EXPECT_EQ(written.error().message, "not a regular file");
    struct stat info {};
    // lstat looks at the name itself, so a link or a regular file put in its place would be
    // noticed.
    ASSERT_EQ(::lstat(special.c_str(), &info), 0);
    EXPECT_TRUE(c.socket ? S_ISSOCK(info.st_mode) : S_ISFIFO(info.st_mode)) << "still what it was";
    for (const auto& [link, named] : c.links) EXPECT_TRUE(std::filesystem::is_symlink(folder / link)) << link;
    EXPECT_FALSE(std::filesystem::exists(temporary_path_for(special))) << "no temporary file beside it";
    if (socket_descriptor >= 0) ::close(socket_descriptor);
  }
}

// All five stores write through the one writer: each answers the refusal as its
// save's error instead of replacing a FIFO its file names.
TEST(AtomicFile, EveryStoreAnswersARefusedTargetAsItsSaveError) {
  TempFolder folder;
  const RelayConfigLocation location{folder / "data", folder / "config"};
  // One FIFO serves all five stores; each case lays its own link to it at the path where that
  // store saves.
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  const auto link_to_pipe = [&](const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::create_symlink(folder / "pipe", path);
  };
  struct Case {
    std::string name;
    std::filesystem::path path;
    // The save is kept as a function so that it runs only after the link is in place.
    std::function<std::expected<void, std::string>()> save;
    std::string error;
  };
  // Settings and greeting state pass the writer's message on as it is, while the other three put
  // their own words in front of it. The expected texts are therefore compared in full.
  const std::vector<Case> cases = {
      {"settings", folder / "config/settings.json",
       [&] { return save_settings_file(Settings{}, folder / "config/settings.json"); }, "not a regular file"},
      {"memories", memory_file_path(location.data_folder),
       [&] {
         return save_memory_file(MemoryStore{memory_file_path(location.data_folder), {}});
       },
       "记忆文件改名失败: not a regular file"},
      {"chat history", chat_history_path(location.data_folder),
       [&] {
         return save_chat_history(ChatHistoryStore{chat_history_path(location.data_folder), {}});
       },
       "聊天记录改名失败: not a regular file"},
      {"relay configuration", relay_config_path(location.data_folder),
       [&] {
         RelayConfig config = relay_config_default();
         config.device_id = "d";
         return save_relay_config(location, config);
       },
       "写中继配置失败: not a regular file"},
      {"greeting state", folder / "local/greeting-state.json",
       [&] { return save_greeting_state_file(GreetingState{}, folder / "local/greeting-state.json"); },
       "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    link_to_pipe(c.path);
    const auto saved = c.save();
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), c.error);
    struct stat info {};
    ASSERT_EQ(::lstat((folder / "pipe").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_TRUE(std::filesystem::is_symlink(c.path));
  }
}

// The stores read back at most store_file_size_limit bytes; a larger file would be
// refused at the next start, so it is not written and the one in place stays.
TEST(AtomicFile, BytesTheStoresWouldNotReadBackAreNotWritten) {
  TempFolder folder;
  const auto target = folder / "memory.json";
  ASSERT_TRUE(write_file_atomically(target, "old").has_value());
  // One byte over the limit: 16777216 + 1 = 16777217, the two numbers in the message below.
  const auto refused = write_file_atomically(target, std::string(store_file_size_limit + 1, 'x'));
  ASSERT_FALSE(refused.has_value());
  // The refusal carries the stage of writing the temporary file, yet none is left behind and the
  // old contents stay.
  EXPECT_EQ(refused.error().stage, AtomicWriteError::Stage::write_temporary);
  EXPECT_EQ(refused.error().message, "file too large (16777217 bytes, at most 16777216)");
  EXPECT_EQ(read_text(target), "old");
  EXPECT_FALSE(std::filesystem::exists(temporary_path_for(target)));
}

TEST(AtomicFile, FailuresNameTheirStage) {
  TempFolder folder;
  // A regular file stands where the target's folder would have to be, so the folder step fails.
  write_text(folder / "file", "");
  auto folder_failure = write_file_atomically(folder / "file/x.json", "x");
  ASSERT_FALSE(folder_failure.has_value());
  EXPECT_EQ(folder_failure.error().stage, AtomicWriteError::Stage::create_folder);
  EXPECT_EQ(folder_failure.error().message, "Not a directory");

  // A folder with something in it occupies the temporary name. It can be neither opened for
  // writing nor removed like a leftover file.
  std::filesystem::create_directories(folder / "t.json.tmp/inside");
  auto temporary_failure = write_file_atomically(folder / "t.json", "x");
  ASSERT_FALSE(temporary_failure.has_value());
  EXPECT_EQ(temporary_failure.error().stage, AtomicWriteError::Stage::write_temporary);

  // Here the target's own name is a folder that is not empty, which a file cannot replace. The
  // temporary file must be gone after this failure too.
  std::filesystem::create_directories(folder / "r.json/inside");
  auto replace_failure = write_file_atomically(folder / "r.json", "x");
  ASSERT_FALSE(replace_failure.has_value());
  EXPECT_EQ(replace_failure.error().stage, AtomicWriteError::Stage::replace);
  EXPECT_FALSE(std::filesystem::exists(folder / "r.json.tmp"));
}

TEST(AtomicFile, AnOlderSnapshotNeverLandsAfterANewerOne) {
  TempFolder folder;
  const auto target = folder / "config.json";
  // A ticket's place in the order is fixed when it is reserved, not when its write happens.
  const WriteTicket older = reserve_write(target);
  const WriteTicket newer = reserve_write(target);
  ASSERT_TRUE(write_file_atomically(target, "newer", newer).has_value());
  // A write that comes too late still answers with success although its text does not land.
  // Callers thus see no error when newer data is already in place.
  ASSERT_TRUE(write_file_atomically(target, "older", older).has_value());
  EXPECT_EQ(read_text(target), "newer");
  // The same path spelled differently shares the order.
  ASSERT_TRUE(write_file_atomically(folder / "./config.json", "older again", older).has_value());
  EXPECT_EQ(read_text(target), "newer");

  // Many writers: snapshots taken under a lock, written without it, in any order.
  std::mutex data_lock;
  // Guarded by data_lock; each new value is one snapshot.
  int value = 0;
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        std::string snapshot;
        WriteTicket ticket;
        {
          // The number and its ticket are taken under the same lock, so tickets follow the order
          // of the values. With the ticket reserved outside it, a thread holding 7 could get a
          // later ticket than the one holding 8, and 7 would win.
          std::lock_guard lock(data_lock);
          snapshot = std::to_string(++value);
          ticket = reserve_write(target);
        }
        EXPECT_TRUE(write_file_atomically(target, snapshot, ticket).has_value());
      }
    });
  }
  for (auto& writer : writers) writer.join();
  // Eight threads with 25 writes each make 200 snapshots. The last one must win, whichever thread
  // finishes last.
  EXPECT_EQ(read_text(target), "200");
}

// Everything a store writes, saved over and over by a child process that is killed
// at an arbitrary moment: every file must load afterwards.
[[noreturn]] void save_forever(const std::filesystem::path& root) {
  // This loop has no way out: the child stays in it until it is killed. Results of the saves are
  // ignored, since only what is left on disk counts.
  const RelayConfigLocation location{root / "data", root / "config"};
  base::FixedClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1767323045)));
  MemoryStore memories{memory_file_path(location.data_folder), {}};
  ChatHistoryStore chats{chat_history_path(location.data_folder), {}};
  for (uint64_t round = 0;; ++round) {
    Settings settings;
    settings.nickname = "用户" + std::to_string(round);
    // The length runs from 4096 to 8191 bytes and then starts over, so successive files differ in
    // size and a mixture of two would be likely to show.
    settings.soul = std::string(4096 + round % 4096, 'x');
    (void)save_settings_file(settings, root / "config/settings.json");
    memories.items.push_back(MemoryItem{
        "mem-" + std::to_string(round), std::string(round % 300, 'm'), MemoryKind::fact, "c", "u", "chat", {}, {}});
    // The oldest memory goes once there are more than 200, which keeps the file from growing
    // without end.
    if (memories.items.size() > 200) memories.items.erase(memories.items.begin());
    (void)save_memory_file(memories);
    (void)append_chat_message(chats, "user", std::string(round % 500, 'c'), clock);
    // The token and the sync revision carry the same round number, so a reader can tell whether
    // both come from one save. This file is saved last in a round, after the other three.
    RelayConfig config = relay_config_default();
    config.device_id = "d";
    config.session_token = "token-" + std::to_string(round);
    config.sync_revision = round;
    (void)save_relay_config(location, config);
  }
}

TEST(AtomicFile, AKilledWriterNeverLeavesAFileThatFailsToLoad) {
  TempFolder folder;
  const RelayConfigLocation location{folder / "data", folder / "config"};
  std::random_device seed_source;
  // The seed is printed when a check fails. It repeats the sequence of pauses, though not the
  // exact moment at which a child is killed.
  const unsigned seed = seed_source();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pause_microseconds(0, 40000);
  // With no environment variables given, the settings loaded below have to come from the file.
  const auto no_environment = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  // Answers with an error if the loader asks for random bytes, so a configuration made anew cannot
  // pass for the saved one.
  const auto no_random = [](std::span<unsigned char>) -> platform::Status {
    return std::unexpected(std::string("a config.json must exist here"));
  };

  int rounds_with_files = 0;
  // All rounds share one folder, so later children overwrite the files of killed ones, along with
  // whatever temporary files those left. The wait for the first save lasts at most 500 times 10
  // ms, about 5 seconds, and ends at once when the file is already there.
  for (int round = 0; round < 30; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) save_forever(folder.path());
    // On a loaded machine the first round of saves can take a while: let it land
    // once, so every round kills a writer in the middle of its work.
    for (int wait = 0; wait < 500 && !std::filesystem::exists(relay_config_path(location.data_folder)); ++wait) {
      ::usleep(10000);
    }
    ::usleep(static_cast<useconds_t>(pause_microseconds(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    // Waiting for the child makes sure that it is gone before its files are read. A child that
    // ended by itself instead of by a signal fails the next check.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    // The relay configuration is the last file saved in a round. Once it exists, the saves of the
    // other three have been through at least once, so all four can be loaded.
    if (!std::filesystem::exists(relay_config_path(location.data_folder))) continue;
    ++rounds_with_files;
    auto settings = read_settings_file(folder / "config/settings.json");
    ASSERT_TRUE(settings.has_value()) << settings.error().message;
    EXPECT_EQ(settings->nickname.rfind("用户", 0), 0u);
    auto memories = load_memory_file(memory_file_path(location.data_folder));
    ASSERT_TRUE(memories.has_value()) << memories.error();
    auto chats = load_chat_history(chat_history_path(location.data_folder));
    ASSERT_TRUE(chats.has_value()) << chats.error();
    auto config = load_relay_config(location, no_environment, no_random);
    ASSERT_TRUE(config.has_value()) << config.error().message;
    ASSERT_TRUE(config->session_token.has_value());  // the key and the token always agree
    // A token of one round beside the revision of another would mean that parts of two saves were
    // mixed.
    EXPECT_EQ(*config->session_token, "token-" + std::to_string(config->sync_revision));
  }
  // Rounds without files are skipped above, so without this the test could pass having loaded
  // nothing.
  EXPECT_GT(rounds_with_files, 0);
}

}  // namespace
}  // namespace tidemote::store
