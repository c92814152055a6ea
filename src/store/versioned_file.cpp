/*
 * Puts a store's version and items into one text and hands it to the atomic writer. A failure on
 * the way becomes a single line that starts with the caller's words for the step that failed, so
 * the stores share this code and still name themselves in their errors.
 */
#include "store/versioned_file.h"

#include "base/json_write.h"
#include "store/atomic_file.h"

namespace tidemote::store {

std::expected<std::string, std::string> versioned_file_text(uint32_t version, const nlohmann::ordered_json& items) {
  nlohmann::ordered_json file = nlohmann::ordered_json::object();
  file["version"] = version;
  file["items"] = items;
  return base::write_pretty(file);
}

std::expected<void, std::string> save_versioned_file(const std::filesystem::path& path, uint32_t version,
                                                     const nlohmann::ordered_json& items,
                                                     const VersionedFileWords& words) {
  auto text = versioned_file_text(version, items);
  if (!text) return std::unexpected(std::string(words.serialise) + ": " + text.error());
  auto written = write_file_atomically(path, *text);
  if (written) return {};
  // Starts as the replace wording, so that case only has to break and no stage is left without a
  // text.
  std::string_view stage = words.replace;
  switch (written.error().stage) {
    case AtomicWriteError::Stage::create_folder:
      stage = words.create_folder;
      break;
    case AtomicWriteError::Stage::write_temporary:
      stage = words.write_temporary;
      break;
    case AtomicWriteError::Stage::replace:
      break;
  }
  return std::unexpected(std::string(stage) + ": " + written.error().message);
}

}  // namespace tidemote::store
