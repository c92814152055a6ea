#pragma once
// libcurl handles kept between relay calls. A multi handle holds the connections its
// transfers opened, so the next call to the same relay reuses an open connection
// (its TCP and TLS handshakes already done) instead of making a new one. Each pair
// of handles is lent to one thread at a time and nobody else sees it meanwhile, so
// no handle is ever used by two threads at once.
#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tidemote::relay {

// An easy handle and the multi handle that runs it and keeps its connections.
class CurlHandles {
 public:
  // Null when libcurl cannot make them (out of memory).
  static std::unique_ptr<CurlHandles> create();
  ~CurlHandles();
  CurlHandles(const CurlHandles&) = delete;
  CurlHandles& operator=(const CurlHandles&) = delete;

  CURL* easy() const { return easy_; }
  CURLM* multi() const { return multi_; }

  // The transfer still in the multi handle gave its caller all it wanted, but its
  // body goes on. The caller goes on at once; the rest is read and dropped when the
  // handles are next taken, up to `bytes_left` bytes and no later than `until`, so
  // that the connection is kept when the body has ended by then and closed when not.
  // The request must have gone out whole: nothing of the caller's is read any more.
  void leave_rest(std::chrono::steady_clock::time_point until, std::size_t bytes_left);
  // Reads the rest left, if any, as said above; then the handles are ready for a new
  // transfer.
  void end_rest();
  bool has_rest() const { return rest_.has_value(); }

 private:
  CurlHandles(CURL* easy, CURLM* multi) : easy_(easy), multi_(multi) {}

  struct Rest {
    std::chrono::steady_clock::time_point until;
    std::size_t bytes_left = 0;
  };

  CURL* easy_;
  CURLM* multi_;
  std::optional<Rest> rest_;
};

class ConnectionPool {
 public:
  // Up to `kept` idle pairs are kept; more are closed when they come back.
  explicit ConnectionPool(std::size_t kept) : kept_(kept) {}

  // The most recently returned idle pair (its connection is the likeliest to be
  // still open), with the rest its last transfer left read first; or a new one; null
  // when none can be made.
  std::unique_ptr<CurlHandles> take();
  // The easy handle must not be in its multi handle any more, unless it leaves a
  // rest. Its options are reset, so nothing of the last request (headers, body,
  // buffers) stays pointed at; those of a rest are reset once the rest is read.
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

 private:
  ConnectionPool& pool_;
  std::unique_ptr<CurlHandles> handles_;
};

}  // namespace tidemote::relay
