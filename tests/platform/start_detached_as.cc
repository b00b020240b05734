// Runs StartDetached as another user, for the tests of whose start files a
// caller other than root trusts: start_detached_as USER PATH gives up every
// group, takes USER's group and user id, then starts PATH. Exit code 0 when
// StartDetached was called, 2 when USER could not be become.
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <unistd.h>

#include "platform/process_start.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: start_detached_as USER PATH\n");
    return 2;
  }
  const struct passwd* user = getpwnam(argv[1]);
  if (user == nullptr || setgroups(0, nullptr) != 0 ||
      setgid(user->pw_gid) != 0 || setuid(user->pw_uid) != 0 ||
      geteuid() != user->pw_uid) {
    perror("start_detached_as: cannot become the user");
    return 2;
  }
  lm::StartDetached(argv[2]);
  return 0;
}
