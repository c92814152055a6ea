/*
 * Checks how resolve_in_workspace turns a caller's relative path into a real one below the
 * workspace, or refuses it with a Kind. The tests that touch the disk first build a Workspace
 * fixture, whose links lead inside, outside, nowhere and back to themselves, then compare the
 * answer with the canonical root. The last test feeds is_within plain path text and needs no
 * fixture.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_folder.h"
#include "workspace/workspace_sandbox.h"

namespace tidemote::workspace {
namespace {

namespace fs = std::filesystem;
using Kind = WorkspacePathError::Kind;
using testing::TempFolder;
using testing::write_text;

// A real workspace with links inside and out, next to a folder outside it.
struct Workspace {
  // Directories come first, because the files and links below are created inside them. The body
  // may already use folder, since members are constructed before it runs.
  Workspace() {
    fs::create_directories(root());
    fs::create_directories(folder / "outside");
    fs::create_directories(root() / "sub");
    write_text(root() / "sub/here.txt", "x");
    write_text(folder / "outside/x.txt", "secret");
    fs::create_directory_symlink(root() / "sub", root() / "inlink");
    fs::create_directory_symlink(folder / "outside", root() / "outlink");
    fs::create_symlink(folder / "outside/x.txt", root() / "outfile");
    fs::create_symlink(folder / "nowhere", root() / "dangling");
    // A relative link target is looked up from the link's own directory, so this one points to
    // ws/dangling-inside, which does not exist. It covers a dangling link whose target would still
    // lie inside the workspace.
    fs::create_symlink("dangling-inside", root() / "dangling-rel");
    // A link to itself can never be followed to an end, so resolving it gives a system error
    // instead of a path.
    fs::create_symlink(root() / "loop", root() / "loop");
  }
  fs::path root() const { return folder / "ws"; }
  TempFolder folder;
};

struct Case {
  std::string relative;
  // The expected path below the canonical workspace ("" for the workspace itself),
  // or the refusal.
  std::optional<std::string> inside;
  // Compared only when inside is empty, so rows that expect a path leave the default.
  Kind refusal = Kind::failed;
};

TEST(WorkspaceSandbox, ResolvesOrRefusesEveryForm) {
  Workspace ws;
  // One leading slash or backslash still counts as relative to the workspace, while two of them or
  // a drive letter count as absolute. The rows with a NUL byte pass an explicit length, as a plain
  // literal would end at that byte.
  const std::vector<Case> cases = {
      {"", std::nullopt, Kind::empty},
      {" \t\u3000 ", std::nullopt, Kind::empty},
      {"C:\\Windows\\win.ini", std::nullopt, Kind::absolute},
      {"c:notes.txt", std::nullopt, Kind::absolute},
      {"\\\\server\\share\\x", std::nullopt, Kind::absolute},
      {"//server/share", std::nullopt, Kind::absolute},
      {"/docs/a.txt", "docs/a.txt"},
      {"\\docs\\a.txt", "docs/a.txt"},
      {"a/../b", std::nullopt, Kind::dot_dot},
      {"..", std::nullopt, Kind::dot_dot},
      {"a/./b", "a/b"},
      {"a//b", "a/b"},
      {"...", "..."},
      {"x..", "x.."},
      {std::string("a\0b", 3), std::nullopt, Kind::illegal_chars},
      {std::string("a.txt  \0 ", 9), std::nullopt, Kind::illegal_chars},
      {"  notes.txt  ", "notes.txt"},
      {".", ""},
      {"./", ""},
      {"sub/here.txt", "sub/here.txt"},
      {"inlink/here.txt", "sub/here.txt"},
      {"inlink/new.txt", "sub/new.txt"},
      {"outlink", std::nullopt, Kind::outside},
      {"outlink/x.txt", std::nullopt, Kind::outside},
      {"outlink/missing.txt", std::nullopt, Kind::outside},
      {"outfile", std::nullopt, Kind::outside},
      // A link to nowhere is not a name that may be created: writing through it
      // would create its target, wherever that is.
      {"dangling", std::nullopt, Kind::outside},
      {"dangling/x.txt", std::nullopt, Kind::outside},
      {"dangling-rel", std::nullopt, Kind::outside},
      {"loop", std::nullopt, Kind::outside},
      {"loop/x", std::nullopt, Kind::outside},
      {"new/sub/file.txt", "new/sub/file.txt"},
  };
  // Results come back with links resolved, so the expected paths must start from the canonical
  // root too, in case the temporary folder is itself reached through a link.
  const fs::path canonical_root = fs::canonical(ws.root());
  for (const auto& c : cases) {
    SCOPED_TRACE("relative path: " + c.relative);
    const auto resolved = resolve_in_workspace(ws.root(), c.relative);
    if (c.inside) {
      ASSERT_TRUE(resolved.has_value()) << error_text(resolved.error());
      // Appending an empty path would add a trailing separator, and "/ws/" does not compare equal
      // to "/ws", so the workspace itself is a separate case.
      EXPECT_EQ(*resolved, c.inside->empty() ? canonical_root : canonical_root / *c.inside);
    } else {
      ASSERT_FALSE(resolved.has_value()) << resolved->string();
      EXPECT_EQ(resolved.error().kind, c.refusal) << error_text(resolved.error());
    }
  }
}

// The root is given as a link here, yet the result must lie below the real directory, and a link
// leading out must still be refused.
TEST(WorkspaceSandbox, AWorkspaceReachedThroughALinkStillConfinesPaths) {
  Workspace ws;
  fs::create_directory_symlink(ws.root(), ws.folder / "ws-link");
  const auto resolved = resolve_in_workspace(ws.folder / "ws-link", "inlink/here.txt");
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(*resolved, fs::canonical(ws.root()) / "sub/here.txt");
  EXPECT_EQ(resolve_in_workspace(ws.folder / "ws-link", "outlink/x.txt").error().kind, Kind::outside);
}

TEST(WorkspaceSandbox, ADeletedWorkspaceFailsWithTheSystemText) {
  Workspace ws;
  fs::remove_all(ws.root());
  const auto resolved = resolve_in_workspace(ws.root(), "a.txt");
  ASSERT_FALSE(resolved.has_value());
  EXPECT_EQ(error_text(resolved.error()), "路径解析失败：No such file or directory");
}

// "/a/ws2/x" begins with the text "/a/ws", but its second component is ws2, so a plain string
// prefix test would wrongly accept it.
TEST(WorkspaceSandbox, WithinComparesWholeComponents) {
  EXPECT_TRUE(is_within("/a/ws/x", "/a/ws"));
  EXPECT_TRUE(is_within("/a/ws", "/a/ws"));
  EXPECT_FALSE(is_within("/a/ws2/x", "/a/ws"));
  EXPECT_FALSE(is_within("/a", "/a/ws"));
}

}  // namespace
}  // namespace tidemote::workspace
