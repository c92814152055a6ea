#pragma once
// A stored memory for a test's starting state: id "mem-<text>", learned from chat
// at `created_at`.
#include <optional>
#include <string>

#include "store/memory_store.h"

namespace tidemote::testing {

inline store::MemoryItem stored_memory(std::string text, store::MemoryKind kind,
                                       std::optional<store::MemoryStatus> status = std::nullopt,
                                       std::optional<std::string> state_key = std::nullopt,
                                       std::string created_at = "2026-01-01T00:00:00Z") {
  store::MemoryItem item;
  item.id = "mem-" + text;
  item.text = std::move(text);
  item.kind = kind;
  item.created_at = std::move(created_at);
  item.updated_at = item.created_at;
  item.source = "chat";
  item.status = status;
  item.state_key = std::move(state_key);
  return item;
}

}  // namespace tidemote::testing
