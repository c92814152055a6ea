/*
 * Lets libcurl take the URL apart and judges only the scheme and host it reports, so the decision
 * rests on a parsed URL and not on a search through the text. Text that does not parse, or a
 * handle that cannot be made, ends in a refusal.
 */
#include "relay/bearer_policy.h"

#include <curl/curl.h>

#include <memory>
#include <string>

namespace tidemote::relay {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

// A missing part and a failed read both give "", which matches no accepted scheme or host.
std::string url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return "";
  const std::unique_ptr<char, TextDeleter> owned(raw);
  return std::string(raw);
}

bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  // Any literal address of 127.0.0.0/8, four decimal parts.
  if (!host.starts_with("127.")) return false;
  int parts = 2;  // "127" and the part being read
  bool digit_seen = false;
  for (std::size_t i = 4; i < host.size(); ++i) {
    if (host[i] == '.') {
      if (!digit_seen) return false;
      ++parts;
      digit_seen = false;
    } else if (host[i] >= '0' && host[i] <= '9') {
      digit_seen = true;
    } else {
      return false;
    }
  }
  return parts == 4 && digit_seen;
}

}  // namespace

bool may_carry_bearer_token(std::string_view text) {
  const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return false;
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) return false;
  std::string scheme = url_part(url.get(), CURLUPART_SCHEME);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  std::string host = url_part(url.get(), CURLUPART_HOST);
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return is_loopback_host(host);
}

}  // namespace tidemote::relay
