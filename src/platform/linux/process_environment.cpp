#include <cstdlib>

#include "platform/os.h"

namespace tidemote::platform {

Environment process_environment() {
  return [](const std::string& name) -> std::optional<std::string> {
    // getenv is safe here: the program never changes its environment after start.
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

}  // namespace tidemote::platform
