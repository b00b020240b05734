// The module object: what runs when LoginDialog.so is loaded and unloaded.
//
// Load names the profile's company, makes libxml2 ready (in place of COM)
// and installs the views; unload releases the bridge session's document,
// then its gateway, then its orb, and sends nothing. libxml2's process-wide
// state is left alone: the host may use libxml2 too.
//
// The application object is a C++ static rather than an ELF destructor on
// purpose: its destructor is registered when the module is loaded, after
// omniORB's own final clean-up was registered, so it runs first, both at
// dlclose and at exit. An ELF destructor would run at exit only after
// omniORB had freed its objects, nil references included.
#include "bridge/bridge_session.h"
#include "login/profile.h"
#include "messaging/reply_document.h"
#include "ui/install_views.h"

namespace lm {
namespace {

class CLoginDialogApp {
 public:
  CLoginDialogApp() {
    InitXmlReading();
    SetProfileCompany("Norbeck");
    TheBridgeSession();
    InstallDefaultViews();  // chooses a view at each need; loads nothing now
  }
  ~CLoginDialogApp() { TheBridgeSession().Release(); }
};

CLoginDialogApp the_app;

}  // namespace
}  // namespace lm
