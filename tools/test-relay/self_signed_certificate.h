#pragma once
// A fresh self-signed certificate for 127.0.0.1 and localhost, so that the test
// relay can serve https on loopback for tests and benchmarks. Clients trust it by
// naming its file; nothing is installed anywhere.
#include <expected>
#include <filesystem>
#include <string>

namespace tidemote::test_relay {

// Writes the certificate and its private key as PEM files (the key readable by
// this user only).
std::expected<void, std::string> write_self_signed_certificate(const std::filesystem::path& certificate,
                                                               const std::filesystem::path& key);

}  // namespace tidemote::test_relay
