// fault_child: one session of the module in a process of its own, for the
// fault tests that limit a session's memory or read what it prints.
//
//   fault_child fetch
//       connects silently (user alice), fetches trip 1 of statement 5 and
//       prints "connect=R fetch=R maxrss_kb=N".
//   fault_child login PROMPT USER PASSWORD GROUP ROLE login|cancel
//       connects with that prompt; with a prompt other than 0 the login
//       dialog runs in a scripted view that types the four texts, chooses the
//       first server and presses Login or Cancel. After a connect that gave 0
//       it disconnects. Prints "connect=R".
//
// Both take the settings and the profile from XDG_CONFIG_HOME and
// XDG_CONFIG_DIRS as the test set them. The process leaves its controlling
// terminal and forgets any display first, so that every message the module
// shows is a line on standard error, as where no person can answer. Outside
// AddressSanitizer builds its address space is limited to 512 MiB.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "login/orva_login_dialog.h"
#include "login_dialog.h"
#include "tests/login/login_test_support.h"

namespace {

constexpr rlim_t kAddressSpaceLimit = rlim_t{512} << 20;

// Big records live outside the stack.
ConnectionResult g_connection;
FetchResult g_fetch;

// The peak resident size of this program image (VmHWM). Not ru_maxrss:
// Linux carries that over from the parent across fork and exec, so a child
// of a large test process would report the parent's size.
long PeakResidentKilobytes() {
  FILE* status = fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  long kilobytes = -1;
  char line[256];
  while (fgets(line, sizeof line, status) != nullptr) {
    if (sscanf(line, "VmHWM: %ld kB", &kilobytes) == 1) break;
  }
  fclose(status);
  return kilobytes;
}

int Fetch() {
  static char user[] = "alice", password[] = "pw", group[] = "eng",
              role[] = "admin";
  ConnectionRequest request = {user, password, group, role, nullptr, 0};
  int32_t connect = ORVA_SQLDriverConnect(&g_connection, &request);
  int32_t fetch = connect == ORVA_SUCCESS ? ORVA_SQLFetch(5, 1, &g_fetch) : -2;
  printf("connect=%d fetch=%d maxrss_kb=%ld\n", connect, fetch,
         PeakResidentKilobytes());
  return 0;
}

int Login(char** texts) {
  int32_t prompt = atoi(texts[0]);
  std::string user = texts[1], password = texts[2], group = texts[3],
              role = texts[4];
  bool press_login = strcmp(texts[5], "login") == 0;
  lm::test::ScriptedViews views([&](lm::test::ScriptedView& view) {
    view.Type(lm::kUserIdBox, user);
    view.Type(lm::kPasswordBox, password);
    view.Type(lm::kGroupBox, group);
    view.Type(lm::kRoleBox, role);
    view.Choose(lm::kDatabaseBox, 0);
    view.Press(press_login ? lm::kLoginButton : lm::kCancelButton);
  });
  ConnectionRequest request = {user.data(), password.data(), group.data(),
                               role.data(), nullptr,         prompt};
  int32_t connect = ORVA_SQLDriverConnect(&g_connection, &request);
  if (connect == ORVA_SUCCESS) ORVA_SQLDisconnect(0, 3);
  printf("connect=%d\n", connect);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setsid();  // no controlling terminal from here on
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
#ifndef __SANITIZE_ADDRESS__
  // AddressSanitizer reserves far more address space for its shadow.
  struct rlimit limit = {kAddressSpaceLimit, kAddressSpaceLimit};
  setrlimit(RLIMIT_AS, &limit);
#endif
  if (argc == 2 && strcmp(argv[1], "fetch") == 0) return Fetch();
  if (argc == 8 && strcmp(argv[1], "login") == 0) return Login(argv + 2);
  fprintf(stderr,
          "usage: fault_child fetch\n"
          "       fault_child login PROMPT USER PASSWORD GROUP ROLE "
          "login|cancel\n");
  return 2;
}
