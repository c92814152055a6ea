// Secrets at rest: libsodium secretbox under a random 32-byte key that only this
// user can read. The protected text is Base64 of a version byte, the nonce and the
// sealed bytes; a copy of it taken to another account opens with nothing.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <system_error>

#include "base/write_all.h"
#include "platform/os.h"
#include "platform/private_folder.h"

namespace tidemote::platform {
namespace {

constexpr unsigned char format_version = 1;
constexpr const char* key_file_name = "secret.key";

std::string error_text(int number) { return std::generic_category().message(number); }

// The key, wiped from memory when it goes.
struct SecretKey {
  std::array<unsigned char, crypto_secretbox_KEYBYTES> bytes{};
  SecretKey() = default;
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  ~SecretKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

Status ready() {
  if (sodium_init() < 0) return std::unexpected(std::string("libsodium could not be initialised"));
  return {};
}

enum class KeyCheck { strict, mode_aside };

// Reads the key file, refusing anything but a regular file of this user's that
// nobody else may read or write. `mode_aside` accepts a key others could read, only
// to open what it sealed before it is replaced.
Status read_key_file(const std::filesystem::path& path, SecretKey& key, KeyCheck check = KeyCheck::strict) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) {
    const int error = errno;
    if (error == ELOOP) return std::unexpected("key file " + path.string() + " is a symbolic link");
    return std::unexpected("key file " + path.string() + ": " + error_text(error));
  }
  struct stat info {};
  std::string problem;
  if (::fstat(descriptor, &info) != 0) {
    problem = error_text(errno);
  } else if (!S_ISREG(info.st_mode)) {
    problem = "not a regular file";
  } else if (info.st_uid != ::geteuid()) {
    problem = "owned by another user";
  } else if ((info.st_mode & 077) != 0 && check == KeyCheck::strict) {
    problem = "readable or writable by others (mode must be 0600)";
  } else if (info.st_size != static_cast<off_t>(key.bytes.size())) {
    problem = "has the wrong size";
  } else {
    std::size_t got = 0;
    while (got < key.bytes.size()) {
      const ssize_t count = ::read(descriptor, key.bytes.data() + got, key.bytes.size() - got);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) {
        problem = count < 0 ? error_text(errno) : "is too short";
        break;
      }
      got += static_cast<std::size_t>(count);
    }
  }
  ::close(descriptor);
  if (!problem.empty()) return std::unexpected("key file " + path.string() + " refused: " + problem);
  return {};
}

// Makes a new key file without ever exposing a partial one: the key is written to
// a private temporary file that is then linked under the final name, which fails
// when another caller got there first (its key then wins).
Status create_key_file(const std::filesystem::path& folder, const std::filesystem::path& path) {
  if (auto created = create_private_folders(folder); !created) {
    return std::unexpected("key folder " + folder.string() + ": " + created.error());
  }
  std::string pattern = (folder / "secret.key.new-XXXXXX").string();
  const int descriptor = ::mkstemp(pattern.data());
  if (descriptor < 0) return std::unexpected("key file: " + error_text(errno));
  SecretKey key;
  randombytes_buf(key.bytes.data(), key.bytes.size());
  int error = 0;
  if (::fchmod(descriptor, 0600) != 0) error = errno;
  if (error == 0) {
    error = base::write_all(descriptor,
                            std::string_view(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size()));
  }
  if (error == 0 && ::fsync(descriptor) != 0) error = errno;
  if (::close(descriptor) != 0 && error == 0) error = errno;
  if (error == 0 && ::link(pattern.c_str(), path.c_str()) != 0 && errno != EEXIST) error = errno;
  ::unlink(pattern.c_str());
  if (error != 0) return std::unexpected("key file " + path.string() + ": " + error_text(error));
  return {};
}

Result<std::string> open_sealed(const SecretKey& key, std::string_view protected_text) {
  std::string sealed(protected_text.size(), '\0');
  std::size_t sealed_size = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(sealed.data()), sealed.size(), protected_text.data(),
                        protected_text.size(), nullptr, &sealed_size, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != protected_text.data() + protected_text.size()) {
    return std::unexpected(std::string("the protected secret is not Base64 text"));
  }
  const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  if (sealed_size < 1 + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES || in[0] != format_version) {
    return std::unexpected(std::string("the protected secret has an unknown form"));
  }
  const unsigned char* nonce = in + 1;
  const unsigned char* box = nonce + crypto_secretbox_NONCEBYTES;
  const std::size_t box_size = sealed_size - 1 - crypto_secretbox_NONCEBYTES;
  std::string plain(box_size - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box, box_size, nonce,
                                 key.bytes.data()) != 0) {
    return std::unexpected(std::string("the protected secret does not open with this user's key"));
  }
  return plain;
}

Status load_key(const std::filesystem::path& folder, bool create_when_missing, SecretKey& key) {
  const std::filesystem::path path = folder / key_file_name;
  if (create_when_missing && ::access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
    if (auto created = create_key_file(folder, path); !created) return created;
  }
  return read_key_file(path, key);
}

}  // namespace

Result<std::string> protect_secret(const std::filesystem::path& key_folder, std::string_view plain) {
  if (auto status = ready(); !status) return std::unexpected(status.error());
  SecretKey key;
  if (auto loaded = load_key(key_folder, true, key); !loaded) return std::unexpected(loaded.error());

  std::string sealed(1 + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  out[0] = format_version;
  unsigned char* nonce = out + 1;
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), nonce, key.bytes.data());

  std::string text(sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), out, sealed.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::char_traits<char>::length(text.c_str()));
  return text;
}

Result<std::string> unprotect_secret(const std::filesystem::path& key_folder, std::string_view protected_text) {
  if (auto status = ready(); !status) return std::unexpected(status.error());
  SecretKey key;
  if (auto loaded = load_key(key_folder, false, key); !loaded) return std::unexpected(loaded.error());
  return open_sealed(key, protected_text);
}

Result<std::optional<SecretKeyRenewal>> renew_refused_secret_key(const std::filesystem::path& key_folder,
                                                                 std::optional<std::string_view> protected_text) {
  if (auto status = ready(); !status) return std::unexpected(status.error());
  const std::filesystem::path path = key_folder / key_file_name;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::optional<SecretKeyRenewal>();  // made when first needed
    return std::unexpected("key file " + path.string() + ": " + error_text(errno));
  }
  SecretKey key;
  auto usable = read_key_file(path, key);
  if (usable) return std::optional<SecretKeyRenewal>();
  SecretKeyRenewal renewal{usable.error(), std::nullopt};
  // A key of ours that is only too open still opens what it sealed: that login is kept.
  if (protected_text && read_key_file(path, key, KeyCheck::mode_aside)) {
    if (auto opened = open_sealed(key, *protected_text)) renewal.opened = std::move(*opened);
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(usable.error() + "; it cannot be removed: " + error_text(errno));
  }
  if (auto created = create_key_file(key_folder, path); !created) {
    return std::unexpected(usable.error() + "; no new key: " + created.error());
  }
  return std::optional<SecretKeyRenewal>(std::move(renewal));
}

}  // namespace tidemote::platform
