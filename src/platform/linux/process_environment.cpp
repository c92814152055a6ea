#include <cstdlib>

#include "platform/os.h"

extern char** environ;

namespace tidemote::platform {

Environment process_environment() {
  return [](const std::string& name) -> std::optional<std::string> {
    // getenv is safe here: the program changes its environment only before its threads start.
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

EnvironmentEntries process_environment_entries() {
  EnvironmentEntries entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

}  // namespace tidemote::platform
