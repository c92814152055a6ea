#pragma once
// What the shell's own page commands ("plugin:event|…", "plugin:window|…") need of a
// shell beyond its windows: the pages' event subscriptions and event delivery. Loop thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace tidemote::platform {

class ShellCommandHost {
 public:
  virtual ~ShellCommandHost() = default;
  virtual std::shared_ptr<Window> find_window(const std::string& label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  virtual void add_listener(const std::string& window_label, const std::string& event, int64_t handler) = 0;
  virtual void remove_listener(const std::string& window_label, const std::string& event, int64_t handler) = 0;
  // To every window, or only to `only_label` when it is not empty.
  virtual void deliver_event(const std::string& event, const Json& payload, const std::string& only_label) = 0;
};

}  // namespace tidemote::platform
