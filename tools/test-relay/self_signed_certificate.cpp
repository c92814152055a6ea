/*
 * Makes a fresh P-256 key and a certificate for the local machine signed with that same key, then
 * writes both as PEM files. Everything is built and signed in memory before a file is opened, so a
 * failure in those steps leaves existing files untouched. The order matters: the public key comes
 * before the extensions, and the signature after every other field.
 */
#include "self_signed_certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace tidemote::test_relay {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
// unique_ptr skips its deleter for a null pointer, so a failed fopen does not reach fclose.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

bool add_extension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is both issuer and subject here. The "hash" value of the key identifier is
  // computed from the subject's public key, so that key must be set before this is called.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) return false;
  // X509_add_ext stores a copy, at the end for -1, so the extension is freed here whether or not
  // it was added.
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

}  // namespace

std::expected<void, std::string> write_self_signed_certificate(const std::filesystem::path& certificate_path,
                                                               const std::filesystem::path& key_path) {
  const std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_EC_gen("P-256"));
  if (!key) return std::unexpected(std::string("cannot make a key"));
  const std::unique_ptr<X509, CertificateDeleter> certificate(X509_new());
  if (!certificate) return std::unexpected(std::string("cannot make a certificate"));
  X509* x509 = certificate.get();

  // Microseconds since the epoch give certificates made one after another different serials; they
  // share one issuer name, and issuer and serial together identify a certificate.
  const auto serial =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The field counts from zero: 2 means version 3, which is needed for extensions.
  X509_set_version(x509, 2);
  ASN1_INTEGER_set_int64(X509_get_serialNumber(x509), serial);
  // Starts an hour ago, so a clock that runs slightly behind still accepts it, and ends 604800
  // seconds (seven days) from now.
  X509_gmtime_adj(X509_getm_notBefore(x509), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x509), 7 * 24 * 3600);
  X509_set_pubkey(x509, key.get());
  // Points into the certificate, so it is not freed separately. Using it as issuer too is what
  // makes the certificate self-issued.
  X509_NAME* name = X509_get_subject_name(x509);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(x509, name);
  // As its own authority the certificate can be given to a client as the root to check against.
  // Clients match the host with the alternative names, so both the address and localhost are
  // listed.
  if (!add_extension(x509, NID_basic_constraints, "critical,CA:TRUE") ||
      !add_extension(x509, NID_key_usage, "critical,digitalSignature,keyCertSign") ||
      !add_extension(x509, NID_subject_key_identifier, "hash") ||
      !add_extension(x509, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost")) {
    return std::unexpected(std::string("cannot add the certificate's extensions"));
  }
  // Covers all fields set so far; a change after this point would invalidate the signature. The
  // result is the signature's length, 0 on failure.
  if (X509_sign(x509, key.get(), EVP_sha256()) == 0) return std::unexpected(std::string("cannot sign"));

  // A newly created key file gets mode 0600 (0666 without 077). The mask belongs to the whole
  // process, so it is put back right after the open.
  const mode_t old_mask = ::umask(077);
  const std::unique_ptr<std::FILE, FileCloser> key_file(std::fopen(key_path.c_str(), "wb"));
  ::umask(old_mask);
  if (!key_file || PEM_write_PrivateKey(key_file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return std::unexpected("cannot write " + key_path.string());
  }
  const std::unique_ptr<std::FILE, FileCloser> certificate_file(std::fopen(certificate_path.c_str(), "wb"));
  if (!certificate_file || PEM_write_X509(certificate_file.get(), x509) != 1) {
    return std::unexpected("cannot write " + certificate_path.string());
  }
  return {};
}

}  // namespace tidemote::test_relay
