// IIOP over TLS on the module's side: a gateway reference of the form
// "corbaloc:ssliop:HOST:PORT/KEY" asks for it, any other reference for
// plain IIOP, untouched by anything here, unless CheckClearTransport
// refuses it.
//
// For a TLS reference, PrepareTransport reads the TLS settings of the
// machine-wide settings file, loads the plug-in LoginDialogTls.so (beside
// the module) and has it set up the SSL transport of the ORB that connect
// initialises next: the gateway's certificate must verify against the
// configured CA file and name the reference's host. Nothing of this runs
// for a plain reference, so the ORB then starts as it always did.
#ifndef LM_MESSAGING_TLS_SETUP_H_
#define LM_MESSAGING_TLS_SETUP_H_

#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace lm {

inline constexpr std::string_view kTlsReferencePrefix = "corbaloc:ssliop:";

// True when reference begins with "corbaloc:ssliop:" (exactly, with case,
// as the server list writes it).
bool IsTlsReference(std::string_view reference);

// The host of the first address of a "corbaloc:ssliop:" reference: after an
// optional "MAJOR.MINOR@", up to the ':' before the port (an IPv6 address
// stands in brackets, which are dropped). Empty when there is none.
std::string TlsReferenceHost(std::string_view reference);

// A server that the site's server list marks as speaking TLS, as connect
// checks a reference against it.
struct TlsServer {
  std::string host;  // HOST, as the list gives it
  std::string port;  // PORT, as text
  std::string name;  // NAME, for the message
};

// Whether reference may be used without anything of it crossing in clear:
// ok when it may; otherwise a failure whose message is one line for
// standard error that says why not and what to do, and the connect must
// not go on. Refused are:
//  - a "corbaloc:" reference that mixes "ssliop:" addresses with others,
//    since the ORB tries the next address when one cannot be reached;
//  - a plain address (any but "ssliop:") that names the host and port of
//    one of tls_servers: a reference saved before that server's entry said
//    TLS; the port decides the transport, so the object key is not
//    compared;
//  - with tls_required, every reference but a "corbaloc:ssliop:" one of
//    "ssliop:" addresses alone.
// Hosts match without regard to ASCII case, ports by their number (the
// default 2809 for an address without one).
Status CheckClearTransport(std::string_view reference, bool tls_required,
                           const std::vector<TlsServer>& tls_servers);

// Sets up TLS for reference before the ORB is initialised. Ok when that
// succeeded or the reference is not a TLS one; otherwise a failure with the
// message to show, and the connect must not go on. *fresh_orb is set true when
// the settings wait for the next ORB initialisation: an ORB that lives then has
// no SSL transport (omniORB attaches it only at initialisation) and must be
// destroyed before the ORB is initialised; false otherwise.
Status PrepareTransport(const std::string& reference, bool* fresh_orb);

#ifdef LM_TEST_HOOKS
// For tests, whose programs do not lie beside the plug-in: the path to load
// it from; the empty text goes back to the folder of the module. Compiled
// only into the tests' copy of this file (LM_TEST_HOOKS), never into the
// module.
void SetTlsPluginPathForTesting(const std::string& path);
#endif

}  // namespace lm

#endif  // LM_MESSAGING_TLS_SETUP_H_
