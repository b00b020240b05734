// The TLS pieces both plug-ins share.
#include "common/tls_context.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdio>
#include <utility>

namespace lm::tls {
namespace {

// OpenSSL's pass phrase callback: gives none.
int NoPassPhrase(char*, int, int, void*) { return 0; }

std::atomic<HandshakeReport> g_report{nullptr};

std::string LowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// OpenSSL's information callback: a fatal alert ends the handshake.
void OnHandshakeEvent(const SSL* ssl, int where, int value) {
  if ((where & SSL_CB_ALERT) == 0 || (value >> 8) != SSL3_AL_FATAL) return;
  const HandshakeReport report = g_report.load();
  if (report == nullptr) return;
  try {
    HandshakeFailure failure;
    const std::string alert = LowerCase(SSL_alert_desc_string_long(value));
    if ((where & SSL_CB_WRITE) != 0) {
      const long verified = SSL_get_verify_result(ssl);
      failure.reason = verified != X509_V_OK
                           ? std::string("certificate verify failed: ") +
                                 X509_verify_cert_error_string(verified)
                           : "the handshake was refused (" + alert + ")";
    } else {
      failure.peer_refused = true;
      failure.reason = "tlsv1 alert " + alert;
    }
    report(failure);
  } catch (...) {
  }
}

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

Status UseCertificateAndKey(SSL_CTX* ctx, const std::string& certificate,
                            const std::string& private_key) {
  SSL_CTX_set_default_passwd_cb(ctx, NoPassPhrase);
  if (SSL_CTX_use_certificate_chain_file(ctx, certificate.c_str()) != 1) {
    return Status::Failure("the certificate " + certificate +
                           " cannot be read as PEM (" +
                           OpenSslReason("no certificate") + ")");
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, private_key.c_str(), SSL_FILETYPE_PEM) !=
          1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    return Status::Failure("the private key " + private_key +
                           " cannot be read as PEM or does not belong to " +
                           certificate + " (" + OpenSslReason("no key") + ")");
  }
  return Status();
}

void ReportHandshakeFailures(SSL_CTX* ctx, HandshakeReport report) {
  g_report.store(report);
  SSL_CTX_set_info_callback(ctx, OnHandshakeEvent);
  // omniORB sets its own information callback on the contexts it makes.
  sslContext::info_callback = OnHandshakeEvent;
}

Status RequireTls12(SSL_CTX* ctx) {
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
    return Status::Failure("TLS 1.2 is not available (" + OpenSslReason("") +
                           ")");
  }
  return Status();
}

// The base class gets null pointers because the overrides take every setting from configure_.
ConfiguredContext::ConfiguredContext(Configure configure, int verify_mode)
    : sslContext(nullptr, nullptr, nullptr),
      configure_(std::move(configure)),
      verify_mode_(verify_mode) {}

Status ConfiguredContext::Reconfigure(Configure configure, int verify_mode) {
  configure_ = std::move(configure);
  verify_mode_ = verify_mode;
  return configure_(get_SSL_CTX());
}

void ConfiguredContext::set_CA() {
  if (!configure_(get_SSL_CTX()).ok()) {
    throw CORBA::INITIALIZE(omni::INITIALIZE_TransportError,
                            CORBA::COMPLETED_NO);
  }
}

}  // namespace lm::tls
