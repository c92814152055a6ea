/*
 * Lends pairs of libcurl handles and takes them back, newest first, through the idle list. The
 * mutex guards that list alone: a pair is made, reset or closed without the lock, while only one
 * thread holds it.
 */
#include "relay/connection_pool.h"

#include <utility>

namespace tidemote::relay {

std::unique_ptr<CurlHandles> CurlHandles::create() {
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  // Either call can fail alone, so the handle that was made is freed here.
  if (easy == nullptr || multi == nullptr) {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    return nullptr;
  }
  return std::unique_ptr<CurlHandles>(new CurlHandles(easy, multi));
}

CurlHandles::~CurlHandles() {
  curl_easy_cleanup(easy_);
  // Closes the connections it kept.
  curl_multi_cleanup(multi_);
}

std::unique_ptr<CurlHandles> ConnectionPool::take() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      std::unique_ptr<CurlHandles> handles = std::move(idle_.back());
      idle_.pop_back();
      return handles;
    }
  }
  return CurlHandles::create();
}

void ConnectionPool::give_back(std::unique_ptr<CurlHandles> handles) {
  // A reset clears the options but leaves the multi handle's open connections alone.
  curl_easy_reset(handles->easy());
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
