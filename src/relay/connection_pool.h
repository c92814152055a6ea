#pragma once
// libcurl handles kept between relay calls. A multi handle holds the connections its
// transfers opened, so the next call to the same relay reuses an open connection
// (its TCP and TLS handshakes already done) instead of making a new one. Each pair
// of handles is lent to one thread at a time and nobody else sees it meanwhile, so
// no handle is ever used by two threads at once. Only a pair whose last transfer
// ended comes back; one whose transfer did not end is closed with its connections.
#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace tidemote::relay {

// An easy handle and the multi handle that runs it and keeps its connections.
class CurlHandles {
 public:
  // Null when libcurl cannot make them (out of memory).
  static std::unique_ptr<CurlHandles> create();
  // The easy handle must not be in its multi handle any more. Closes the connections
  // the multi handle kept.
  ~CurlHandles();
  CurlHandles(const CurlHandles&) = delete;
  CurlHandles& operator=(const CurlHandles&) = delete;

  CURL* easy() const { return easy_; }
  CURLM* multi() const { return multi_; }

 private:
  CurlHandles(CURL* easy, CURLM* multi) : easy_(easy), multi_(multi) {}

  CURL* easy_;
  CURLM* multi_;
};

class ConnectionPool {
 public:
  // Up to `kept` idle pairs are kept; more are closed when they come back.
  explicit ConnectionPool(std::size_t kept) : kept_(kept) {}

  // The most recently returned idle pair (its connection is the likeliest to be
  // still open), or a new one; null when none can be made.
  std::unique_ptr<CurlHandles> take();
  // The easy handle must not be in its multi handle any more: its transfer ended, or
  // was removed. Its options are reset, so nothing of the last request (headers, body,
  // buffers) stays pointed at.
  void give_back(std::unique_ptr<CurlHandles> handles);

 private:
  const std::size_t kept_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<CurlHandles>> idle_;
};

// Lends a pair for one transfer and gives it back when it goes out of scope.
class LentHandles {
 public:
  explicit LentHandles(ConnectionPool& pool) : pool_(pool), handles_(pool.take()) {}
  ~LentHandles() {
    if (handles_) pool_.give_back(std::move(handles_));
  }
  LentHandles(const LentHandles&) = delete;
  LentHandles& operator=(const LentHandles&) = delete;

  CurlHandles* get() const { return handles_.get(); }

  // For a transfer still in the multi handle that is not to be read any further: it
  // is removed, which halts it, and the pair is closed at once instead of coming back,
  // so its connection is closed and no later call finds anything of it.
  void close_unfinished() {
    if (!handles_) return;
    curl_multi_remove_handle(handles_->multi(), handles_->easy());
    handles_.reset();
  }

 private:
  ConnectionPool& pool_;
  std::unique_ptr<CurlHandles> handles_;
};

}  // namespace tidemote::relay
