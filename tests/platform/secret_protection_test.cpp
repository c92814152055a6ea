/*
 * Seals secrets with a key file kept in a given folder and opens them again, using real files in
 * temporary folders. The first protect_secret on a folder creates the key, and later calls for
 * that folder must find and accept the same one. The tests cover the round trip, damaged or
 * foreign text, key files that are refused, and several threads racing to create the key.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "platform/os.h"
#include "support/temp_folder.h"

namespace tidemote::platform {
namespace {

using testing::read_text;
using testing::TempFolder;
using testing::write_text;

TEST(SecretProtection, RoundTripWithoutClearText) {
  TempFolder folder;
  const auto key_folder = folder / "config/app";
  // The secret is 25 bytes in UTF-8: 8 + 6 + 1 + 10. The size check at the end thus expects 1 + 24
  // + 16 + 25 = 66 bytes, which is 22 groups of three and 88 characters.
  const std::string secret = "tm_sess_令牌_0123456789";
  auto sealed = protect_secret(key_folder, secret);
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  EXPECT_EQ(sealed->find("tm_sess"), std::string::npos);
  EXPECT_EQ(unprotect_secret(key_folder, *sealed).value(), secret);
  // Fresh nonce each time: the same secret never seals the same way twice.
  EXPECT_NE(protect_secret(key_folder, secret).value(), *sealed);
  EXPECT_EQ(unprotect_secret(key_folder, protect_secret(key_folder, "").value()).value(), "");

  struct stat info {};
  ASSERT_EQ(::stat((key_folder / "secret.key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 32);
  ASSERT_EQ(::stat(key_folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Standard Base64 with padding: 1 version byte + 24 nonce + 16 tag + the secret.
  EXPECT_EQ(sealed->size(), ((1 + 24 + 16 + secret.size() + 2) / 3) * 4);
}

TEST(SecretProtection, OtherKeysAndDamagedTextOpenNothing) {
  TempFolder folder;
  auto sealed = protect_secret(folder / "mine", "token");
  ASSERT_TRUE(sealed.has_value());

  EXPECT_FALSE(unprotect_secret(folder / "theirs", *sealed).has_value());  // no key there
  // A failed opening must not leave a new key behind; sealing creates one.
  EXPECT_FALSE(std::filesystem::exists(folder / "theirs/secret.key"));
  ASSERT_TRUE(protect_secret(folder / "theirs", "x").has_value());
  EXPECT_FALSE(unprotect_secret(folder / "theirs", *sealed).has_value());  // another key

  std::string tampered = *sealed;
  // Changes one character in the middle, index 32 of 64 for this 5-byte token. The choice between
  // A and B makes sure that it really differs.
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  // "AA==" is valid Base64 but decodes to a single byte, far short of the 41 that come before the
  // secret. Dropping four characters removes the first three bytes, the version byte among them.
  const std::string cases[] = {tampered, "", "AA==", "not base64!", *sealed + "=", sealed->substr(4)};
  for (const std::string& text : cases) {
    auto opened = unprotect_secret(folder / "mine", text);
    EXPECT_FALSE(opened.has_value()) << text;
  }
}

TEST(SecretProtection, KeyFilesThatOthersCouldTouchAreRefused) {
  TempFolder folder;
  const auto key_file = folder / "keys/secret.key";
  ASSERT_TRUE(protect_secret(folder / "keys", "seed").has_value());
  // Kept so that the later steps can put the right key content into a wrong setting.
  const std::string key = read_text(key_file);

  ::chmod(key_file.c_str(), 0640);
  auto loose = protect_secret(folder / "keys", "t");
  ASSERT_FALSE(loose.has_value());
  EXPECT_NE(loose.error().find("mode must be 0600"), std::string::npos);
  ::chmod(key_file.c_str(), 0600);

  // Changing a file's owner takes root, so other users skip this step. The owner is set back so
  // that the next check fails for its own reason.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(key_file.c_str(), 65534, 65534), 0);
    EXPECT_NE(protect_secret(folder / "keys", "t").error().find("owned by another user"), std::string::npos);
    ASSERT_EQ(::chown(key_file.c_str(), 0, 0), 0);
  }

  write_text(key_file, key + "x");
  EXPECT_NE(protect_secret(folder / "keys", "t").error().find("wrong size"), std::string::npos);

  std::filesystem::remove(key_file);
  // The target has the right content and mode, which leaves the link itself as the reason for the
  // refusal.
  write_text(folder / "elsewhere.key", key);
  ::chmod((folder / "elsewhere.key").c_str(), 0600);
  std::filesystem::create_symlink(folder / "elsewhere.key", key_file);
  EXPECT_NE(protect_secret(folder / "keys", "t").error().find("symbolic link"), std::string::npos);

  std::filesystem::remove(key_file);
  std::filesystem::create_directory(key_file);
  EXPECT_FALSE(protect_secret(folder / "keys", "t").has_value());
}

TEST(SecretProtection, ConcurrentFirstUseAgreesOnOneKey) {
  TempFolder folder;
  std::vector<std::string> sealed(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    // Each thread writes its own element of a vector sized beforehand, so no lock is needed. The
    // index is captured by value because the loop goes on changing it. A failed seal becomes "",
    // which then does not open as "token".
    threads.emplace_back([&, i] { sealed[i] = protect_secret(folder / "k", "token").value_or(""); });
  }
  for (auto& thread : threads) thread.join();
  for (const std::string& text : sealed) EXPECT_EQ(unprotect_secret(folder / "k", text).value_or("?"), "token");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder / "k")) ++entries;
  EXPECT_EQ(entries, 1u);  // the key file alone, no leftovers
}

}  // namespace
}  // namespace tidemote::platform
