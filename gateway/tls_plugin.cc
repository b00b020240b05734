// dozod-gateway-tls.so: the gateway's side of IIOP over TLS. Sets the SSL
// context that omniORB's SSL transport takes from sslContext::singleton
// when the gateway initialises its ORB.
#include "gateway/tls_plugin.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <omniORB4/CORBA.h>
#include <omniORB4/sslContext.h>

#include <cstdio>
#include <string>

namespace {

// OpenSSL's pass phrase callback: gives none.
int NoPassPhrase(char*, int, int, void*) { return 0; }

std::string OpenSslReason(const char* fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Loads the certificate, the key and the client CA into ctx. Returns the
// reason for the first that fails, or the empty text.
std::string Configure(SSL_CTX* ctx, const std::string& certificate,
                      const std::string& private_key,
                      const std::string& client_ca) {
  // A key with a pass phrase is refused, never asked for on a terminal.
  SSL_CTX_set_default_passwd_cb(ctx, NoPassPhrase);
  if (SSL_CTX_use_certificate_chain_file(ctx, certificate.c_str()) != 1) {
    return "the certificate " + certificate + " cannot be read as PEM (" +
           OpenSslReason("no certificate") + ")";
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, private_key.c_str(),
                                  SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    return "the private key " + private_key +
           " cannot be read as PEM or does not belong to " + certificate +
           " (" + OpenSslReason("no key") + ")";
  }
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
    return "TLS 1.2 is not available (" + OpenSslReason("") + ")";
  }
  if (client_ca.empty()) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    return std::string();
  }
  if (SSL_CTX_load_verify_locations(ctx, client_ca.c_str(), nullptr) != 1) {
    return "the client CA " + client_ca + " cannot be read as PEM (" +
           OpenSslReason("no certificate") + ")";
  }
  STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(client_ca.c_str());
  if (names != nullptr) SSL_CTX_set_client_CA_list(ctx, names);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                     nullptr);
  return std::string();
}

class ServerContext : public sslContext {
 public:
  ServerContext(std::string certificate, std::string private_key,
                std::string client_ca)
      : sslContext(nullptr, nullptr, nullptr),
        certificate_(std::move(certificate)),
        private_key_(std::move(private_key)),
        client_ca_(std::move(client_ca)) {}

 protected:
  void set_supported_versions() override {}
  void set_certificate() override {}
  void set_privatekey() override {}
  void set_CA() override {
    if (!Configure(get_SSL_CTX(), certificate_, private_key_, client_ca_)
             .empty()) {
      throw CORBA::INITIALIZE(omni::INITIALIZE_TransportError,
                              CORBA::COMPLETED_NO);
    }
  }
  int set_verify_mode() override {
    return client_ca_.empty()
               ? SSL_VERIFY_NONE
               : SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
  }

 private:
  std::string certificate_, private_key_, client_ca_;
};

void PutError(const std::string& reason, char* error, size_t error_size) {
  if (error == nullptr || error_size == 0) return;
  std::snprintf(error, error_size, "%s", reason.c_str());
}

}  // namespace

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
    const std::string reason = Configure(trial, cert, key, ca);
    SSL_CTX_free(trial);
    if (!reason.empty()) {
      PutError(reason, error, error_size);
      return -1;
    }
    delete sslContext::singleton;
    sslContext::singleton = new ServerContext(cert, key, ca);
    return 0;
  } catch (...) {
    PutError("the TLS set-up failed", error, error_size);
    return -1;
  }
}
