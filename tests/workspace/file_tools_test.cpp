/*
 * Exercises the file tools and the workspace setting through the running app, with a real folder
 * tree under the fixture's home. A tool call takes a path relative to the workspace, and the tests
 * compare its answer, the effect on disk and the line it adds to the audit log. Refusals are
 * matched by their full text, so the order in which a tool makes its checks is part of what is
 * tested. The workspace root is shared state: once it is set, later calls resolve against the new
 * folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>

#include "support/app_fixture.h"
#include "support/temp_folder.h"

namespace tidemote::workspace {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// The whole program with its settled workspace; calls go through the dispatcher.
struct FileTools : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(app.start().has_value()); }

  fs::path workspace() const { return app.home / "home/Documents/潮粒工作区"; }
  platform::CallAnswer call(const std::string& name, const nlohmann::json& args) { return app.call(name, args.dump()); }
  std::string audit() const { return read_text(app.data_dir() / "audit.log"); }
  // Finds the last character that is not a line break, then the break before it. For "a\nbc\n"
  // these are at 3 and 1, which gives "bc". A log with a single line has no earlier break and is
  // taken from 0; for an empty log the length wraps round to 0 and the result is empty.
  std::string last_audit_line() const {
    const std::string text = audit();
    const auto end = text.find_last_not_of('\n');
    const auto start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1) + 1);
  }
  // Uses EXPECT, so a loop over many cases goes on after a mismatch.
  void expect_error(const platform::CallAnswer& answer, const std::string& text) {
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, text);
  }

  testing::AppFixture app;
};

TEST_F(FileTools, TheWorkspaceIsSettledAtStartAndReported) {
  // No call has been made yet, so the folder must come from the start itself.
  EXPECT_TRUE(fs::is_directory(workspace()));
  const auto root = app.call("get_workspace_root");
  ASSERT_TRUE(root.ok);
  EXPECT_EQ(root.value, fs::canonical(workspace()).string());
}

TEST_F(FileTools, ReadWriteCreateAndListWithTheirAuditLines) {
  // Neither new nor new/sub exists, so the write has to make the folders on the way.
  auto written = call("file_write", {{"relPath", "new/sub/a.txt"}, {"content", "你好"}});
  ASSERT_TRUE(written.ok) << written.value;
  // The answer counts bytes: two characters of three bytes each.
  EXPECT_EQ(written.value, 6);
  EXPECT_NE(last_audit_line().find("[FILE_WRITE] path=new/sub/a.txt result=ok bytes=6"), std::string::npos);

  // Backslashes separate folders, and a leading one is dropped instead of making the path
  // absolute. The audit line keeps the path as it was given.
  auto read = call("file_read", {{"relPath", "\\new\\sub\\a.txt"}});
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(read.value, "你好");
  EXPECT_NE(last_audit_line().find("[FILE_READ] path=\\new\\sub\\a.txt result=ok bytes=6"), std::string::npos);

  // The outer spaces are trimmed to find the file, but the answer and the audit line repeat the
  // argument untouched.
  auto created = call("file_create", {{"relPath", " new/empty.txt "}});
  ASSERT_TRUE(created.ok);
  EXPECT_EQ(created.value, " new/empty.txt ");
  EXPECT_EQ(read_text(workspace() / "new/empty.txt"), "");
  EXPECT_NE(last_audit_line().find("[FILE_CREATE] path= new/empty.txt  result=ok"), std::string::npos);

  auto again = call("file_create", {{"relPath", "new/sub/a.txt"}});
  expect_error(again, "路径解析失败：文件已存在");
  // Creating must not empty or replace a file that is already there.
  EXPECT_EQ(read_text(workspace() / "new/sub/a.txt"), "你好");
  EXPECT_NE(
      last_audit_line().find("[FILE_CREATE_DENIED] path=new/sub/a.txt result=denied reason=路径解析失败：文件已存在"),
      std::string::npos);
}

TEST_F(FileTools, ListsFoldersFirstThenByteOrder) {
  // The mixed case tells byte order from alphabetical order: B (66) comes before a (97) and b
  // (98).
  for (const char* file : {"docs/sub/b.txt", "docs/sub/a.txt", "docs/sub/B.txt"}) write_text(workspace() / file, "1");
  fs::create_directories(workspace() / "docs/sub/z");
  fs::create_directories(workspace() / "docs/sub/A");
  // The link's own size is the length of its target text, 5 for "b.txt", while the file it points
  // to holds 1 byte.
  fs::create_symlink("b.txt", workspace() / "docs/sub/link");

  auto listed = call("file_list_dir", {{"relPath", "docs\\sub\\"}});
  ASSERT_TRUE(listed.ok) << listed.value;
  std::vector<std::string> names;
  for (const auto& entry : listed.value) names.push_back(entry["rel_path"]);
  // Compared in the order received, without sorting. The link stands among the files, after the
  // folders.
  EXPECT_EQ(names, (std::vector<std::string>{"docs/sub/A", "docs/sub/z", "docs/sub/B.txt", "docs/sub/a.txt",
                                             "docs/sub/b.txt", "docs/sub/link"}));
  EXPECT_EQ(listed.value[0].dump(), R"({"name":"A","is_dir":true,"size":null,"rel_path":"docs/sub/A"})");
  EXPECT_EQ(listed.value[5]["size"], 5) << "a link reports its own size";
  EXPECT_NE(last_audit_line().find("[FILE_LIST] path=docs\\sub\\ result=ok count=6"), std::string::npos);

  // An empty path and a lone dot, once trimmed, both mean the workspace itself, and the entries
  // then carry no "./" in front.
  for (const char* whole : {"", " . "}) {
    auto top = call("file_list_dir", {{"relPath", whole}});
    ASSERT_TRUE(top.ok);
    EXPECT_EQ(top.value[0]["rel_path"], "docs");
  }
  expect_error(call("file_list_dir", {{"relPath", "docs/sub/a.txt"}}), "路径解析失败：该路径是文件，不是目录");
}

TEST_F(FileTools, SizeLimitsAndTheirBoundaries) {
  // Exactly 1 MiB is still readable, one byte more is refused.
  write_text(workspace() / "max.txt", std::string(1048576, 'a'));
  write_text(workspace() / "over.txt", std::string(1048577, 'a'));
  auto max = call("file_read", {{"relPath", "max.txt"}});
  ASSERT_TRUE(max.ok);
  EXPECT_EQ(max.value.get<std::string>().size(), 1048576u);
  expect_error(call("file_read", {{"relPath", "over.txt"}}),
               "路径解析失败：文件过大（1048577 字节），超过 1048576 字节上限");
  EXPECT_NE(last_audit_line().find("[FILE_READ_DENIED] path=over.txt result=denied reason=路径解析失败：文件过大"),
            std::string::npos);

  // The limit for writing is 5 MiB, also inclusive. It is larger than the one for reading, so a
  // file written here can be too big for file_read.
  auto exact = call("file_write", {{"relPath", "big.txt"}, {"content", std::string(5242880, 'b')}});
  ASSERT_TRUE(exact.ok);
  EXPECT_EQ(exact.value, 5242880);
  // Too long is said before the path is looked at, even for an absolute one.
  expect_error(call("file_write", {{"relPath", "C:\\x.txt"}, {"content", std::string(5242881, 'b')}}),
               "路径解析失败：内容过大（5242881 字节），超过 5242880 字节上限");
}

TEST_F(FileTools, RefusalsAndFailuresCarryTheirTexts) {
  fs::create_directories(workspace() / "folder");
  // The two characters of 你好 in GBK, which are not valid UTF-8. The tools refuse such a file; they
  // do not convert it as command output is converted.
  write_text(workspace() / "gbk.txt", "\xC4\xE3\xBA\xC3");
  write_text(workspace() / "utf16.txt", std::string("\xFF\xFE\x60\x4F", 4));
  fs::create_directories(app.home / "outside");
  fs::create_directory_symlink(app.home / "outside", workspace() / "out");
  // A second name of a file outside, made inside (by an approved command, say).
  write_text(app.home / "outside/secret.txt", "secret");
  // A hard link has no target to resolve: its path lies inside the workspace even when every link
  // is followed, so a check of the path alone would let it through.
  fs::create_hard_link(app.home / "outside/secret.txt", workspace() / "shared.txt");
  // A leading slash is dropped like a leading backslash, so "/etc/passwd" is looked for inside the
  // workspace and is simply missing there, while a drive letter is refused as absolute. The path
  // with a zero byte is built with its length, or the literal would end at the zero.
  const std::vector<std::tuple<std::string, nlohmann::json, std::string>> cases = {
      {"file_read", {{"relPath", "/etc/passwd"}}, "路径解析失败：No such file or directory"},
      {"file_read", {{"relPath", "C:\\Windows\\win.ini"}}, "只接受工作区内的相对路径，不接受绝对路径"},
      {"file_read", {{"relPath", "../x"}}, "路径含 ..，已拒绝（不允许离开工作区）"},
      {"file_read", {{"relPath", "  "}}, "路径为空"},
      {"file_read", {{"relPath", std::string("a\0", 2)}}, "路径含非法字符"},
      {"file_read", {{"relPath", "folder"}}, "路径解析失败：该路径是目录，不是文件"},
      {"file_read", {{"relPath", "gbk.txt"}}, "路径解析失败：文件不是 UTF-8 文本，无法读取"},
      {"file_read", {{"relPath", "utf16.txt"}}, "路径解析失败：文件不是 UTF-8 文本，无法读取"},
      {"file_write", {{"relPath", "folder"}, {"content", "x"}}, "路径解析失败：该路径是目录，不能当文件写"},
      {"file_write", {{"relPath", "out/x.txt"}, {"content", "x"}}, "路径落在工作区之外（可能经由符号链接），已拒绝"},
      {"file_read", {{"relPath", "shared.txt"}}, "路径落在工作区之外（可能经由符号链接），已拒绝"},
      {"file_write", {{"relPath", "shared.txt"}, {"content", "x"}}, "路径落在工作区之外（可能经由符号链接），已拒绝"},
      {"file_create", {{"relPath", "folder"}}, "路径解析失败：文件已存在"},
      {"file_list_dir", {{"relPath", "missing"}}, "路径解析失败：No such file or directory"},
  };
  for (const auto& [command, args, text] : cases) {
    SCOPED_TRACE(command + " " + args.dump());
    expect_error(call(command, args), text);
  }
  // A refusal text alone would not prove that nothing was written through the links, so the
  // outside folder is looked at too.
  EXPECT_FALSE(fs::exists(app.home / "outside/x.txt"));
  EXPECT_EQ(read_text(app.home / "outside/secret.txt"), "secret");
  for (const std::string tag : {"FILE_READ_DENIED", "FILE_WRITE_DENIED"}) {
    EXPECT_NE(audit().find("[" + tag +
                           "] path=shared.txt result=denied reason=路径落在工作区之外（可能经由符号链接），已拒绝\n"),
              std::string::npos)
        << tag;
  }
}

TEST_F(FileTools, AFifoNeverBlocksAToolAndIsNeitherReadNorWritten) {
  // A plain open of a FIFO waits for the other end, and no one opens it here, so a tool that
  // opened it that way would hang.
  ASSERT_EQ(::mkfifo((workspace() / "pipe").c_str(), 0600), 0);
  expect_error(call("file_read", {{"relPath", "pipe"}}), "路径解析失败：该路径不是普通文件");
  expect_error(call("file_write", {{"relPath", "pipe"}, {"content", "x"}}), "路径解析失败：该路径不是普通文件");
  // Creating needs only a free name, so the kind of file in the way does not matter.
  expect_error(call("file_create", {{"relPath", "pipe"}}), "路径解析失败：文件已存在");
}

TEST_F(FileTools, AFolderDeletedWhileRunningFailsEveryTool) {
  fs::remove_all(workspace());
  expect_error(call("file_read", {{"relPath", "a.txt"}}), "路径解析失败：No such file or directory");
  // The empty path names the workspace itself, so listing must report it missing instead of
  // returning an empty list.
  expect_error(call("file_list_dir", {{"relPath", ""}}), "路径解析失败：No such file or directory");
  EXPECT_FALSE(fs::exists(workspace())) << "the tools never create the workspace";
}

TEST_F(FileTools, SetWorkspaceRootStoresTheCanonicalFolder) {
  fs::create_directories(app.home / "real");
  fs::create_directory_symlink(app.home / "real", app.home / "alias");
  // The argument has outer spaces, goes through a link and ends in a folder that does not exist
  // yet. It is trimmed, created and resolved, so the stored root is real/new and not alias/new.
  auto set = call("set_workspace_root", {{"path", "  " + (app.home / "alias/new").string() + " "}});
  ASSERT_TRUE(set.ok) << set.value;
  const std::string canonical = fs::canonical(app.home / "real/new").string();
  EXPECT_EQ(set.value, canonical);
  EXPECT_EQ(app.call("get_workspace_root").value, canonical);
  EXPECT_NE(read_text(app.config_dir() / "settings.json").find(canonical), std::string::npos);
  EXPECT_NE(last_audit_line().find("[WS_SET] workspace_root=" + canonical), std::string::npos);
  // The new root applies to the next call, without a restart.
  ASSERT_TRUE(call("file_write", {{"relPath", "x.txt"}, {"content", "1"}}).ok);
  EXPECT_TRUE(fs::exists(app.home / "real/new/x.txt"));

  const std::string not_absolute = "工作区路径必须是绝对路径（请在设置里选一个文件夹）";
  // The last path has a zero byte after "a". Code that stopped there would create the folder "a",
  // which is checked for below.
  for (const std::string& bad : {std::string("relative/dir"), std::string("C:\\ws"), std::string("  "),
                                 (app.home / "a").string() + std::string("\0b", 2)}) {
    expect_error(call("set_workspace_root", {{"path", bad}}), not_absolute);
  }
  EXPECT_FALSE(fs::exists(app.home / "a"));
  EXPECT_EQ(app.call("get_workspace_root").value, canonical);
}

TEST_F(FileTools, SetWorkspaceRootMakesTheFolderTheUsersAloneHoweverItEnds) {
  // With these endings the last part of the path is empty or a dot, not "ws", so code that takes
  // it for the folder's name would set the permissions wrongly.
  const std::vector<std::string> endings = {"/", "//", "/."};
  for (std::size_t i = 0; i < endings.size(); ++i) {
    const std::string& ending = endings[i];
    SCOPED_TRACE(ending);
    // Each ending gets a parent of its own, so both folders are new in every round.
    const fs::path folder = app.home / ("picked" + std::to_string(i)) / "ws";
    auto set = call("set_workspace_root", {{"path", folder.string() + ending}});
    ASSERT_TRUE(set.ok) << set.value;
    EXPECT_EQ(set.value, fs::canonical(folder).string());
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask drops the file type and keeps the permission bits. Only the chosen folder is closed
    // to others; the parent made on the way has the ordinary 0755.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(folder.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
  }
}

TEST_F(FileTools, AFailedSaveLeavesThePreviousFolderInForce) {
  const auto before = app.call("get_workspace_root").value;
  // settings.json replaced by a folder: the save cannot write it.
  fs::remove(app.config_dir() / "settings.json");
  // A file cannot be written over a folder of the same name, which makes the save fail whatever
  // rights the test runs with.
  fs::create_directories(app.config_dir() / "settings.json");
  auto set = call("set_workspace_root", {{"path", (app.home / "other").string()}});
  EXPECT_FALSE(set.ok);
  // The root in use may change only once the save has succeeded; switching first would leave the
  // running app and its stored settings apart.
  EXPECT_EQ(app.call("get_workspace_root").value, before);
}

}  // namespace
}  // namespace tidemote::workspace
