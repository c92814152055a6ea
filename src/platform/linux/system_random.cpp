#include <cerrno>
#include <cstring>

#include <sys/random.h>

#include "platform/os.h"

namespace tidemote::platform {

RandomSource system_random() {
  return [](std::span<unsigned char> out) -> Status {
    std::size_t filled = 0;
    while (filled < out.size()) {
      const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(std::string("getrandom failed: ") + std::strerror(errno));
      }
      filled += static_cast<std::size_t>(got);
    }
    return {};
  };
}

}  // namespace tidemote::platform
