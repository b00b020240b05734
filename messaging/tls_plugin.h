// The interface between the module and its TLS plug-in LoginDialogTls.so.
//
// The plug-in holds everything that links omniORB's SSL transport and
// OpenSSL. The module opens it with dlopen() only for a gateway reference
// that asks for TLS, so that a process that never does so never loads the
// transport: its ORB starts as it always did and every byte it sends stays
// the same. Plain C, so that nothing of C++ crosses the boundary.
#ifndef LM_MESSAGING_TLS_PLUGIN_H_
#define LM_MESSAGING_TLS_PLUGIN_H_

#include <stddef.h>

#define LM_TLS_PLUGIN_FILE "LoginDialogTls.so"
#define LM_TLS_PLUGIN_ENTRY "LmTlsPrepareClient"
#define LM_TLS_PLUGIN_REPORT_ENTRY "LmTlsReportHandshakes"

#ifdef __cplusplus
extern "C" {
#endif

// Sets up the SSL transport of the ORB that the next ORB_init creates (or,
// while an ORB with the transport lives, the transport it has) for a
// connection to peer_host: the peer's certificate must verify against the
// CA certificates of ca_file (PEM) and name peer_host (a DNS name, or an IP
// address matched against the certificate's IP addresses). cert_file and
// key_file (PEM; both or neither, nullptr for neither) are the client's own
// certificate and key, for a gateway that asks for one. Returns 0 when an
// ORB with the transport lives and takes the new settings; 1 when the
// settings wait for the next ORB_init (omniORB attaches its SSL transport
// only when it initialises an ORB, so an ORB that lives without it must be
// destroyed first); -1 with a one-line reason in error (always ended by a
// NUL) when a file cannot be read or does not fit.
typedef int (*LmTlsPrepareClientFn)(const char* ca_file, const char* cert_file,
                                    const char* key_file, const char* peer_host,
                                    char* error, size_t error_size);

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

#endif  // LM_MESSAGING_TLS_PLUGIN_H_
