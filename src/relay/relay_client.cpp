#include "relay/relay_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "base/product.h"
#include "relay/connection_pool.h"

namespace tidemote::relay {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Longest single wait inside the transfer loop, so that our own time limits are
// checked promptly even when libcurl has nothing to do.
constexpr std::chrono::milliseconds longest_poll_wait{50};

bool equals_ignoring_case(std::string_view left, std::string_view right) {
  return left.size() == right.size() && std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// What a header value may hold: a tab, a blank or a visible ASCII character, or any
// byte of 0x80 and above (UTF-8 text). Line feeds and other controls could split headers.
bool is_safe_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

bool is_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7f && c != ':';
  });
}

bool is_visible_ascii_or_tab(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte < 0x7f);
  });
}

std::string_view trim_header_blanks(std::string_view text) {
  const auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Pairs of handles kept idle per client: enough for the network commands' workers
// and the background threads that call the relay at the same time.
constexpr std::size_t kept_handle_pairs = 4;

struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The state of one transfer, shared with libcurl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  const RelayClient::HeadHandler* on_head = nullptr;
  const RelayClient::PieceHandler* on_piece = nullptr;

  ResponseHead head;
  bool content_type_seen = false;
  bool head_done = false;
  BodyReading reading = BodyReading::whole;
  // The caller has all it wants: what follows in the same read is dropped.
  bool ignoring_rest = false;
  std::size_t ignored_bytes = 0;
  // The transfer was ended before the body's end, as the caller asked.
  bool ended_early = false;
  // Whether the request went out already, and whether a second sending was refused.
  bool request_sent = false;
  bool second_sending_refused = false;
  std::size_t whole_body_bytes = 0;
  bool body_too_long = false;
  SteadyClock::time_point headers_at;
  SteadyClock::time_point last_data_at;

  void finish_head(uint16_t status) {
    head.status = status;
    head_done = true;
    headers_at = SteadyClock::now();
    last_data_at = headers_at;
    reading = (*on_head)(head);
  }
};

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  const std::string_view line(data, length);
  if (transfer.head_done) return length;  // trailers of a chunked body

  if (line.starts_with("HTTP/")) {
    // A new reply begins (after a 1xx one): its headers start afresh.
    transfer.head.content_type.clear();
    transfer.content_type_seen = false;
    return length;
  }
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return length;  // interim reply; the real one follows
    transfer.finish_head(static_cast<uint16_t>(std::clamp<long>(status, 0, 65535)));
    return length;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  if (!transfer.content_type_seen && equals_ignoring_case(line.substr(0, colon), "Content-Type")) {
    transfer.content_type_seen = true;
    const std::string_view value = trim_header_blanks(line.substr(colon + 1));
    transfer.head.content_type = is_visible_ascii_or_tab(value) ? std::string(value) : std::string();
  }
  return length;
}

size_t on_body_piece(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (!transfer.head_done) {
    // A reply without a header block; take what libcurl knows.
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    transfer.finish_head(static_cast<uint16_t>(std::clamp<long>(status, 0, 65535)));
  }
  transfer.last_data_at = SteadyClock::now();
  if (length == 0) return 0;
  if (transfer.ignoring_rest) {
    transfer.ignored_bytes += length;
    if (transfer.ignored_bytes <= longest_ignored_rest) return length;
    transfer.ended_early = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (transfer.reading == BodyReading::whole) {
    transfer.whole_body_bytes += length;
    if (transfer.whole_body_bytes > longest_whole_body) {
      transfer.body_too_long = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  switch ((*transfer.on_piece)(std::string_view(data, length))) {
    case AfterPiece::more:
      return length;
    case AfterPiece::ignore_rest:
      // Stopping here would close the connection; the end of a body is usually a
      // few bytes away, often in what libcurl holds already, and reading it keeps
      // the connection for the next call. The transfer loop reads no further.
      transfer.ignoring_rest = true;
      return length;
    case AfterPiece::stop:
      break;
  }
  transfer.ended_early = true;
  return CURL_WRITEFUNC_ERROR;
}

// libcurl sends a request again, on a new connection, when a kept connection breaks
// before any reply byte: it takes that for a connection the relay had closed while
// idle. But the relay may have read the request and acted on it (a chat turn
// counted, an account deleted), so a request goes out once: the second sending of the
// same transfer is refused, and the call ends as on a fresh connection, with nothing
// received.
int before_sending(void* user, char*, char*, int, int) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (transfer.request_sent) {
    transfer.second_sending_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  transfer.request_sent = true;
  return CURL_PREREQFUNC_OK;
}

std::string milliseconds_text(std::chrono::milliseconds duration) { return std::to_string(duration.count()) + " 毫秒"; }

}  // namespace

// libcurl's global state, for as long as a client's handles live.
struct CurlGlobal {
  // Reference-counted and safe from any thread in the libcurl versions we build on.
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  ~CurlGlobal() { curl_global_cleanup(); }
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;
};

struct RelayClient::Shared {
  explicit Shared(ClientSettings given) : settings(std::move(given)) {}

  CurlGlobal global;  // first in, last out: the pool's handles go before it
  ClientSettings settings;
  mutable ConnectionPool pool{kept_handle_pairs};
};

std::string relay_user_agent() {
  return std::string(base::product_name) + "/" + std::string(base::product_version) + " (WebKitGTK)";
}

bool HttpRequest::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const HttpHeader& header) { return equals_ignoring_case(header.name, name); });
}

RelayClient::RelayClient() : RelayClient(ClientSettings{}) {}

RelayClient::RelayClient(ClientSettings settings) : shared_(std::make_shared<const Shared>(std::move(settings))) {}

const ClientSettings& RelayClient::settings() const { return shared_->settings; }

std::expected<HttpResponse, TransportError> RelayClient::send(const HttpRequest& request) const {
  HttpResponse response;
  const HeadHandler on_head = [](const ResponseHead&) { return BodyReading::whole; };
  const PieceHandler on_piece = [&response](std::string_view piece) {
    response.body.append(piece);
    return AfterPiece::more;
  };
  auto head = send_streaming(request, on_head, on_piece);
  if (!head) return std::unexpected(std::move(head.error()));
  response.head = std::move(*head);
  return response;
}

std::expected<ResponseHead, TransportError> RelayClient::send_streaming(const HttpRequest& request,
                                                                        const HeadHandler& on_head,
                                                                        const PieceHandler& on_piece) const {
  const ClientSettings& settings = shared_->settings;
  const auto sending_error = [](std::string text) {
    return std::unexpected(TransportError{TransportError::Stage::sending, std::move(text), std::nullopt});
  };

  // Refuse bad headers before anything leaves; the value itself is never quoted.
  // The list is owned from its first line, so a refusal part-way frees what was built.
  std::unique_ptr<curl_slist, CurlListDeleter> header_list;
  const auto append = [&header_list](const std::string& line) {
    curl_slist* longer = curl_slist_append(header_list.get(), line.c_str());
    if (longer == nullptr) return false;  // out of memory: the list is as it was
    static_cast<void>(header_list.release());
    header_list.reset(longer);
    return true;
  };
  for (const HttpHeader& header : request.headers) {
    if (!is_header_name(header.name)) return sending_error("请求头名称无效");
    if (!is_safe_header_value(header.value)) return sending_error("请求头 " + header.name + " 的值含控制字符");
    if (!append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value)) {
      return sending_error("HTTP 客户端初始化失败");
    }
  }
  // No "Expect: 100-continue" round trip for larger bodies; no form content type by default.
  if (!append("Expect:") || (!request.has_header("Content-Type") && !append("Content-Type:"))) {
    return sending_error("HTTP 客户端初始化失败");
  }

  // Given back when this call ends, after the easy handle has left its multi handle
  // at the end of its transfer; or closed, when the transfer did not end.
  LentHandles lent(shared_->pool);
  if (lent.get() == nullptr) return sending_error("HTTP 客户端初始化失败");
  CURL* handle = lent.get()->easy();
  CURLM* multi = lent.get()->multi();

  Transfer transfer;
  transfer.easy = handle;
  transfer.on_head = &on_head;
  transfer.on_piece = &on_piece;

  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // Always set, so that libcurl never reads proxies from the process environment
  // itself: "" means straight to the host, and an empty list proxies every host.
  curl_easy_setopt(handle, CURLOPT_PROXY, proxy_for_url(settings.proxy, request.url).c_str());
  curl_easy_setopt(handle, CURLOPT_NOPROXY, settings.proxy.no_proxy.c_str());
  // The proxy's answer to CONNECT ("200 Connection established") is not the relay's
  // head; the callbacks see only the relay's reply.
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!settings.trusted_certificates_file.empty()) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, settings.trusted_certificates_file.c_str());
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, settings.user_agent.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.headers_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body_piece);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, before_sending);
  curl_easy_setopt(handle, CURLOPT_PREREQDATA, &transfer);

  // libcurl reads the body while the transfer runs: it must outlive the loop below.
  const std::string no_body;
  if (request.method == "GET") {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST" || request.method == "PUT" || request.method == "DELETE") {
    if (request.method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.body || request.method == "POST") {
      const std::string& body = request.body ? *request.body : no_body;
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
    }
  } else {
    return sending_error("不支持的请求方法");
  }

  curl_multi_add_handle(multi, handle);
  const SteadyClock::time_point started = SteadyClock::now();
  std::optional<TransportError> timed_out;
  int running = 1;
  while (running > 0) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    if (running == 0) break;

    // The caller has all it wants, and the body did not end in the read that brought
    // its last piece: nothing waits for the rest, the connection is given up below.
    if (transfer.ignoring_rest) break;

    const SteadyClock::time_point now = SteadyClock::now();
    SteadyClock::time_point deadline;
    if (!transfer.head_done) {
      deadline = started + settings.headers_timeout;
      if (now >= deadline) {
        timed_out = TransportError{TransportError::Stage::sending,
                                   "等待响应超时（" + milliseconds_text(settings.headers_timeout) + "）", std::nullopt};
        break;
      }
    } else if (transfer.reading == BodyReading::whole) {
      deadline = transfer.headers_at + settings.body_timeout;
      if (now >= deadline) {
        timed_out =
            TransportError{TransportError::Stage::reading_body,
                           "读取响应超时（" + milliseconds_text(settings.body_timeout) + "）", transfer.head.status};
        break;
      }
    } else {
      deadline = transfer.last_data_at + settings.read_idle_timeout;
      if (now >= deadline) {
        timed_out = TransportError{TransportError::Stage::reading_body,
                                   "等待数据超时（" + milliseconds_text(settings.read_idle_timeout) + "）",
                                   transfer.head.status};
        break;
      }
    }
    const auto wait =
        std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1),
                 longest_poll_wait);
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }

  CURLcode result = CURLE_OK;
  bool finished = false;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
      result = message->data.result;
      finished = true;
    }
  }
  if (finished) {
    // Its connection, when libcurl keeps it, stays in the multi handle for the next call.
    curl_multi_remove_handle(multi, handle);
  } else {
    // A body that has not ended (a time limit, or the caller has all it wants) is
    // read no further by anyone: its connection is closed now, with the handles, and
    // the next call makes new ones.
    lent.close_unfinished();
  }

  if (timed_out) return std::unexpected(std::move(*timed_out));
  if (transfer.body_too_long) {
    return std::unexpected(TransportError{TransportError::Stage::reading_body,
                                          "响应体超过 " + std::to_string(longest_whole_body) + " 字节",
                                          transfer.head.status});
  }
  // The caller had all it wanted; whatever happened to the rest does not matter.
  if (transfer.ended_early || transfer.ignoring_rest) return transfer.head;
  if (transfer.second_sending_refused) return sending_error("连接在回复前断开，请求未重发");
  if (!finished) {
    return std::unexpected(
        TransportError{transfer.head_done ? TransportError::Stage::reading_body : TransportError::Stage::sending,
                       "传输中断", transfer.head_done ? std::optional<uint16_t>(transfer.head.status) : std::nullopt});
  }
  if (result == CURLE_OK) {
    if (!transfer.head_done) {
      // An empty reply without headers cannot happen over HTTP; treat it as nothing received.
      return sending_error("中继没有返回任何响应");
    }
    return transfer.head;
  }
  std::string text = curl_easy_strerror(result);
  if (error_buffer[0] != '\0') text.append(": ").append(error_buffer);
  if (transfer.head_done) {
    return std::unexpected(TransportError{TransportError::Stage::reading_body, std::move(text), transfer.head.status});
  }
  return sending_error(std::move(text));
}

}  // namespace tidemote::relay
