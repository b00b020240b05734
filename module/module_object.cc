// The module object: what runs when LoginDialog.so is loaded and unloaded.
//
// Load names the profile's company and makes libxml2 ready (in place of COM);
// unload releases the bridge session's document, then its gateway, then its
// orb, and sends nothing. libxml2's process-wide state is left alone: the
// host may use libxml2 too.
#include <libxml/parser.h>

#include "bridge/bridge_session.h"
#include "login/profile.h"
#include "ui/install_views.h"

namespace lm {
namespace {

__attribute__((constructor)) void LoadModule() {
  xmlInitParser();
  SetProfileCompany("Norbeck");
  TheBridgeSession();
  InstallDefaultViews();  // chooses a view at each need; loads nothing now
}

__attribute__((destructor)) void UnloadModule() {
  TheBridgeSession().Release();
}

}  // namespace
}  // namespace lm
