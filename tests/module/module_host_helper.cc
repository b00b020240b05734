// module_host_helper MODULE [STEP...]: a host in miniature. Loads MODULE
// with dlopen, takes the steps in order, and returns from main, so that the
// module's start-up and shut-down run as they run in a driver's process: at
// dlclose, or at exit while the module is still loaded.
//
//   connect     ORVA_SQLDriverConnect with prompt 0 (the saved reference)
//               and the user "u", password "p", group "g", role "r"
//   dialog      ORVA_SQLDriverConnect with prompt 1 (the login dialog),
//               whatever its result; "dialog gave N" on standard output
//   disconnect  ORVA_SQLDisconnect(0, the port number connect gave)
//   unload      dlclose
//
// Exit codes: 0 every step done and successful; 2 usage; 3 the module did
// not load; 10 + n step n (from 0) failed (its result on standard error).
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "login_dialog.h"

namespace {

using ConnectFunction = int32_t (*)(ConnectionResult*, ConnectionRequest*);
using DisconnectFunction = int32_t (*)(int32_t, int32_t);

int Fail(int step, const char* what, long result) {
  std::fprintf(stderr, "module_host_helper: %s gave %ld\n", what, result);
  return 10 + step;
}

// A connect's login prompt puts malloc() copies of the texts it took into
// the request, which belong to the host from then on: a host frees each text
// that is no longer the one it put there. (Once the module is unloaded, a
// leak check could not tell them for the prompt's.)
void FreePromptCopies(ConnectionRequest& request,
                      const ConnectionRequest& own) {
  char** fields[] = {&request.gateway_ior, &request.user, &request.password,
                     &request.group, &request.role};
  char* const owned[] = {own.gateway_ior, own.user, own.password, own.group,
                         own.role};
  for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
    if (*fields[i] != owned[i]) std::free(*fields[i]);
    *fields[i] = owned[i];
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: module_host_helper MODULE [STEP...]\n");
    return 2;
  }
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "module_host_helper: %s\n", dlerror());
    return 3;
  }
  static ConnectionResult result;  // large; zeroed
  ConnectionRequest request{};
  char user[] = "u", password[] = "p", group[] = "g", role[] = "r";
  request.user = user;
  request.password = password;
  request.group = group;
  request.role = role;
  request.prompt = 0;
  const ConnectionRequest own = request;
  for (int step = 0; step + 2 < argc; ++step) {
    const char* name = argv[step + 2];
    if (std::strcmp(name, "connect") == 0) {
      auto connect = reinterpret_cast<ConnectFunction>(
          dlsym(module, "ORVA_SQLDriverConnect"));
      if (connect == nullptr) return Fail(step, "dlsym", 0);
      int32_t status = connect(&result, &request);
      FreePromptCopies(request, own);
      if (status != ORVA_SUCCESS) return Fail(step, name, status);
    } else if (std::strcmp(name, "dialog") == 0) {
      auto connect = reinterpret_cast<ConnectFunction>(
          dlsym(module, "ORVA_SQLDriverConnect"));
      if (connect == nullptr) return Fail(step, "dlsym", 0);
      ConnectionRequest asked = request;
      asked.prompt = 1;
      const int32_t status = connect(&result, &asked);
      FreePromptCopies(asked, own);
      std::printf("dialog gave %d\n", static_cast<int>(status));
      std::fflush(stdout);
    } else if (std::strcmp(name, "disconnect") == 0) {
      auto disconnect = reinterpret_cast<DisconnectFunction>(
          dlsym(module, "ORVA_SQLDisconnect"));
      if (disconnect == nullptr) return Fail(step, "dlsym", 0);
      int32_t status = disconnect(0, result.port_number);
      if (status != ORVA_SUCCESS) return Fail(step, name, status);
    } else if (std::strcmp(name, "unload") == 0) {
      if (dlclose(module) != 0) return Fail(step, dlerror(), -1);
      module = nullptr;
    } else {
      std::fprintf(stderr, "module_host_helper: unknown step %s\n", name);
      return 2;
    }
  }
  return 0;
}
