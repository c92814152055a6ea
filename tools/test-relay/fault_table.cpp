#include "fault_table.h"

namespace tidemote::test_relay {
namespace {

std::expected<FaultKind, std::string> kind_from(const std::string& word) {
  if (word == "reply") return FaultKind::reply;
  if (word == "stream") return FaultKind::stream;
  if (word == "cut_stream") return FaultKind::cut_stream;
  if (word == "stall_stream") return FaultKind::stall_stream;
  if (word == "hang") return FaultKind::hang;
  if (word == "close") return FaultKind::close;
  return std::unexpected("unknown fault kind: " + word);
}

std::expected<StreamEnding, std::string> ending_from(const std::string& word) {
  if (word == "end") return StreamEnding::end;
  if (word == "cut") return StreamEnding::cut;
  if (word == "stall") return StreamEnding::stall;
  return std::unexpected("unknown stream ending: " + word);
}

}  // namespace

std::expected<RouteFault, std::string> read_route_fault(const nlohmann::json& value) {
  try {
    if (!value.is_object()) return std::unexpected("a fault is a JSON object");
    RouteFault result;
    result.route = value.at("route").get<std::string>();
    Fault& fault = result.fault;
    auto kind = kind_from(value.value("kind", std::string("reply")));
    if (!kind) return std::unexpected(kind.error());
    fault.kind = *kind;
    fault.status = value.value("status", 200);
    const bool streamed = fault.kind == FaultKind::stream;
    fault.content_type = value.value("content_type", std::string(streamed ? "text/event-stream" : "application/json"));
    fault.body = value.value("body", std::string());
    if (value.contains("headers")) fault.headers = value.at("headers").get<std::map<std::string, std::string>>();
    if (value.contains("pieces")) fault.pieces = value.at("pieces").get<std::vector<std::string>>();
    fault.piece_delay_ms = value.value("piece_delay_ms", 20);
    auto ending = ending_from(value.value("ending", std::string("end")));
    if (!ending) return std::unexpected(ending.error());
    fault.ending = *ending;
    fault.after_pieces = value.value("after_pieces", 0);
    fault.times = value.value("times", 0);
    return result;
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string("bad fault: ") + error.what());
  }
}

void FaultTable::set(const std::string& route, Fault fault) {
  std::lock_guard lock(mutex_);
  faults_[route] = std::move(fault);
}

void FaultTable::clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::optional<Fault> FaultTable::take(const std::string& route) {
  std::lock_guard lock(mutex_);
  const auto found = faults_.find(route);
  if (found == faults_.end()) return std::nullopt;
  Fault fault = found->second;
  if (found->second.times > 0 && --found->second.times == 0) faults_.erase(found);
  return fault;
}

}  // namespace tidemote::test_relay
