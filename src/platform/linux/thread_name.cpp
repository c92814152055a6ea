#include "platform/thread_name.h"

#include <pthread.h>

#include <string>

namespace tidemote::platform {

void name_this_thread(const char* name) {
  const std::string kept = std::string(name).substr(0, 15);
  // A name that is not taken only makes the tools show the process's name instead.
  (void)pthread_setname_np(pthread_self(), kept.c_str());
}

}  // namespace tidemote::platform
