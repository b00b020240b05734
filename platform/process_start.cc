// The start file runs as a grandchild: a short-lived /bin/sh puts it in the
// background and exits at once, so that the module can reap its own child
// straight away and never has to reap the long-lived server. The path
// travels as a positional parameter of the fixed command text, never as
// shell text.
#include "platform/process_start.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "platform/message_box.h"

extern char** environ;

namespace lm {
namespace {

// "$1" is the start file; sh expands it as one word and parses nothing in it.
// "--" ends the inner shell's options, so that a path beginning with "-" or
// "+" is read as the file to run, never as options.
constexpr char kLaunchScript[] = "/bin/sh -- \"$1\" </dev/null &";

// The folder that holds path: the text before its last "/" ("/" for a file
// in the root, "." for a path without "/").
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Whether users other than the owner and root may write what st describes.
bool WritableByOthers(const struct stat& st) {
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Why script_path may not be run, as the line on standard error gives it;
// the empty text when it may.
std::string StartFileRefusal(const std::string& script_path) {
  struct stat st;
  if (::stat(script_path.c_str(), &st) == 0 && WritableByOthers(st)) {
    return script_path +
           " is not run: it is writable by others than its owner and root";
  }
  const std::string folder = FolderOf(script_path);
  if (::stat(folder.c_str(), &st) == 0 && WritableByOthers(st)) {
    return script_path + " is not run: its folder " + folder +
           " is writable by others than its owner and root";
  }
  return std::string();
}

}  // namespace

void StartDetached(const std::string& script_path) {
  const std::string refusal = StartFileRefusal(script_path);
  if (!refusal.empty()) {
    ShowMessageOnStandardError(refusal);
    return;
  }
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
