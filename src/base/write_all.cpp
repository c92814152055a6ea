/*
 * Repeats write until the buffer is used up, moving past whatever part each call accepted.
 */
#include "base/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace tidemote::base {

int write_all(int descriptor, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
    if (count < 0) {
      // A signal interrupted the call before any byte went out, so the same range is tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    written += static_cast<std::size_t>(count);
  }
  return 0;
}

}  // namespace tidemote::base
