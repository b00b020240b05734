// Choosing TLS for a reference and handing its settings to the plug-in.
#include "messaging/tls_setup.h"

#include <dlfcn.h>

#include <mutex>
#include <optional>
#include <string>

#include "common/ascii_text.h"
#include "messaging/tls_plugin.h"
#include "platform/machine_setting.h"
#include "platform/message_box.h"
#include "platform/module_folder.h"

namespace lm {
namespace {

#ifdef LM_TEST_HOOKS
std::string g_path_for_testing;
#endif
// Stays null until a load has succeeded, so a failed load is tried again at the next TLS connect.
LmTlsPrepareClientFn g_prepare = nullptr;

// The last handshake failure reported on standard error since the last
// prepare: the narrows of one connect meet the same refusal each time, and
// the person reads it once.
std::mutex g_reported_lock;
std::string g_reported;

// The plug-in's report of a failed handshake with the gateway, as one line
// on standard error.
void ReportHandshake(int peer_refused, const char* reason) {
  const std::string line =
      std::string("TLS handshake with the gateway failed: ") +
      (peer_refused
           ? std::string("the gateway refused this client (") + reason + ")"
           : std::string("the gateway's certificate was refused: ") + reason);
  std::lock_guard<std::mutex> hold(g_reported_lock);
  if (line == g_reported) return;
  g_reported = line;
  ShowMessageOnStandardError(line);
}

// LoginDialogTls.so beside the module, or where a test named another.
std::string TlsPluginPath() {
#ifdef LM_TEST_HOOKS
  if (!g_path_for_testing.empty()) return g_path_for_testing;
#endif
  return PathBesideModule(LM_TLS_PLUGIN_FILE);
}

// The plug-in's entry into *prepare, loading it on first use; a failure
// says why it cannot be loaded. A loaded plug-in stays: the ORB keeps its
// transport.
Status LoadPlugin(LmTlsPrepareClientFn* prepare) {
  if (g_prepare != nullptr) {
    *prepare = g_prepare;
    return Status::Ok();
  }
  const std::string path = TlsPluginPath();
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* text = ::dlerror();
    return Status::Failure(text != nullptr ? text : path);
  }
  g_prepare = reinterpret_cast<LmTlsPrepareClientFn>(
      ::dlsym(library, LM_TLS_PLUGIN_ENTRY));
  if (auto report = reinterpret_cast<LmTlsReportHandshakesFn>(
          ::dlsym(library, LM_TLS_PLUGIN_REPORT_ENTRY))) {
    report(ReportHandshake);
  }
  if (g_prepare == nullptr) {
    return Status::Failure(path + " has no " LM_TLS_PLUGIN_ENTRY);
  }
  *prepare = g_prepare;
  return Status::Ok();
}

constexpr std::string_view kCorbaloc = "corbaloc:";
constexpr std::string_view kSsliop = "ssliop";
constexpr unsigned long kDefaultPort = 2809;  // of a corbaloc address

// One address of a "corbaloc:" reference, as the ORB reads it.
struct Address {
  std::string_view protocol;  // as written; an empty one is IIOP
  std::string_view host;      // without the brackets of an IPv6 address
  std::string_view port;      // as written; empty when none is given
};

// The addresses of a "corbaloc:" reference, up to its "/" and object key.
// Empty for any other reference. The scheme and the protocols are compared
// with case, as the ORB does.
std::vector<Address> CorbalocAddresses(std::string_view reference) {
  std::vector<Address> addresses;
  if (reference.substr(0, kCorbaloc.size()) != kCorbaloc) return addresses;
  std::string_view list = reference.substr(kCorbaloc.size());
  list = list.substr(0, list.find('/'));
  while (true) {
    const size_t comma = list.find(',');
    std::string_view text = list.substr(0, comma);
    Address address;
    const size_t colon = text.find(':');
    address.protocol = text.substr(0, colon);
    text = colon == std::string_view::npos ? std::string_view()
                                           : text.substr(colon + 1);
    const size_t at = text.find('@');
    if (at != std::string_view::npos) text.remove_prefix(at + 1);
    if (!text.empty() && text.front() == '[') {
      const size_t close = text.find(']');
      address.host = text.substr(1, close == std::string_view::npos
                                        ? std::string_view::npos
                                        : close - 1);
      text = close == std::string_view::npos ? std::string_view()
                                             : text.substr(close + 1);
      if (!text.empty() && text.front() == ':') address.port = text.substr(1);
    } else {
      const size_t port = text.find(':');
      address.host = text.substr(0, port);
      if (port != std::string_view::npos) address.port = text.substr(port + 1);
    }
    addresses.push_back(address);
    if (comma == std::string_view::npos) return addresses;
    list.remove_prefix(comma + 1);
  }
}

// A port's number; the default for none. nullopt for anything but digits.
std::optional<unsigned long> PortNumber(std::string_view port) {
  if (port.empty()) return kDefaultPort;
  if (port.size() > 9) return std::nullopt;
  unsigned long number = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  return number;
}

bool SamePort(std::string_view a, std::string_view b) {
  const std::optional<unsigned long> na = PortNumber(a), nb = PortNumber(b);
  return na && nb ? *na == *nb : a == b;
}

// The host of a server list entry as an address gives it: an IPv6 address
// without its brackets.
std::string_view BareHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

}  // namespace

Status CheckClearTransport(std::string_view reference, bool tls_required,
                           const std::vector<TlsServer>& tls_servers) {
  const std::vector<Address> addresses = CorbalocAddresses(reference);
  size_t tls_addresses = 0;
  for (const Address& address : addresses) {
    if (address.protocol == kSsliop) ++tls_addresses;
  }
  const std::string quoted = "the gateway reference " + std::string(reference);
  if (tls_addresses > 0 && tls_addresses < addresses.size()) {
    return Status::Failure(
        quoted +
        " mixes TLS (ssliop) addresses with plain ones, and the ORB would "
        "send the login in clear to a plain one; log in again through "
        "the dialog, which saves a reference of one address");
  }
  for (const Address& address : addresses) {
    if (address.protocol == kSsliop) continue;
    for (const TlsServer& server : tls_servers) {
      if (EqualsIgnoringAsciiCase(address.host, BareHost(server.host)) &&
          SamePort(address.port, server.port)) {
        return Status::Failure(
            quoted + " is plain IIOP, but odbc.cfg lists " + server.host + ":" +
            server.port + " as the TLS server " + server.name +
            ", and the password would cross in clear; log in again "
            "through the dialog so that its TLS reference is saved");
      }
    }
  }
  if (tls_required && !IsTlsReference(reference)) {
    return Status::Failure(
        quoted +
        " is not IIOP over TLS, and the machine-wide settings say "
        "[TLS] Required=yes; give its server IIOP_SERVER_<n>_TLS=yes in "
        "odbc.cfg, then log in again through the dialog so that a TLS "
        "reference is saved");
  }
  return Status::Ok();
}

bool IsTlsReference(std::string_view reference) {
  return reference.substr(0, kTlsReferencePrefix.size()) == kTlsReferencePrefix;
}

std::string TlsReferenceHost(std::string_view reference) {
  if (!IsTlsReference(reference)) return std::string();
  std::string_view address = reference.substr(kTlsReferencePrefix.size());
  // Cut before looking for '@', so that one in the object key is not taken for the end of the
  // version. "1.2@[::1]:684/Key" becomes "1.2@[::1]:684", then "[::1]:684", and gives "::1".
  address = address.substr(0, address.find_first_of(",/"));
  const size_t at = address.find('@');
  if (at != std::string_view::npos) address.remove_prefix(at + 1);
  if (!address.empty() && address.front() == '[') {
    const size_t close = address.find(']');
    if (close == std::string_view::npos) return std::string();
    return std::string(address.substr(1, close - 1));
  }
  // Without a port find returns npos, and substr then keeps the whole address.
  return std::string(address.substr(0, address.find(':')));
}

Status PrepareTransport(const std::string& reference, bool* fresh_orb) {
  *fresh_orb = false;
  if (!IsTlsReference(reference)) return Status::Ok();
  const TlsSetting setting = ReadTlsSetting();
  if (setting.ca_file.empty()) {
    return Status::Failure("TLS entry CAFile not found!");
  }
  LmTlsPrepareClientFn prepare = nullptr;
  if (Status loaded = LoadPlugin(&prepare); !loaded.ok()) {
    return loaded.Prefixed("TLS is not available: ");
  }
  char error[512] = {};
  const std::string host = TlsReferenceHost(reference);
  const int prepared = prepare(
      setting.ca_file.c_str(),
      setting.certificate_file.empty() ? nullptr
                                       : setting.certificate_file.c_str(),
      setting.key_file.empty() ? nullptr : setting.key_file.c_str(),
      host.c_str(), error, sizeof error);
  if (prepared < 0) {
    return Status::Failure(std::string("TLS set-up failed: ") + error);
  }
  {
    std::lock_guard<std::mutex> hold(g_reported_lock);
    g_reported.clear();
  }
  *fresh_orb = prepared == 1;
  return Status::Ok();
}

#ifdef LM_TEST_HOOKS
void SetTlsPluginPathForTesting(const std::string& path) {
  g_path_for_testing = path;
}
#endif

}  // namespace lm
