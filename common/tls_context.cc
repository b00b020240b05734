// The TLS pieces both plug-ins share.
#include "common/tls_context.h"

#include <openssl/err.h>

#include <cstdio>
#include <utility>

namespace lm::tls {
namespace {

// OpenSSL's pass phrase callback: gives none.
int NoPassPhrase(char*, int, int, void*) { return 0; }

}  // namespace

std::string OpenSslReason(const char* fallback) {
  // Takes the oldest queued error, usually the one nearest the cause; clearing the rest keeps a
  // later failure from reporting a stale reason.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

void PutError(std::string_view reason, char* error, size_t error_size) {
  if (error == nullptr || error_size == 0) return;
  // The precision is needed because a string_view may lack a closing NUL. Longer reasons are cut:
  // an error_size of 8 keeps 7 characters.
  std::snprintf(error, error_size, "%.*s", static_cast<int>(reason.size()),
                reason.data());
}

std::string UseCertificateAndKey(SSL_CTX* ctx, const std::string& certificate,
                                 const std::string& private_key) {
  // Must come before the key is read, or OpenSSL's default callback would prompt for a pass
  // phrase.
  SSL_CTX_set_default_passwd_cb(ctx, NoPassPhrase);
  if (SSL_CTX_use_certificate_chain_file(ctx, certificate.c_str()) != 1) {
    return "the certificate " + certificate + " cannot be read as PEM (" +
           OpenSslReason("no certificate") + ")";
  }
  // The certificate has to be loaded by now, since the check compares the key with it.
  if (SSL_CTX_use_PrivateKey_file(ctx, private_key.c_str(), SSL_FILETYPE_PEM) !=
          1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    return "the private key " + private_key +
           " cannot be read as PEM or does not belong to " + certificate +
           " (" + OpenSslReason("no key") + ")";
  }
  return std::string();
}

std::string RequireTls12(SSL_CTX* ctx) {
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
    return "TLS 1.2 is not available (" + OpenSslReason("") + ")";
  }
  return std::string();
}

// The base class gets null pointers because the overrides take every setting from configure_.
ConfiguredContext::ConfiguredContext(Configure configure, int verify_mode)
    : sslContext(nullptr, nullptr, nullptr),
      configure_(std::move(configure)),
      verify_mode_(verify_mode) {}

std::string ConfiguredContext::Reconfigure(Configure configure,
                                           int verify_mode) {
  // Replaced before it runs, so the new function and mode stay even when a reason is returned.
  configure_ = std::move(configure);
  verify_mode_ = verify_mode;
  return configure_(get_SSL_CTX());
}

void ConfiguredContext::set_CA() {
  // The reason's text is dropped here; the exception carries only a minor code.
  if (!configure_(get_SSL_CTX()).empty()) {
    throw CORBA::INITIALIZE(omni::INITIALIZE_TransportError,
                            CORBA::COMPLETED_NO);
  }
}

}  // namespace lm::tls
