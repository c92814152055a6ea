/*
 * Reads, writes, creates and lists files for the pages inside the workspace folder, and changes
 * which folder that is. The file tools follow one path: the relative name is resolved against the
 * root, the target is looked at to give a clear refusal, and the platform layer then does the work
 * from the root and the part below it. A refusal goes out through one helper with the tool's own
 * denial tag, and a success is audited once the work is done. The settings, shared behind a lock,
 * are changed only when the root is set.
 */
#include "workspace/file_tools.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "base/unicode_text.h"
#include "platform/regular_files.h"
#include "state/app_state.h"
#include "state/names.h"
#include "workspace/audit_value.h"
#include "workspace/command_output_text.h"
#include "workspace/workspace_folder.h"
#include "workspace/workspace_sandbox.h"

namespace tidemote::workspace {

namespace fs = std::filesystem;
namespace tag = state::audit_tag;

namespace {

// The text of a file problem that is not a system error, by tool.
std::string problem_detail(const platform::FileProblem& problem, std::string_view directory_text) {
  // A system problem brings its own text, so it leaves the switch for the return at the end. A
  // link problem is turned into "outside" by path_error before it gets here.
  switch (problem.kind) {
    case platform::FileProblem::Kind::is_directory:
      return std::string(directory_text);
    case platform::FileProblem::Kind::not_regular:
      // A FIFO, socket or device: reading or writing it could block or reach hardware.
      return "该路径不是普通文件";
    case platform::FileProblem::Kind::too_large:
      return "文件过大（" + std::to_string(problem.size) + " 字节），超过 " + std::to_string(file_read_limit) +
             " 字节上限";
    case platform::FileProblem::Kind::system:
    case platform::FileProblem::Kind::through_link:
      break;
  }
  return problem.text;
}

// A file problem as the sandbox reports it: a name that became a link since the
// sandbox looked, or a file with a second name (a hard link), leads out like any link out.
WorkspacePathError path_error(const platform::FileProblem& problem, std::string_view directory_text) {
  // The outside kind needs no detail, so a name swapped for a link gets the same answer as a path
  // that led out from the beginning.
  if (problem.kind == platform::FileProblem::Kind::through_link) return {WorkspacePathError::Kind::outside, {}};
  return failed(problem_detail(problem, directory_text));
}

// The relative path is passed on as the page gave it, not in its resolved form.
base::CommandResult denied(const state::AppState& state, const char* denial_tag, const std::string& relative,
                           const WorkspacePathError& error) {
  return std::unexpected(workspace_path_error_text(state, denial_tag, relative, error));
}

}  // namespace

base::CommandResult file_read(const state::AppState& state, const fs::path& root, const std::string& relative) {
  auto place = place_in_workspace(root, relative);
  if (!place) return denied(state, tag::file_read_denied, relative, place.error());
  const std::string directory_text = "该路径是目录，不是文件";
  std::error_code error;
  // This look follows links and serves to give a directory its own message. The read below reports
  // problems of its own, because the file can change between the two steps.
  const auto status = fs::status(place->full(), error);
  if (error) return denied(state, tag::file_read_denied, relative, failed(error.message()));
  if (fs::is_directory(status)) return denied(state, tag::file_read_denied, relative, failed(directory_text));
  auto content = platform::read_regular_file(place->root, place->below, file_read_limit);
  if (!content) return denied(state, tag::file_read_denied, relative, path_error(content.error(), directory_text));
  // The content becomes a JSON string, which has to be UTF-8, so a binary file is refused whole
  // rather than altered by replacement characters.
  if (!base::is_valid_utf8(*content)) {
    return denied(state, tag::file_read_denied, relative, failed("文件不是 UTF-8 文本，无法读取"));
  }
  state.audit(tag::file_read, "path=" + audit_value(relative) + " result=ok bytes=" + std::to_string(content->size()));
  return *content;
}

base::CommandResult file_write(const state::AppState& state, const fs::path& root, const std::string& relative,
                               const std::string& content) {
  // Checked before the path is resolved, so oversized content leaves the disk untouched. The size
  // is in bytes, and content of exactly the limit is accepted.
  if (content.size() > file_write_limit) {
    return denied(state, tag::file_write_denied, relative,
                  failed("内容过大（" + std::to_string(content.size()) + " 字节），超过 " +
                         std::to_string(file_write_limit) + " 字节上限"));
  }
  auto place = place_in_workspace(root, relative);
  if (!place) return denied(state, tag::file_write_denied, relative, place.error());
  const std::string directory_text = "该路径是目录，不能当文件写";
  std::error_code error;
  // The error is deliberately not examined: a file that does not exist yet is no directory and may
  // be written, and other problems come back from the write itself.
  if (fs::is_directory(place->full(), error)) {
    return denied(state, tag::file_write_denied, relative, failed(directory_text));
  }
  if (auto written = platform::write_regular_file(place->root, place->below, content, 0755); !written) {
    return denied(state, tag::file_write_denied, relative, path_error(written.error(), directory_text));
  }
  state.audit(tag::file_write, "path=" + audit_value(relative) + " result=ok bytes=" + std::to_string(content.size()));
  // The answer is the number of bytes written, not of characters.
  return content.size();
}

base::CommandResult file_create(const state::AppState& state, const fs::path& root, const std::string& relative) {
  auto place = place_in_workspace(root, relative);
  if (!place) return denied(state, tag::file_create_denied, relative, place.error());
  // When the look itself fails, the code goes on to the create call, whose own error becomes the
  // answer. A missing name may also set this error, so it cannot be treated as a refusal.
  std::error_code error;
  // Anything at the name, a link included, is "already there".
  if (fs::symlink_status(place->full(), error).type() != fs::file_type::not_found && !error) {
    return denied(state, tag::file_create_denied, relative, failed("文件已存在"));
  }
  if (auto created = platform::create_new_file(place->root, place->below, 0755); !created) {
    return denied(state, tag::file_create_denied, relative, path_error(created.error(), {}));
  }
  state.audit(tag::file_create, "path=" + audit_value(relative) + " result=ok");
  // The name goes back exactly as the page gave it.
  return relative;
}

base::CommandResult file_list_dir(const state::AppState& state, const fs::path& root, const std::string& relative) {
  const std::string_view trimmed = base::trim(relative);
  // A blank name or "." means the root itself. It does not go through place_in_workspace, and the
  // part below the root stays empty.
  const bool whole_workspace = trimmed.empty() || trimmed == ".";
  WorkspacePlace place;
  std::error_code error;
  if (whole_workspace) {
    // Links in the root are resolved here; otherwise a root that is itself a link would fail the
    // directory test below, which does not follow links.
    place.root = fs::canonical(root, error);
    if (error) return denied(state, tag::file_list_denied, relative, failed(error.message()));
  } else {
    auto found = place_in_workspace(root, relative);
    if (!found) return denied(state, tag::file_list_denied, relative, found.error());
    place = std::move(*found);
  }
  // Unlike the look in file_read, this one does not follow a link at the last name, so a link
  // found there counts as no directory and is refused.
  const auto status = fs::symlink_status(place.full(), error);
  if (error) return denied(state, tag::file_list_denied, relative, failed(error.message()));
  if (!fs::is_directory(status))
    return denied(state, tag::file_list_denied, relative, failed("该路径是文件，不是目录"));
  auto listed = platform::list_folder(place.root, place.below);
  if (!listed) return denied(state, tag::file_list_denied, relative, path_error(listed.error(), {}));

  std::string prefix;
  if (!whole_workspace) {
    prefix = std::string(trimmed);
    std::replace(prefix.begin(), prefix.end(), '\\', '/');
    const auto first = prefix.find_first_not_of('/');
    // Slashes at both ends are removed so that joining adds exactly one: "\docs\a/" first becomes
    // "/docs/a/", then "docs/a", and an entry x.txt gets the path "docs/a/x.txt".
    prefix = first == std::string::npos ? "" : prefix.substr(first, prefix.find_last_not_of('/') - first + 1);
  }

  // size has no value for a folder, which the answer shows as null; an empty file has size 0.
  struct Entry {
    std::string name;
    bool is_dir;
    std::optional<uint64_t> size;
  };
  std::vector<Entry> entries;
  entries.reserve(listed->size());
  for (const auto& item : *listed) {
    const bool is_dir = item.kind == platform::FolderEntry::Kind::folder;
    // File names on this system can be arbitrary bytes, while the JSON answer needs UTF-8, so
    // malformed parts are replaced before sorting and output.
    entries.push_back({decode_utf8_lossy(item.name), is_dir, is_dir ? std::nullopt : std::optional(item.size)});
  }

  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    // Folders come before files, and within each group names compare by bytes, not by language
    // rules: "Z" stands before "a".
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.name < b.name;
  });
  nlohmann::ordered_json result = nlohmann::ordered_json::array();
  for (const auto& entry : entries) {
    nlohmann::ordered_json item;
    item["name"] = entry.name;
    item["is_dir"] = entry.is_dir;
    item["size"] = entry.size ? nlohmann::ordered_json(*entry.size) : nlohmann::ordered_json(nullptr);
    // Entries of the root have no prefix, so their path is the bare name without a leading slash.
    item["rel_path"] = whole_workspace ? entry.name : prefix + "/" + entry.name;
    result.push_back(std::move(item));
  }
  state.audit(tag::file_list, "path=" + audit_value(relative) + " result=ok count=" + std::to_string(entries.size()));
  return result;
}

// The steps build on each other: the text is checked, the folder is made, its real path is found,
// and that path is saved. A failure ends the call with the setting unchanged.
base::CommandResult set_workspace_root(state::AppState& state, const std::string& path) {
  const std::string trimmed(base::trim(path));
  // A NUL would cut the folder short where the system reads it.
  // Only "/..." names a folder on this system; "C:\\x" would become a folder relative
  // to wherever the program was started.
  if (trimmed.empty() || trimmed.front() != '/' || trimmed.find('\0') != std::string::npos) {
    return std::unexpected("工作区路径必须是绝对路径（请在设置里选一个文件夹）");
  }
  // As at start: the workspace is the user's alone, whatever the umask.
  if (auto made = create_workspace_folder(trimmed); !made) return std::unexpected("创建文件夹失败：" + made.error());
  std::error_code error;
  // This has to follow the creation, because canonical fails for a path that does not exist. Links
  // and ".." are resolved, so the setting holds the real folder.
  const fs::path canonical = fs::canonical(trimmed, error);
  if (error) return std::unexpected("路径解析失败：" + error.message());
  {
    // The lock is held across the save, so two changes at once cannot mix the stored settings with
    // those in memory.
    auto settings = state.user_settings.lock();
    if (!settings) return std::unexpected(std::move(settings.error()));
    // Saved first: a failed save leaves the previous folder in force.
    if (auto saved =
            store::save_settings_change(**settings, state.settings_path,
                                        [&](store::Settings& changed) { changed.workspace_root = canonical.string(); });
        !saved) {
      return std::unexpected(std::move(saved.error()));
    }
  }
  // Reached only after a successful save, with the settings lock released again.
  state.audit(tag::workspace_set, "workspace_root=" + canonical.string());
  return canonical.string();
}

}  // namespace tidemote::workspace
