// What the module's and the gateway's TLS plug-ins share: OpenSSL's reasons
// as one-line texts, loading a certificate and its key, the oldest version
// offered, and the context omniORB's SSL transport takes.
//
// omniORB's transport takes its SSL context from sslContext::singleton when
// the ORB is initialised, and asks it to set itself up through a series of
// virtual calls. ConfiguredContext answers all of them with one function
// that makes every setting, the same function the plug-in first tries on a
// context of its own so that a bad file is reported before any ORB sees it.
// Only the two plug-ins link this library (with OpenSSL and omniORB's SSL
// transport); nothing else of the project does.
#ifndef LM_COMMON_TLS_CONTEXT_H_
#define LM_COMMON_TLS_CONTEXT_H_

#include <omniORB4/CORBA.h>
#include <omniORB4/sslContext.h>
#include <openssl/ssl.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/status.h"

namespace lm::tls {

// OpenSSL's reason for its last failure, or fallback when it has none; the
// error queue is empty afterwards.
std::string OpenSslReason(const char* fallback);

// Writes reason into error (error_size bytes, always ended by a NUL); does
// nothing when error is null or error_size 0.
void PutError(std::string_view reason, char* error, size_t error_size);

// Loads certificate (PEM, the chain after it allowed) and private_key (PEM)
// into ctx and checks that they belong together; a key with a pass phrase is
// refused, never asked for on a terminal. A failure says what failed and
// OpenSSL's reason.
Status UseCertificateAndKey(SSL_CTX* ctx, const std::string& certificate,
                            const std::string& private_key);

// TLS 1.2 as the oldest version ctx offers; a failure when it is not
// available.
Status RequireTls12(SSL_CTX* ctx);

// Why a handshake failed, as one side saw it: this side refused the peer
// (it sent the fatal alert; for a certificate that did not pass, reason is
// OpenSSL's verify result, "certificate verify failed: unable to get local
// issuer certificate"), or the peer refused this side (it received the
// alert: "tlsv1 alert unknown ca").
struct HandshakeFailure {
  bool peer_refused = false;  // false: this side refused the peer
  std::string reason;
};

// Where failed handshakes are reported: called on the ORB's thread of the
// connection, once for each handshake that ends with a fatal alert. Must
// not throw. Null (the default) reports nothing.
using HandshakeReport = void (*)(const HandshakeFailure& failure);

// Reports the failed handshakes of ctx's connections to report (one for the
// whole process: the last one set).
void ReportHandshakeFailures(SSL_CTX* ctx, HandshakeReport report);

// Makes every setting of a context; a failure says what failed.
using Configure = std::function<Status(SSL_CTX*)>;

// The context of omniORB's SSL transport, set up by configure alone. A
// failure there (which configure's trial run has ruled out but for want of
// memory) ends the ORB's initialisation with INITIALIZE.
class ConfiguredContext : public sslContext {
 public:
  ConfiguredContext(Configure configure, int verify_mode);

  // Settings for a context that an ORB already uses: they apply to the
  // connections it opens from now on. A failure is configure's.
  Status Reconfigure(Configure configure, int verify_mode);

 protected:
  void set_supported_versions() override {}
  void set_certificate() override {}
  void set_privatekey() override {}
  void set_CA() override;
  int set_verify_mode() override { return verify_mode_; }

 private:
  Configure configure_;
  int verify_mode_;
};

}  // namespace lm::tls

#endif  // LM_COMMON_TLS_CONTEXT_H_
