/*
 * Reads the proxy variables once into a `ProxySettings` and later picks the proxy for a URL by its
 * scheme. A scheme's own variable wins over the all-scheme one. The choice by URL does not look at
 * `no_proxy`, which is only prepared here for whoever makes the request.
 */
#include "relay/proxy_settings.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <optional>

namespace tidemote::relay {
namespace {

// An empty variable counts as unset, as libcurl reads it: `https_proxy=` beside
// HTTPS_PROXY leaves the upper-case one in force.
std::optional<std::string> first_set(const platform::Environment& environment,
                                     std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto value = environment(name); value && !value->empty()) return value;
  }
  return std::nullopt;
}

// Separators inside the list stay. " a.example, ," becomes "a.example", so joining more hosts with
// a comma leaves no empty entry, and " * " is still recognised as "*".
std::string_view trim_list(std::string_view list) {
  const auto is_separator = [](char c) { return c == ' ' || c == '\t' || c == ','; };
  while (!list.empty() && is_separator(list.front())) list.remove_prefix(1);
  while (!list.empty() && is_separator(list.back())) list.remove_suffix(1);
  return list;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

ProxySettings proxy_settings_from_environment(const platform::Environment& environment) {
  ProxySettings settings;
  const std::optional<std::string> all = first_set(environment, {"all_proxy", "ALL_PROXY"});
  settings.https_proxy =
      first_set(environment, {"https_proxy", "HTTPS_PROXY"}).or_else([&] { return all; }).value_or("");
  // Upper-case HTTP_PROXY is left out, as in libcurl: under CGI a request's "Proxy" header arrives
  // in that variable.
  settings.http_proxy = first_set(environment, {"http_proxy"}).or_else([&] { return all; }).value_or("");

  const std::string user_list(trim_list(first_set(environment, {"no_proxy", "NO_PROXY"}).value_or("")));
  if (user_list == "*") {
    settings.no_proxy = user_list;  // every host already; a longer list would lose that meaning
  } else if (user_list.empty()) {
    settings.no_proxy = loopback_hosts;
  } else {
    settings.no_proxy = user_list + "," + std::string(loopback_hosts);
  }
  return settings;
}

const std::string& proxy_for_url(const ProxySettings& settings, std::string_view url) {
  return starts_with_ignoring_case(url, "https://") ? settings.https_proxy : settings.http_proxy;
}

}  // namespace tidemote::relay
