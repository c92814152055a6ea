/*
 * Drives the relay configuration through a whole start: a load finds, creates or repairs the file
 * under a data folder, takes the address from the environment if one is set, and opens the login
 * token with a key kept in a separate folder. The tests use real files in temporary folders and
 * replace the environment and, in most cases, the random bytes, so the exact file text can be
 * compared. Many of them load, save and load again, because a load may itself rewrite the file or
 * the key. Failures are checked by their message and by what is left on disk.
 */
#include "store/relay_config.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include "support/reading_case.h"

#include <map>
#include <string>
#include <vector>

#include "base/product.h"
#include "support/temp_folder.h"

namespace tidemote::store {
namespace {

using testing::read_text;
using testing::TempFolder;
using testing::write_text;

// The lambda captures the map by value, so the returned environment stays usable after this call
// ends. A name missing from the map gives nullopt, which is distinct from a variable that is set
// but empty.
platform::Environment environment_with(std::map<std::string, std::string> variables) {
  return [variables](const std::string& name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

// The counter is local to the lambda, so every call starts again at 0xF0: 16 bytes come out as F0
// to FF, and a longer request would wrap round to 00. This makes a generated device id
// predictable.
platform::RandomSource counting_random() {
  return [](std::span<unsigned char> out) -> platform::Status {
    unsigned char next = 0xF0;
    for (auto& byte : out) byte = next++;
    return {};
  };
}

// The member order matters: location is built from root, so root has to be declared before it.
// Data and key live in sibling folders, which lets a test pair the same configuration file with
// another key folder.
struct RelayConfigFolders {
  TempFolder root;
  RelayConfigLocation location{root / "data", root / "config"};
  std::filesystem::path file() const { return relay_config_path(location.data_folder); }
};

TEST(RelayConfigFile, FirstStartCreatesTheFile) {
  RelayConfigFolders folders;
  auto config = load_relay_config(folders.location, environment_with({}), counting_random());
  ASSERT_TRUE(config.has_value()) << config.error().message;
  // The bytes F0 to FF appear in order except for two: byte 6 turns from f6 into 46 to carry
  // version 4, and byte 8 from f8 into b8 to carry the variant bits.
  EXPECT_EQ(config->device_id, "f0f1f2f3-f4f5-46f7-b8f9-fafbfcfdfeff");
  EXPECT_EQ(config->relay_url, base::default_relay_base_url);
  EXPECT_EQ(config->stored_relay_url, base::default_relay_base_url);
  EXPECT_FALSE(config->session_token);
  // The whole text is compared, so it also proves that unset fields (token, e-mail, deleted ids,
  // clearing time) are left out instead of written as null or empty, and that no newline follows
  // the closing brace.
  EXPECT_EQ(read_text(folders.file()), "{\n  \"relay_url\": \"" + std::string(base::default_relay_base_url) +
                                           "\",\n  \"device_id\": \"f0f1f2f3-f4f5-46f7-b8f9-fafbfcfdfeff\",\n"
                                           "  \"sync_revision\": 0\n}");
  struct stat info {};
  ASSERT_EQ(::stat(folders.file().c_str(), &info), 0);
  // The mask drops the file type bits from the mode, leaving the permissions: read and write for
  // the owner, nothing for group and others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A random source that fails stops start-up with its text.
  RelayConfigFolders other;
  auto failed = load_relay_config(
      other.location, environment_with({}),
      [](std::span<unsigned char>) -> platform::Status { return std::unexpected(std::string("no entropy")); });
  EXPECT_EQ(failed.error().message, "could not retrieve random bytes for uuid: no entropy");
  EXPECT_EQ(failed.error().cause, RelayConfigLoadError::Cause::random_source);
  // The id is needed for the file's content, so a failure to make one must leave no half-made
  // configuration for the next start to find.
  EXPECT_FALSE(std::filesystem::exists(other.file()));
}

// Uses the system's random source, unlike the load tests, and repeats 20 times because the variant
// digit has two random bits and so four valid values. The size is asserted first, since the
// indexing below relies on 36 characters.
TEST(RelayConfigFile, DeviceIdsAreVersion4) {
  for (int round = 0; round < 20; ++round) {
    auto id = new_device_id(platform::system_random());
    ASSERT_TRUE(id.has_value());
    ASSERT_EQ(id->size(), 36u);
    // Positions 14 and 19 are the first digits of the third and fourth groups: 8 digits and a
    // dash, then 4 and a dash, put the third group at 14, and 5 characters later the fourth
    // begins.
    EXPECT_EQ((*id)[14], '4');
    EXPECT_NE(std::string("89ab").find((*id)[19]), std::string::npos);
    for (std::size_t i = 0; i < id->size(); ++i) {
      if (i == 8 || i == 13 || i == 18 || i == 23) {
        EXPECT_EQ((*id)[i], '-');
      } else {
        EXPECT_NE(std::string("0123456789abcdef").find((*id)[i]), std::string::npos);
      }
    }
  }
}

TEST(RelayConfigFile, OverrideAndSlashes) {
  struct Case {
    std::string stored;
    std::optional<std::string> variable;
    std::string effective;
    bool mock;
  };
  const Case cases[] = {
      {"https://r.example/", std::nullopt, "https://r.example", false},
      {"https://r.example//", " \u3000http://127.0.0.1:8765// \n", "http://127.0.0.1:8765", true},
      {"https://r.example", "   ", "https://r.example", false},
      {"https://r.example", "", "https://r.example", false},
      {"https://r.example", "\xFFhttp://x", "https://r.example", false},           // not valid text: ignored
      {" http://127.0.0.1:8765/", std::nullopt, " http://127.0.0.1:8765", false},  // file values are not trimmed
  };
  for (const Case& c : cases) {
    RelayConfigFolders folders;
    // The stored value goes into the JSON unescaped, so a new row must not contain a quote or a
    // backslash.
    const std::string file = R"({"relay_url":")" + c.stored + R"(","device_id":"d","sync_revision":3})";
    write_text(folders.file(), file);
    std::map<std::string, std::string> variables;
    // Set just for rows that have a value, so that an absent variable and an empty one remain two
    // separate cases.
    if (c.variable) variables["TIDEMOTE_RELAY_URL"] = *c.variable;
    auto config = load_relay_config(folders.location, environment_with(variables), counting_random());
    ASSERT_TRUE(config.has_value()) << config.error().message;
    EXPECT_EQ(config->relay_url, c.effective) << c.stored;
    // Two values are kept side by side: relay_url is the cleaned address in effect, while
    // stored_relay_url keeps the file's exact text, trailing slashes included, for the next save.
    EXPECT_EQ(config->stored_relay_url, c.stored);
    EXPECT_EQ(is_mock_relay_url(config->relay_url), c.mock) << c.stored;
    EXPECT_EQ(config->sync_revision, 3u);
    // Saving writes the stored value back, never the override.
    ASSERT_TRUE(save_relay_config(folders.location, *config).has_value());
    // The closing quote and comma are part of the search, so a value saved with a slash too many
    // or too few does not match.
    EXPECT_NE(read_text(folders.file()).find("\"relay_url\": \"" + c.stored + "\","), std::string::npos);
  }

  // A new file under an override keeps the default base URL in the file.
  RelayConfigFolders fresh;
  auto config = load_relay_config(fresh.location, environment_with({{"TIDEMOTE_RELAY_URL", "http://127.0.0.1:8765/"}}),
                                  counting_random());
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->relay_url, "http://127.0.0.1:8765");
  EXPECT_NE(read_text(fresh.file()).find(std::string(base::default_relay_base_url)), std::string::npos);

  // With a blank stored value the effective one is written.
  RelayConfig blank = *config;
  // Two spaces count as blank, not as an address. The copy still carries the override in
  // relay_url, and that is what lands in the text.
  blank.stored_relay_url = "  ";
  EXPECT_NE(relay_config_file_text(blank, fresh.location.key_folder)->find("\"relay_url\": \"http://127.0.0.1:8765\""),
            std::string::npos);
}

TEST(RelayConfigFile, ReadingRules) {
  struct Case {
    std::string text;
    std::string error;
  };
  // An empty error marks text that must be read. Fields may come by name or as an array in fixed
  // order; seven values fill it and an eighth is refused. Null is accepted for the two token
  // fields but not for the e-mail, and the revision must be a non-negative integer, so even 1.0
  // fails.
  const Case cases[] = {
      {"{}", ""},
      {R"({"device_id":"d","unknown":{"x":[1]},"session_token":null,"session_token_protected":null})", ""},
      {R"(["u","d","tok","e",5,["a"],"t"])", ""},
      {R"(["u","d","tok","e",5,["a"],"t","extra"])", "invalid length 8, expected fewer elements in array"},
      {R"({"device_id":"a","device_id":"b"})", "duplicate field `device_id`"},
      {R"({"sync_revision":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"sync_revision":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"deleted_memory_ids":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"account_email":null})", "invalid type: null, expected a string"},
      {"true", "invalid type: boolean `true`, expected struct RelayConfig"},
  };
  for (const Case& c : cases) {
    auto read = store::read_relay_config_json(c.text);
    testing::expect_reading(read, c.text, c.error, [](const auto&) {});
  }
  // Checks that array values land in the right fields: the third is the token, the sixth the
  // deleted ids, the seventh the clearing time. A reordering of the fields would still parse some
  // arrays but break these.
  auto positional = store::read_relay_config_json(R"(["u","d","tok","e",5,["a"],"t"])").value();
  EXPECT_EQ(positional.config.session_token, "tok");
  EXPECT_EQ(positional.config.deleted_memory_ids, std::vector<std::string>{"a"});
  EXPECT_EQ(positional.config.chat_cleared_at, "t");
}

TEST(RelayConfigFile, FileBytesWithEveryField) {
  RelayConfigFolders folders;
  RelayConfig config = relay_config_default();
  config.stored_relay_url = "https://r.example/";
  config.device_id = "d";
  config.account_email = "a@b.c";
  // The largest unsigned 64-bit value, 2^64 - 1. Passing it through a double would round it and
  // change the digits expected below.
  config.sync_revision = 18446744073709551615u;
  config.deleted_memory_ids = {"m1", "m2"};
  config.chat_cleared_at = "2026-01-01T00:00:00.000Z";
  // The order of the keys is part of the expectation. No token is set, so no token field stands
  // between device_id and account_email, and the stored address keeps its trailing slash.
  EXPECT_EQ(relay_config_file_text(config, folders.location.key_folder).value(),
            "{\n"
            "  \"relay_url\": \"https://r.example/\",\n"
            "  \"device_id\": \"d\",\n"
            "  \"account_email\": \"a@b.c\",\n"
            "  \"sync_revision\": 18446744073709551615,\n"
            "  \"deleted_memory_ids\": [\n"
            "    \"m1\",\n"
            "    \"m2\"\n"
            "  ],\n"
            "  \"chat_cleared_at\": \"2026-01-01T00:00:00.000Z\"\n"
            "}");
}

TEST(RelayConfigFile, TheTokenIsStoredProtected) {
  RelayConfigFolders folders;
  const std::string token = "tm_sess_0123456789abcdef_SECRET";
  // An old file with the plain token logs the user in.
  write_text(folders.file(),
             R"({"relay_url":"https://r.example","device_id":"d","session_token":")" + token + R"(","extra":1})");
  auto config = load_relay_config(folders.location, environment_with({}), counting_random());
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->session_token, token);

  // Loading rewrote it in the protected form at once; the clear text is gone.
  const std::string saved = read_text(folders.file());
  EXPECT_EQ(saved.find(token), std::string::npos);
  // The closing quote in the search matters: without it the text would also be found inside the
  // name session_token_protected, which is expected to be there.
  EXPECT_EQ(saved.find("\"session_token\""), std::string::npos);
  EXPECT_EQ(saved.find("extra"), std::string::npos);
  EXPECT_NE(saved.find("\"session_token_protected\": \""), std::string::npos);
  // The second load has just the protected form to read, so getting the same token back proves the
  // round trip through the key.
  auto again = load_relay_config(folders.location, environment_with({}), counting_random());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->session_token, token);

  // The same file under another user's key (another account) has no token.
  RelayConfigLocation elsewhere{folders.location.data_folder, folders.root / "other-config"};
  auto foreign = load_relay_config(elsewhere, environment_with({}), counting_random());
  ASSERT_TRUE(foreign.has_value());
  // A token that cannot be opened does not fail the load; the user merely counts as logged out.
  // This first try has no key at all in the other folder, the later one has a key that does not
  // fit.
  EXPECT_FALSE(foreign->session_token);
  EXPECT_FALSE(std::filesystem::exists(folders.root / "other-config/secret.key"));  // reading makes no key
  ASSERT_TRUE(platform::protect_secret(elsewhere.key_folder, "x").has_value());     // now a different key exists
  EXPECT_FALSE(load_relay_config(elsewhere, environment_with({}), counting_random())->session_token);

  // Garbage in the protected field: no token, and the plain key is not used instead.
  write_text(folders.file(), R"({"session_token_protected":"%%%","session_token":"plain"})");
  // The presence of the protected field decides, even when its content is unusable. Falling back
  // to the clear-text field would give "plain" here.
  EXPECT_FALSE(load_relay_config(folders.location, environment_with({}), counting_random())->session_token);
}

// A refused key file made every save fail without a word. At start it is replaced
// by a fresh private key; the login is kept where the old key still opens it (or it
// was in clear text), saved again under the new key, and the user is told once.
TEST(RelayConfigFile, ARefusedKeyIsReplacedAndTheLoginKeptWhereItStillOpens) {
  const std::string token = "tm_sess_SECRET";
  struct Case {
    std::string name;
    bool protected_token;  // else the token is in clear text (an old file), or absent
    bool clear_token;
    // Empty keeps the key that saving the protected token created. A row without a protected token
    // therefore has to give key bytes, or there would be no key file for the chmod below.
    std::string key_bytes;
    mode_t key_mode;
    bool logged_in_after;
    std::string notice_end;  // empty: the key was usable and nothing is said
  };
  // What matters is whether the old bytes still open the token. A wrong mode leaves them intact,
  // so the login survives; "not a key" overwrites them after the token was protected, so it is
  // lost. A clear-text token needs no old key and survives either way.
  const std::vector<Case> cases = {
      {"usable key", true, false, "", 0600, true, ""},
      {"key others may read", true, false, "", 0644, true, "，已换成新的私有密钥；登录已保留"},
      {"key others may write", true, false, "", 0622, true, "，已换成新的私有密钥；登录已保留"},
      {"key of the wrong size", true, false, "not a key", 0600, false,
       "，已换成新的私有密钥；旧密钥打不开登录，需要重新登录"},
      {"open key, clear-text token", false, true, std::string(32, 'k'), 0644, true, "，已换成新的私有密钥；登录已保留"},
      {"open key, no login", false, false, std::string(32, 'k'), 0644, false, "，已换成新的私有密钥；没有要保留的登录"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RelayConfigFolders folders;
    const auto key_file = folders.location.key_folder / "secret.key";
    if (c.protected_token) {
      RelayConfig config = relay_config_default();
      config.device_id = "d";
      config.session_token = token;
      // This save runs while the key is still good; the key is spoiled afterwards. In the other
      // order the save itself would be refused.
      ASSERT_TRUE(save_relay_config(folders.location, config).has_value());
    } else {
      write_text(folders.file(), c.clear_token ? R"({"device_id":"d","session_token":")" + token + R"("})"
                                               : std::string(R"({"device_id":"d"})"));
    }
    if (!c.key_bytes.empty()) write_text(key_file, c.key_bytes);
    // Set after the write because the mode of a newly created file depends on the process's umask,
    // and the rows need an exact one.
    ASSERT_EQ(::chmod(key_file.c_str(), c.key_mode), 0);
    const std::string key_before = read_text(key_file);

    std::string notice;
    auto config = load_relay_config(folders.location, environment_with({}), counting_random(), &notice);
    ASSERT_TRUE(config.has_value()) << config.error().message;
    EXPECT_EQ(config->session_token.has_value(), c.logged_in_after);
    if (c.notice_end.empty()) {
      EXPECT_EQ(notice, "");
      // A usable key must stay byte for byte the same, since a needless replacement would require
      // protecting the login again. The checks after this branch concern a replaced key and do not
      // apply.
      EXPECT_EQ(read_text(key_file), key_before);
      continue;
    }
    EXPECT_TRUE(notice.starts_with("密钥文件被拒绝（key file " + key_file.string() + " refused: ")) << notice;
    EXPECT_TRUE(notice.ends_with(c.notice_end)) << notice;
    EXPECT_EQ(notice.find(token), std::string::npos);
    struct stat info {};
    // lstat does not follow a symbolic link, so the mode checked belongs to the entry at the key's
    // own path and not to a link's target.
    ASSERT_EQ(::lstat(key_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_NE(read_text(key_file), key_before);
    // On disk under the new key, never in clear text; the next start says nothing more.
    const std::string saved = read_text(folders.file());
    EXPECT_EQ(saved.find(token), std::string::npos);
    // Compared in both directions: a kept login must be on disk in protected form, and a lost one
    // must leave no protected field behind that the new key could not open.
    EXPECT_EQ(saved.find("session_token_protected") != std::string::npos, c.logged_in_after);
    std::string again_notice;
    auto again = load_relay_config(folders.location, environment_with({}), counting_random(), &again_notice);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->session_token.has_value(), c.logged_in_after);
    EXPECT_EQ(again_notice, "");
  }
}

TEST(RelayConfigFile, AProtectionFailureWritesNothing) {
  RelayConfigFolders folders;
  RelayConfig config = relay_config_default();
  config.device_id = "d";
  // Saved without a token, this gives a valid file to compare against later.
  ASSERT_TRUE(save_relay_config(folders.location, config).has_value());
  const std::string before = read_text(folders.file());

  // A key file that others may read is refused.
  write_text(folders.location.key_folder / "secret.key", std::string(32, 'k'));
  ::chmod((folders.location.key_folder / "secret.key").c_str(), 0644);
  config.session_token = "tm_sess_SECRET";
  auto saved = save_relay_config(folders.location, config);
  ASSERT_FALSE(saved.has_value());
  // rfind with position 0 tests for a prefix: the message must start with this text, while the
  // cause after it is left open.
  EXPECT_EQ(saved.error().rfind("配置序列化失败: ", 0), 0u);
  EXPECT_EQ(saved.error().find("SECRET"), std::string::npos);
  EXPECT_EQ(read_text(folders.file()), before);
  // Protection fails while the text is still being built, before writing begins, so neither the
  // file nor its temporary neighbour may show a trace.
  EXPECT_FALSE(std::filesystem::exists(folders.file().string() + ".tmp"));
}

TEST(RelayConfigFile, OnlyAMissingFileIsReplaced) {
  RelayConfigFolders folders;
  // Unreadable (a folder in its place): an error, and nothing new is written.
  std::filesystem::create_directories(folders.file());
  auto unreadable = load_relay_config(folders.location, environment_with({}), counting_random());
  EXPECT_EQ(unreadable.error().message, "读中继配置失败: Is a directory");
  EXPECT_EQ(unreadable.error().cause, RelayConfigLoadError::Cause::file);
  EXPECT_TRUE(std::filesystem::is_directory(folders.file()));

  RelayConfigFolders blocked;
  // A plain file in place of the parent folder makes the open fail with "Not a directory" and not
  // "No such file", so it must not be mistaken for a first start.
  write_text(blocked.location.data_folder / "tidemote", "a file where the folder should be");
  EXPECT_EQ(load_relay_config(blocked.location, environment_with({}), counting_random()).error().message,
            "读中继配置失败: Not a directory");

  RelayConfigFolders broken;
  write_text(broken.file(), R"({"session_token":"tm_sess_SECRET","device_id":1})");
  auto parsed = load_relay_config(broken.location, environment_with({}), counting_random());
  EXPECT_EQ(parsed.error().message, "中继配置解析失败: invalid type: integer `1`, expected a string");
  // The unreadable file keeps its bytes, so the login in it is not lost to a fresh default.
  EXPECT_EQ(read_text(broken.file()), R"({"session_token":"tm_sess_SECRET","device_id":1})");

  // A new file that cannot be written fails the load (a folder blocks the temporary file).
  RelayConfigFolders unwritable;
  // The inner folder x keeps the blocking folder from being empty, so a plain remove cannot clear
  // it out of the way.
  std::filesystem::create_directories(unwritable.location.data_folder / "tidemote/config.json.tmp/x");
  auto created = load_relay_config(unwritable.location, environment_with({}), counting_random());
  EXPECT_EQ(created.error().message, "写中继配置失败: Is a directory");
  EXPECT_EQ(created.error().cause, RelayConfigLoadError::Cause::file);
  EXPECT_FALSE(std::filesystem::exists(unwritable.file()));
}

TEST(RelayConfigFile, DeletedIdsKeepTheNewest200) {
  RelayConfig config;
  for (int i = 0; i < 100; ++i) config.deleted_memory_ids.push_back("old-" + std::to_string(i));
  std::vector<std::string> cleared;
  for (int i = 0; i < 150; ++i) cleared.push_back("new-" + std::to_string(i));
  cleared.push_back("old-99");  // already listed: not added again
  remember_deleted_memory_ids(config, cleared);
  // 100 old ids and 150 new ones make 250, so the oldest 50, old-0 to old-49, are dropped and
  // old-50 comes first. Had the repeated old-99 been appended or moved to the end, the last id
  // would be old-99 instead of new-149.
  ASSERT_EQ(config.deleted_memory_ids.size(), 200u);
  EXPECT_EQ(config.deleted_memory_ids.front(), "old-50");
  EXPECT_EQ(config.deleted_memory_ids.back(), "new-149");
}

}  // namespace
}  // namespace tidemote::store
