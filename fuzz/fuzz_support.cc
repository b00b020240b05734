// Temporary folder, files and the silent message box of the fuzz targets.
#include "fuzz/fuzz_support.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/message_box.h"

namespace lm::fuzz {
namespace {

// Callers pass a failed call's name straight after that call, since the text printed for the
// reason comes from errno, which a call in between could change.
[[noreturn]] void Fail(const char* what, const std::string& path) {
  ::fprintf(stderr, "fuzz set-up: %s %s: %s\n", what, path.c_str(),
            ::strerror(errno));
  ::abort();
}

// Returning 0 keeps nftw walking, so one entry that cannot be removed does not stop the removal of
// the rest.
int RemoveOne(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

// FTW_DEPTH visits a folder's content before the folder itself, which remove needs because it only
// takes empty folders. FTW_PHYS keeps the walk from following symbolic links, so a link is removed
// and its target stays.
void RemoveProcessTempDir() {
  ::nftw(ProcessTempDir().c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

class DiscardingPresenter : public MessagePresenter {
 public:
  void Show(std::string_view) override {}
};

}  // namespace

const std::string& ProcessTempDir() {
  static const std::string dir = [] {
    const char* base = ::getenv("TMPDIR");
    // A relative TMPDIR is passed over for /tmp, so the path stays valid if the process changes
    // its working folder.
    std::string pattern = base != nullptr && base[0] == '/' ? base : "/tmp";
    pattern += "/lm-fuzz-XXXXXX";
    // mkdtemp replaces the six X in place, so pattern holds the real folder name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp", pattern);
    return pattern;
  }();
  // Registered after dir is built: exit work runs in reverse order, so the folder is removed while
  // the string that names it still exists.
  static const bool cleanup_registered = ::atexit(RemoveProcessTempDir) == 0;
  (void)cleanup_registered;
  return dir;
}

void MakeFolders(const std::string& dir) {
  // Starts at 1 so that a leading slash gives no empty prefix: "/a/b" makes "/a" at end 2 and
  // "/a/b" at end 4. EEXIST is accepted, so repeated calls do no harm.
  for (size_t end = 1; end <= dir.size(); ++end) {
    if (end < dir.size() && dir[end] != '/') continue;
    std::string prefix = dir.substr(0, end);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      Fail("mkdir", prefix);
    }
  }
}

void WriteWholeFile(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Fail("open", path);
  // write may take fewer bytes than asked or be interrupted by a signal; the loop drops what was
  // taken and goes on with the remainder.
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      Fail("write", path);
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  if (::close(fd) != 0) Fail("close", path);
}

void SetEnv(const char* name, const std::string& value) {
  if (::setenv(name, value.c_str(), 1) != 0) Fail("setenv", name);
}

void SilenceMessages() {
  // Static because only its address is handed over, and the presenter has to outlive this call.
  static DiscardingPresenter presenter;
  SetMessagePresenter(&presenter);
}

}  // namespace lm::fuzz
