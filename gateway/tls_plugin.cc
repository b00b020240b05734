// dozod-gateway-tls.so: the gateway's side of IIOP over TLS. Sets the SSL
// context that omniORB's SSL transport takes from sslContext::singleton
// when the gateway initialises its ORB.
#include "gateway/tls_plugin.h"

#include <openssl/ssl.h>

#include <atomic>
#include <string>

#include "common/status.h"
#include "common/tls_context.h"

namespace {

std::atomic<LmTlsHandshakeReportFn> g_host_report{nullptr};

// The plug-in's report, handed to its host's.
void ReportToHost(const lm::tls::HandshakeFailure& failure) {
  const LmTlsHandshakeReportFn report = g_host_report.load();
  if (report != nullptr)
    report(failure.peer_refused ? 1 : 0, failure.reason.c_str());
}

using lm::tls::OpenSslReason;
using lm::tls::PutError;

// A client must show a certificate only when a client CA is named.
int VerifyMode(const std::string& client_ca) {
  return client_ca.empty() ? SSL_VERIFY_NONE
                           : SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
}

// Loads the certificate, the key and the client CA into ctx. A failure says
// what failed first.
lm::Status Configure(SSL_CTX* ctx, const std::string& certificate,
                     const std::string& private_key,
                     const std::string& client_ca) {
  lm::Status status =
      lm::tls::UseCertificateAndKey(ctx, certificate, private_key);
  if (status.ok()) status = lm::tls::RequireTls12(ctx);
  if (!status.ok()) return status;
  if (!client_ca.empty()) {
    if (SSL_CTX_load_verify_locations(ctx, client_ca.c_str(), nullptr) != 1) {
      return lm::Status::Failure("the client CA " + client_ca +
                                 " cannot be read as PEM (" +
                                 OpenSslReason("no certificate") + ")");
    }
    STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(client_ca.c_str());
    if (names != nullptr) SSL_CTX_set_client_CA_list(ctx, names);
  }
  SSL_CTX_set_verify(ctx, VerifyMode(client_ca), nullptr);
  lm::tls::ReportHandshakeFailures(ctx, ReportToHost);
  return lm::Status();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void LmTlsReportHandshakes(
    LmTlsHandshakeReportFn report) {
  g_host_report.store(report);
}

extern "C" __attribute__((visibility("default"))) int LmTlsPrepareServer(
    const char* certificate, const char* private_key, const char* client_ca,
    char* error, size_t error_size) {
  try {
    const std::string cert = certificate ? certificate : "";
    const std::string key = private_key ? private_key : "";
    const std::string ca = client_ca ? client_ca : "";
    SSL_CTX* trial = SSL_CTX_new(TLS_server_method());
    if (trial == nullptr) {
      PutError(OpenSslReason("no TLS context"), error, error_size);
      return -1;
    }
    const lm::Status tried = Configure(trial, cert, key, ca);
    SSL_CTX_free(trial);
    if (!tried.ok()) {
      PutError(tried.message(), error, error_size);
      return -1;
    }
    delete sslContext::singleton;
    sslContext::singleton = new lm::tls::ConfiguredContext(
        [cert, key, ca](SSL_CTX* ctx) { return Configure(ctx, cert, key, ca); },
        VerifyMode(ca));
    return 0;
  } catch (...) {
    PutError("the TLS set-up failed", error, error_size);
    return -1;
  }
}
