#pragma once
// Which proxy a relay call goes through. The settings come from the program's
// environment, read the way libcurl reads it, so a user behind a proxy reaches the
// relay as every other program of theirs does; loopback is always reached directly.
#include <string>
#include <string_view>

#include "platform/os.h"

namespace tidemote::relay {

struct ProxySettings {
  std::string https_proxy;  // for https URLs; empty: straight to the host
  std::string http_proxy;   // for http URLs; empty: straight to the host
  // Hosts reached straight, in libcurl's form: names, domains, addresses or ranges
  // separated by commas, or "*" for every host.
  std::string no_proxy;
};

// The hosts of this machine, which never go through a proxy.
inline constexpr std::string_view loopback_hosts = "localhost,127.0.0.0/8,::1";

// https_proxy or HTTPS_PROXY, http_proxy (never the upper-case form, which a web
// server's CGI could set from a request header), then all_proxy or ALL_PROXY for
// either; the first one set decides, and an empty one counts as unset. no_proxy or
// NO_PROXY (the first that is not empty) is kept, with the loopback hosts added.
ProxySettings proxy_settings_from_environment(const platform::Environment& environment);

// The proxy for a request URL by its scheme; empty when it goes straight.
const std::string& proxy_for_url(const ProxySettings& settings, std::string_view url);

}  // namespace tidemote::relay
