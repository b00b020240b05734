// Choosing TLS for a reference and handing its settings to the plug-in.
#include "messaging/tls_setup.h"

#include <dlfcn.h>

#include <cstring>

#include "messaging/tls_plugin.h"
#include "platform/machine_setting.h"

namespace lm {
namespace {

std::string g_path_for_testing;
// Stays null until a load has succeeded, so a failed load is tried again at the next TLS connect.
LmTlsPrepareClientFn g_prepare = nullptr;

// LoginDialogTls.so in the folder of the file that holds this code.
std::string TlsPluginPath() {
  if (!g_path_for_testing.empty()) return g_path_for_testing;
  Dl_info info;
  std::memset(&info, 0, sizeof info);
  // The function's own address lies in the file being sought, so dladdr names the module, not the
  // host program.
  if (::dladdr(reinterpret_cast<void*>(&TlsPluginPath), &info) == 0 ||
      info.dli_fname == nullptr) {
    return LM_TLS_PLUGIN_FILE;
  }
  std::string module(info.dli_fname);
  size_t slash = module.rfind('/');
  // The "./" matters: dlopen looks up a name without a slash on the library search path, not in
  // the current folder.
  if (slash == std::string::npos) return "./" LM_TLS_PLUGIN_FILE;
  return module.substr(0, slash + 1) + LM_TLS_PLUGIN_FILE;
}

// The plug-in's entry, loading it on first use; nullptr with *reason when
// it cannot be loaded. A loaded plug-in stays: the ORB keeps its transport.
LmTlsPrepareClientFn LoadPlugin(std::string* reason) {
  if (g_prepare != nullptr) return g_prepare;
  const std::string path = TlsPluginPath();
  // RTLD_NOW makes an unresolved symbol fail here, with a reason to show, rather than at a later
  // call.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* text = ::dlerror();
    *reason = text != nullptr ? text : path;
    return nullptr;
  }
  g_prepare = reinterpret_cast<LmTlsPrepareClientFn>(
      ::dlsym(library, LM_TLS_PLUGIN_ENTRY));
  if (g_prepare == nullptr) *reason = path + " has no " LM_TLS_PLUGIN_ENTRY;
  return g_prepare;
}

}  // namespace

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

std::optional<std::string> PrepareTransport(const std::string& reference,
                                            bool* fresh_orb) {
  *fresh_orb = false;
  if (!IsTlsReference(reference)) return std::nullopt;
  const TlsSetting setting = ReadTlsSetting();
  // Checked before LoadPlugin, so a machine without a CA file never loads the plug-in.
  if (setting.ca_file.empty())
    return std::string("TLS entry CAFile not found!");
  std::string reason;
  LmTlsPrepareClientFn prepare = LoadPlugin(&reason);
  if (prepare == nullptr) return "TLS is not available: " + reason;
  char error[512] = {};
  const std::string host = TlsReferenceHost(reference);
  // Absent files go as nullptr, but the host goes even when empty: the plug-in then refuses it
  // with a reason.
  const int prepared = prepare(
      setting.ca_file.c_str(),
      setting.certificate_file.empty() ? nullptr
                                       : setting.certificate_file.c_str(),
      setting.key_file.empty() ? nullptr : setting.key_file.c_str(),
      host.c_str(), error, sizeof error);
  if (prepared < 0) return std::string("TLS set-up failed: ") + error;
  *fresh_orb = prepared == 1;
  return std::nullopt;
}

// Has no effect once a plug-in has loaded, as LoadPlugin then returns the kept entry without
// asking for a path.
void SetTlsPluginPathForTesting(const std::string& path) {
  g_path_for_testing = path;
}

}  // namespace lm
