// The start file runs as a grandchild: a short-lived /bin/sh puts it in the
// background and exits at once, so that the module can reap its own child
// straight away and never has to reap the long-lived server. The path
// travels as a positional parameter of the fixed command text, never as
// shell text.
#include "platform/process_start.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

extern char** environ;

namespace lm {
namespace {

// "$1" is the start file; sh expands it as one word and parses nothing in it.
constexpr char kLaunchScript[] = "/bin/sh \"$1\" </dev/null &";

}  // namespace

void StartDetached(const std::string& script_path) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return;
  }
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  // A session of its own: the server outlives the host's terminal and is not
  // hit by signals meant for the host's process group.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

  char sh[] = "/bin/sh";
  char dash_c[] = "-c";
  char script[sizeof kLaunchScript];
  std::copy(kLaunchScript, kLaunchScript + sizeof kLaunchScript, script);
  char name[] = "runserver";
  std::string path = script_path;
  char* argv[] = {sh, dash_c, script, name, path.data(), nullptr};

  pid_t child = -1;
  int started =
      posix_spawn(&child, "/bin/sh", &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (started != 0) return;
  // The intermediate shell exits as soon as it has put the start file in the
  // background. A host that ignores SIGCHLD gives ECHILD here: nothing to do.
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace lm
