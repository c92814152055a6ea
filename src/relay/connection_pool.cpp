#include "relay/connection_pool.h"

#include <utility>

namespace tidemote::relay {
namespace {

using SteadyClock = std::chrono::steady_clock;

size_t drop_rest_piece(char*, size_t size, size_t count, void* user) {
  auto& bytes_left = *static_cast<std::size_t*>(user);
  const size_t length = size * count;
  // Past the bound the transfer fails, which closes its connection.
  if (length > bytes_left) return CURL_WRITEFUNC_ERROR;
  bytes_left -= length;
  return length;
}

// Trailers of a chunked body.
size_t drop_header_line(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

std::unique_ptr<CurlHandles> CurlHandles::create() {
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  if (easy == nullptr || multi == nullptr) {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    return nullptr;
  }
  return std::unique_ptr<CurlHandles>(new CurlHandles(easy, multi));
}

CurlHandles::~CurlHandles() {
  // A transfer removed before its end closes its connection.
  if (rest_) curl_multi_remove_handle(multi_, easy_);
  curl_easy_cleanup(easy_);
  // Closes the connections it kept.
  curl_multi_cleanup(multi_);
}

void CurlHandles::leave_rest(SteadyClock::time_point until, std::size_t bytes_left) {
  rest_ = Rest{until, bytes_left};
  // Everything the caller's transfer pointed at goes away when it returns.
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, drop_rest_piece);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &rest_->bytes_left);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, drop_header_line);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, nullptr);
  curl_easy_setopt(easy_, CURLOPT_PREREQDATA, nullptr);
}

void CurlHandles::end_rest() {
  if (!rest_) return;
  // At least one look, however late: a body that ended meanwhile keeps its connection.
  int running = 1;
  while (curl_multi_perform(multi_, &running) == CURLM_OK && running > 0) {
    const SteadyClock::time_point now = SteadyClock::now();
    if (now >= rest_->until) break;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(rest_->until - now);
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()) + 1, nullptr);
  }
  // Removing a transfer that has not ended closes its connection; one that ended
  // leaves it in the multi handle for the next transfer.
  curl_multi_remove_handle(multi_, easy_);
  curl_easy_reset(easy_);
  rest_.reset();
}

std::unique_ptr<CurlHandles> ConnectionPool::take() {
  std::unique_ptr<CurlHandles> handles;
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      handles = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!handles) return CurlHandles::create();
  // Read outside the lock, by the one who needs the connection next.
  handles->end_rest();
  return handles;
}

void ConnectionPool::give_back(std::unique_ptr<CurlHandles> handles) {
  if (!handles->has_rest()) curl_easy_reset(handles->easy());
  std::unique_lock lock(mutex_);
  if (idle_.size() < kept_) {
    idle_.push_back(std::move(handles));
    return;
  }
  lock.unlock();
  // Closed outside the lock: closing connections can take a moment.
  handles.reset();
}

}  // namespace tidemote::relay
