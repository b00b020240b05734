// The interface between dozod-gateway and its TLS plug-in
// dozod-gateway-tls.so, which holds everything that links omniORB's SSL
// transport and OpenSSL. The gateway opens it only when gateway.conf has a
// [tls] group, so that a plain gateway starts its ORB as it always did.
#ifndef LM_GATEWAY_TLS_PLUGIN_H_
#define LM_GATEWAY_TLS_PLUGIN_H_

#include <stddef.h>

#define LM_GATEWAY_TLS_PLUGIN_FILE "dozod-gateway-tls.so"
#define LM_GATEWAY_TLS_PLUGIN_ENTRY "LmTlsPrepareServer"
#define LM_GATEWAY_TLS_PLUGIN_REPORT_ENTRY "LmTlsReportHandshakes"

#ifdef __cplusplus
extern "C" {
#endif

// Sets up the SSL transport of the ORB that the next ORB_init creates: the
// gateway shows certificate (PEM, the chain after it allowed) and proves it
// with private_key (PEM). With client_ca (PEM; nullptr for none) a client
// must show a certificate that verifies against it. TLS 1.2 is the oldest
// version accepted. Returns 0, or -1 with a one-line reason in error
// (always ended by a NUL).
typedef int (*LmTlsPrepareServerFn)(const char* certificate,
                                    const char* private_key,
                                    const char* client_ca, char* error,
                                    size_t error_size);

// Where the SSL transport reports a handshake that ended with a fatal
// alert, called on the ORB's thread of the connection: peer_refused is 1
// when the peer sent the alert (it refused this side's certificate; reason
// "tlsv1 alert unknown ca"), 0 when this side refused the peer (reason
// "certificate verify failed: " and OpenSSL's verify result, for a
// certificate that did not pass). Set before the prepare call; null
// reports nothing. The plug-in's entry LmTlsReportHandshakes takes it.
typedef void (*LmTlsHandshakeReportFn)(int peer_refused, const char* reason);
typedef void (*LmTlsReportHandshakesFn)(LmTlsHandshakeReportFn report);

#ifdef __cplusplus
}
#endif

#endif  // LM_GATEWAY_TLS_PLUGIN_H_
