// The start file runs as a grandchild: a short-lived /bin/sh puts it in the
// background and exits at once, so that the module can reap its own child
// straight away and never has to reap the long-lived server. The path
// travels as a positional parameter of the fixed command text, never as
// shell text.
#include "platform/process_start.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/message_box.h"

extern char** environ;

namespace lm {
namespace {

// "$1" is the start file; sh expands it as one word and parses nothing in it.
// "--" ends the inner shell's options, so that a path beginning with "-" or
// "+" is read as the file to run, never as options.
constexpr char kLaunchScript[] = "/bin/sh -- \"$1\" </dev/null &";

// The most symbolic links followed on the way to the start file, as the
// kernel's own limit: with more, the shell would not find it either.
constexpr int kMostLinks = 40;

// Whether what owner owns may be trusted: owner is root, or the effective
// user, the one the shell will run the start file as.
bool TrustedOwner(uid_t owner) { return owner == 0 || owner == geteuid(); }

// "user NAME (uid N)", or "uid N" for a number no account has.
std::string UserText(uid_t uid) {
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    return "user " + std::string(found->pw_name) + " (uid " +
           std::to_string(uid) + ")";
  }
  return "uid " + std::to_string(uid);
}

// "mode 0775": the permission bits, sticky bit included, in octal.
std::string ModeText(mode_t mode) {
  char text[16];
  snprintf(text, sizeof text, "mode %04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Whether users other than the owner and root may write what st describes.
bool WritableByOthers(const struct stat& st) {
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Whether subject (at path, a link when link) may be trusted with owner as
// its owner; the failure says why not.
Status CheckOwner(const std::string& subject, const std::string& path,
                  uid_t owner, bool link) {
  if (TrustedOwner(owner)) return Status::Ok();
  const uid_t caller = geteuid();
  return Status::Failure(
      subject + " belongs to " + UserText(owner) + ", " +
      (caller == 0
           ? std::string("not to root, who runs it")
           : "neither to root nor to " + UserText(caller) + ", who runs it") +
      "; chown " + (link ? "-h " : "") + "root " + path);
}

// Whether the folder at path, described by st, may be looked in on the way
// to the start file; the failure says why not. The folder that holds the
// start file must be writable by its owner alone; one on the way may also be
// sticky (as /tmp), so that nobody may rename or remove what others own.
Status CheckFolder(const std::string& path, const struct stat& st,
                   bool holds_start_file) {
  const std::string subject = holds_start_file
                                  ? "its folder " + path
                                  : "the folder " + path + " on its way";
  if (Status owner = CheckOwner(subject, path, st.st_uid, false); !owner.ok()) {
    return owner;
  }
  if (!WritableByOthers(st)) return Status::Ok();
  if (holds_start_file) {
    return Status::Failure(subject +
                           " is writable by others than its owner and root (" +
                           ModeText(st.st_mode) + "); chmod go-w " + path);
  }
  if ((st.st_mode & S_ISVTX) != 0) return Status::Ok();
  return Status::Failure(
      subject + " is writable by others than its owner and root (" +
      ModeText(st.st_mode) + ", not sticky); chmod go-w " + path);
}

// The folder that holds path, a real path (absolute, free of links, "."
// and ".."); "/" for "/" itself.
std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Puts the names of path on the stack of names still to look up, so that
// its first name is looked up next.
void PushNames(const std::string& path, std::vector<std::string>* names) {
  std::vector<std::string> in_order;
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    if (end > begin) in_order.push_back(path.substr(begin, end - begin));
    begin = end + 1;
  }
  names->insert(names->end(), in_order.rbegin(), in_order.rend());
}

// Why script_path may not be run, as the line on standard error gives it;
// the empty text when it may.
//
// The start file is trusted when nobody but root and the user it runs as
// can change which file the shell opens or what that file holds: every
// folder the kernel looks in on the way, every link it follows and the file
// itself belong to one of them, and none of them is writable by its group
// or by others, except a sticky folder on the way (see FolderFault).
//
// The names are looked up one by one with lstat, following symbolic links
// as the kernel does, rather than once through realpath: the real path
// leaves out the links and the folders that hold them, and whoever may
// write those can point a link elsewhere after the check. Walked this way,
// what was checked is what the shell opens, since nobody untrusted can
// change any of it in between. A name that is not there stops the walk
// without a refusal (the shell reports it), unless others may create it.
}  // namespace

Status CheckStartFile(const std::string& script_path) {
  const std::string refused = script_path + " is not run: ";
  const auto refuse = [&](const std::string& why) {
    return Status::Failure(refused + why);
  };
  std::vector<std::string> names;  // still to look up, the next one last
  PushNames(script_path, &names);
  if (script_path.empty() || script_path[0] != '/') {
    char* working = getcwd(nullptr, 0);
    if (working == nullptr) {
      return refuse("the working folder it is named from is not known");
    }
    PushNames(working, &names);
    free(working);
  }
  std::string folder = "/";  // the folder looked in, a real path
  int links = 0;
  while (true) {
    while (!names.empty() && (names.back() == "." || names.back() == "..")) {
      if (names.back() == "..") folder = ParentOf(folder);
      names.pop_back();
    }
    if (names.empty()) return Status::Ok();  // a folder: the shell says so
    const std::string name = names.back();
    names.pop_back();
    const bool last = names.empty();
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0) return Status::Ok();
    if (Status fault = CheckFolder(folder, st, last); !fault.ok()) {
      return fault.Prefixed(refused);
    }
    const bool others_may_add = WritableByOthers(st);

    const std::string path = Join(folder, name);
    if (::lstat(path.c_str(), &st) != 0) {
      // The shell will not find it either, and nobody else can put it there
      // in between, unless the folder is a sticky one that others write.
      if (errno == ENOENT && others_may_add) {
        return refuse(path + " does not exist, and others may create it " +
                      "in the sticky folder " + folder);
      }
      return Status::Ok();
    }
    if (S_ISLNK(st.st_mode)) {
      if (Status fault = CheckOwner("the link " + path, path, st.st_uid, true);
          !fault.ok()) {
        return fault.Prefixed(refused);
      }
      if (++links > kMostLinks) {
        return refuse("it is reached through more than " +
                      std::to_string(kMostLinks) + " symbolic links");
      }
      // One byte more than any link may hold, so that a cut one shows.
      std::vector<char> target(PATH_MAX + 1);
      ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
      if (length < 0) return Status::Ok();
      if (static_cast<size_t>(length) >= target.size()) {
        return refuse("the link " + path + " is too long to follow");
      }
      const std::string text(target.data(), static_cast<size_t>(length));
      PushNames(text, &names);
      if (!text.empty() && text[0] == '/') folder = "/";
      continue;
    }
    if (last) {
      // The start file itself; named "it" when it is the path as given.
      const std::string subject = links == 0 ? "it" : "the file " + path;
      if (Status fault = CheckOwner(subject, path, st.st_uid, false);
          !fault.ok()) {
        return fault.Prefixed(refused);
      }
      if (WritableByOthers(st)) {
        return refuse(subject + " is writable by others than its owner " +
                      "and root (" + ModeText(st.st_mode) + "); chmod go-w " +
                      path);
      }
      return Status::Ok();
    }
    if (!S_ISDIR(st.st_mode)) return Status::Ok();  // the shell says so
    folder = path;
  }
}

void StartDetached(const std::string& script_path) {
  if (Status checked = CheckStartFile(script_path); !checked.ok()) {
    ShowMessageOnStandardError(checked.message());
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
  // Standard output and error stay the host's, where a start file's own
  // complaints belong; a start file that starts a long-lived server sends
  // the server's output elsewhere (the reference one to the site's log), so
  // that no pipe of the host's waits for the server's end. No other
  // descriptor the host left open across exec (a pipe or socket of its own,
  // a log) goes to the start file.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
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
