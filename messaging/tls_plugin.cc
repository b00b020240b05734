// LoginDialogTls.so: the module's side of IIOP over TLS, with omniORB's SSL
// transport and OpenSSL. Loaded by tls_setup.cc only for a gateway
// reference that asks for TLS.
//
// omniORB's transport takes its SSL context from sslContext::singleton when
// the ORB is initialised. The context set here verifies the gateway's
// certificate against the configured CA certificates only (never the
// system's store), and checks that it names the host of the reference:
// omniORB's own context checks the chain but not the name, so a certificate
// that some other host got from the same CA would pass. TLS 1.2 is the
// oldest version offered.
#include "messaging/tls_plugin.h"

#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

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

bool IsAddress(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// Loads the CA certificates, the client's certificate and key, and the
// name to check into ctx. A failure says what failed first.
lm::Status Configure(SSL_CTX* ctx, const std::string& ca_file,
                     const std::string& cert_file, const std::string& key_file,
                     const std::string& host) {
  // A store of its own, in place of whatever the context trusted before:
  // only the CA certificates of ca_file are trusted.
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr || X509_STORE_load_file(store, ca_file.c_str()) != 1) {
    X509_STORE_free(store);
    return lm::Status::Failure("the CA file " + ca_file +
                               " cannot be read as PEM certificates (" +
                               OpenSslReason("no certificate") + ")");
  }
  SSL_CTX_set_cert_store(ctx, store);
  if (!cert_file.empty()) {
    lm::Status used = lm::tls::UseCertificateAndKey(ctx, cert_file, key_file);
    if (!used.ok()) return used;
  }
  if (lm::Status required = lm::tls::RequireTls12(ctx); !required.ok()) {
    return required;
  }
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // The name or address of an earlier connect goes first: a context holding
  // both would ask the certificate for both.
  X509_VERIFY_PARAM_set1_host(param, nullptr, 0);
  X509_VERIFY_PARAM_set1_ip(param, nullptr, 0);
  const int named =
      IsAddress(host)
          ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
          : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  if (named != 1 || host.empty()) {
    return lm::Status::Failure("the gateway's host '" + host +
                               "' cannot be checked by name");
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  lm::tls::ReportHandshakeFailures(ctx, ReportToHost);
  return lm::Status();
}

// The settings of one connect, as the ORB's context takes them.
lm::tls::Configure ConfigureFor(const std::string& ca, const std::string& cert,
                                const std::string& key,
                                const std::string& host) {
  return [ca, cert, key, host](SSL_CTX* ctx) {
    return Configure(ctx, ca, cert, key, host);
  };
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void LmTlsReportHandshakes(
    LmTlsHandshakeReportFn report) {
  g_host_report.store(report);
}

extern "C" __attribute__((visibility("default"))) int LmTlsPrepareClient(
    const char* ca_file, const char* cert_file, const char* key_file,
    const char* peer_host, char* error, size_t error_size) {
  try {
    const std::string ca = ca_file ? ca_file : "";
    const std::string cert = cert_file ? cert_file : "";
    const std::string key = key_file ? key_file : "";
    const std::string host = peer_host ? peer_host : "";
    if (ca.empty()) {
      PutError("no CA file is named", error, error_size);
      return -1;
    }
    if (cert.empty() != key.empty()) {
      PutError("a client certificate needs its key, and a key its certificate",
               error, error_size);
      return -1;
    }
    // Every file and the name are tried on a context of their own first,
    // so that a bad setting is reported here, not as an ORB failure.
    SSL_CTX* trial = SSL_CTX_new(TLS_client_method());
    if (trial == nullptr) {
      PutError(OpenSslReason("no TLS context"), error, error_size);
      return -1;
    }
    const lm::Status tried = Configure(trial, ca, cert, key, host);
    SSL_CTX_free(trial);
    if (!tried.ok()) {
      PutError(tried.message(), error, error_size);
      return -1;
    }
    auto* current =
        static_cast<lm::tls::ConfiguredContext*>(sslContext::singleton);
    if (current != nullptr && current->get_SSL_CTX() != nullptr) {
      // The ORB of an earlier connect lives and uses this context (connect
      // destroys no ORB when it fails): it takes the new settings.
      const lm::Status reconfigured = current->Reconfigure(
          ConfigureFor(ca, cert, key, host), SSL_VERIFY_PEER);
      PutError(reconfigured.message(), error, error_size);
      return reconfigured.ok() ? 0 : -1;
    }
    // Not yet taken by an ORB (or never made): the next ORB_init takes the
    // new one, and its destroy deletes it.
    delete current;
    sslContext::singleton = new lm::tls::ConfiguredContext(
        ConfigureFor(ca, cert, key, host), SSL_VERIFY_PEER);
    return 1;
  } catch (...) {
    PutError("the TLS set-up failed", error, error_size);
    return -1;
  }
}
