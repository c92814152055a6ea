/*
 * Exercises reading, writing, creating and listing files by a path relative to a root folder, on a
 * real file system. The fixture builds a workspace and a sibling folder outside it for each test.
 * One test covers ordinary use, one replaces names in the workspace with links that lead out, and
 * one checks which error kind a mix-up of file and folder gives.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/regular_files.h"
#include "support/temp_folder.h"

namespace tidemote::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// A workspace with a folder and a file beside an outside folder that holds a secret.
struct FilesBelowFolder : ::testing::Test {
  void SetUp() override {
    fs::create_directories(root / "docs");
    write_text(root / "docs/a.txt", "inside");
    write_text(outside / "secret.txt", "secret");
  }
  // Must stay above root and outside: members are initialised in declaration order, and both paths
  // are built from it.
  testing::TempFolder temp;
  fs::path root = temp / "workspace";
  fs::path outside = temp / "outside";
};

TEST_F(FilesBelowFolder, ReadsWritesCreatesAndListsBelowTheFolder) {
  auto read = read_regular_file(root, "docs/a.txt", 100);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, "inside");

  ASSERT_TRUE(write_regular_file(root, "new/sub/b.txt", "written", 0750).has_value());
  EXPECT_EQ(read_text(root / "new/sub/b.txt"), "written");
  struct stat info {};
  ASSERT_EQ(::stat((root / "new/sub").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0750u) << "new folders get exactly the mode asked for";

  // The mode argument does not matter for the folder here, since docs already exists.
  ASSERT_TRUE(create_new_file(root, "docs/empty.txt", 0755).has_value());
  EXPECT_FALSE(create_new_file(root, "docs/empty.txt", 0755).has_value()) << "an existing name is not created again";

  // The link's size is the length of its target text, and "a.txt" has 5 characters. The file a.txt
  // holds "inside", so its size is 6.
  fs::create_symlink("a.txt", root / "docs/link");
  auto listed = list_folder(root, "docs");
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 3u);
  for (const auto& entry : *listed) {
    if (entry.name == "link") {
      EXPECT_EQ(entry.kind, FolderEntry::Kind::link);
      EXPECT_EQ(entry.size, 5u) << "a link reports its own size";
    } else if (entry.name == "a.txt") {
      EXPECT_EQ(entry.size, 6u);
    }
  }
}

// The sandbox resolved these places while they were plain folders and files; then
// one name was swapped for a link out. Nothing is read, written, created or listed
// through it.
TEST_F(FilesBelowFolder, ANameSwappedForALinkIsRefusedNotFollowed) {
  struct Case {
    const char* what;
    const char* link;    // the name below the workspace that becomes a link
    const char* target;  // where it points, below `outside`
    std::function<FileProblem::Kind(const fs::path&)> call;
  };
  // Reduces results of different types to one error kind. A call that succeeds is mapped to
  // system, which differs from the expected through_link, so an access that went through fails the
  // test.
  const auto problem = [](auto result) { return result ? FileProblem::Kind::system : result.error().kind; };
  const Case cases[] = {
      {"read through a folder", "docs", "",
       [&](const fs::path& r) { return problem(read_regular_file(r, "docs/secret.txt", 100)); }},
      {"read of the file itself", "docs/a.txt", "secret.txt",
       [&](const fs::path& r) { return problem(read_regular_file(r, "docs/a.txt", 100)); }},
      {"write through a folder", "docs", "",
       [&](const fs::path& r) { return problem(write_regular_file(r, "docs/secret.txt", "overwritten", 0755)); }},
      {"write to the file itself", "docs/a.txt", "secret.txt",
       [&](const fs::path& r) { return problem(write_regular_file(r, "docs/a.txt", "overwritten", 0755)); }},
      {"create through a folder", "docs", "",
       [&](const fs::path& r) { return problem(create_new_file(r, "docs/planted.txt", 0755)); }},
      {"list through a folder", "docs", "", [&](const fs::path& r) { return problem(list_folder(r, "docs")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The workspace is rebuilt for each case. remove_all deletes a link itself and not what it
    // points to, so the previous case's link goes while the outside folder stays.
    fs::remove_all(root);
    fs::create_directories(root / "docs");
    write_text(root / "docs/a.txt", "inside");
    fs::remove_all(root / c.link);
    // An empty target leaves the path at the outside folder itself. In the first case
    // docs/secret.txt would therefore be found if the link were followed, so a missing file cannot
    // be the reason for the refusal.
    fs::create_symlink(outside / c.target, root / c.link);

    EXPECT_EQ(c.call(root), FileProblem::Kind::through_link);
    EXPECT_EQ(read_text(outside / "secret.txt"), "secret");
    EXPECT_FALSE(fs::exists(outside / "planted.txt"));
  }
}

TEST_F(FilesBelowFolder, AFolderWhereAFileIsExpectedIsSaidSo) {
  EXPECT_EQ(read_regular_file(root, "docs", 100).error().kind, FileProblem::Kind::is_directory);
  EXPECT_EQ(write_regular_file(root, "docs", "x", 0755).error().kind, FileProblem::Kind::is_directory);
  // The reverse mix-up has no kind of its own: listing a file is reported as a system problem.
  EXPECT_EQ(list_folder(root, "docs/a.txt").error().kind, FileProblem::Kind::system);
}

}  // namespace
}  // namespace tidemote::platform
