#pragma once
// Background threads that never take the program down: a failure inside ends only
// that thread, with one line on standard error.
#include <exception>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

namespace tidemote::base {

// Starts a detached thread running `body`. Returns false when the thread could not
// be started.
inline bool start_background_thread(std::string what, std::function<void()> body) {
  try {
    std::thread([what = std::move(what), body = std::move(body)] {
      try {
        body();
      } catch (const std::exception& error) {
        std::cerr << "[tidemote] " << what << " failed: " << error.what() << '\n';
      }
    }).detach();
    return true;
  } catch (const std::system_error& error) {
    std::cerr << "[tidemote] cannot start " << what << ": " << error.what() << '\n';
    return false;
  }
}

}  // namespace tidemote::base
