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
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <omniORB4/CORBA.h>
#include <omniORB4/sslContext.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// OpenSSL's pass phrase callback: gives none.
int NoPassPhrase(char*, int, int, void*) { return 0; }

bool IsAddress(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// The reason OpenSSL gives last, or fallback.
std::string OpenSslReason(const char* fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Loads the CA certificates, the client's certificate and key, and the
// name to check into ctx. Returns the reason for the first that fails, or
// the empty text.
std::string Configure(SSL_CTX* ctx, const std::string& ca_file,
                      const std::string& cert_file, const std::string& key_file,
                      const std::string& host) {
  // A store of its own, in place of whatever the context trusted before:
  // only the CA certificates of ca_file are trusted.
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr || X509_STORE_load_file(store, ca_file.c_str()) != 1) {
    X509_STORE_free(store);
    return "the CA file " + ca_file + " cannot be read as PEM certificates (" +
           OpenSslReason("no certificate") + ")";
  }
  SSL_CTX_set_cert_store(ctx, store);
  // A key with a pass phrase is refused, never asked for on a terminal.
  SSL_CTX_set_default_passwd_cb(ctx, NoPassPhrase);
  if (!cert_file.empty()) {
    if (SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1) {
      return "the certificate file " + cert_file + " cannot be read (" +
             OpenSslReason("no certificate") + ")";
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) !=
            1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
      return "the key file " + key_file +
             " cannot be read or does not belong to " + cert_file + " (" +
             OpenSslReason("no key") + ")";
    }
  }
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
    return "TLS 1.2 is not available (" + OpenSslReason("") + ")";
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
    return "the gateway's host '" + host + "' cannot be checked by name";
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return std::string();
}

// The context the ORB's SSL transport uses: every setting comes from
// Configure, which was tried on a context of its own before this one was
// made, so it does not fail here but for want of memory.
class ClientContext : public sslContext {
 public:
  ClientContext(std::string ca_file, std::string cert_file,
                std::string key_file, std::string host)
      : sslContext(nullptr, nullptr, nullptr),
        ca_file_(std::move(ca_file)),
        cert_file_(std::move(cert_file)),
        key_file_(std::move(key_file)),
        host_(std::move(host)) {}

  // New settings for a context the ORB already uses; they apply to the
  // connections it opens from now on.
  std::string Reconfigure(const std::string& ca, const std::string& cert,
                          const std::string& key, const std::string& host) {
    ca_file_ = ca;
    cert_file_ = cert;
    key_file_ = key;
    host_ = host;
    return Configure(get_SSL_CTX(), ca_file_, cert_file_, key_file_, host_);
  }

 protected:
  void set_supported_versions() override {}
  void set_certificate() override {}
  void set_privatekey() override {}
  void set_CA() override {
    if (!Configure(get_SSL_CTX(), ca_file_, cert_file_, key_file_, host_)
             .empty()) {
      throw CORBA::INITIALIZE(omni::INITIALIZE_TransportError,
                              CORBA::COMPLETED_NO);
    }
  }
  int set_verify_mode() override { return SSL_VERIFY_PEER; }

 private:
  std::string ca_file_, cert_file_, key_file_, host_;
};

void PutError(const std::string& reason, char* error, size_t error_size) {
  if (error == nullptr || error_size == 0) return;
  std::snprintf(error, error_size, "%s", reason.c_str());
}

}  // namespace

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
    const std::string reason = Configure(trial, ca, cert, key, host);
    SSL_CTX_free(trial);
    if (!reason.empty()) {
      PutError(reason, error, error_size);
      return -1;
    }
    auto* current = static_cast<ClientContext*>(sslContext::singleton);
    if (current != nullptr && current->get_SSL_CTX() != nullptr) {
      // The ORB of an earlier connect lives and uses this context (connect
      // destroys no ORB when it fails): it takes the new settings.
      const std::string failed = current->Reconfigure(ca, cert, key, host);
      PutError(failed, error, error_size);
      return failed.empty() ? 0 : -1;
    }
    // Not yet taken by an ORB (or never made): the next ORB_init takes the
    // new one, and its destroy deletes it.
    delete current;
    sslContext::singleton = new ClientContext(ca, cert, key, host);
    return 1;
  } catch (...) {
    PutError("the TLS set-up failed", error, error_size);
    return -1;
  }
}
