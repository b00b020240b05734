// A file replaced whole through a temporary file and a rename.
#include "common/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace lm {

Status ReplaceFileAtomically(const std::string& path, std::string_view content,
                             mode_t mode, const struct stat* owner) {
  std::string temp = path + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    return Status::Failure("cannot create a temporary file beside " + path +
                           ": " + strerror(errno));
  }
  std::string failed;  // what went wrong, empty while all is well
  struct stat made;
  if (fstat(fd, &made) != 0) failed = "cannot read back the temporary file";
  // Owner and group first: chown clears set-id bits, which the mode then
  // gives back.
  if (failed.empty() && owner &&
      (made.st_uid != owner->st_uid || made.st_gid != owner->st_gid) &&
      fchown(fd, owner->st_uid, owner->st_gid) != 0) {
    failed = "cannot give the new file the owner and group of " + path;
  }
  if (failed.empty() && fchmod(fd, mode & 07777) != 0) {
    failed = "cannot give the new file the mode of " + path;
  }
  size_t written = 0;
  while (failed.empty() && written < content.size()) {
    const ssize_t n =
        write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = "cannot write " + temp;
      break;
    }
    written += static_cast<size_t>(n);
  }
  if (failed.empty() && fsync(fd) != 0) failed = "cannot write " + temp;
  if (close(fd) != 0 && failed.empty()) failed = "cannot write " + temp;
  if (failed.empty() && rename(temp.c_str(), path.c_str()) != 0)
    failed = "cannot replace " + path;
  if (!failed.empty()) {
    const Status status = Status::Failure(failed + ": " + strerror(errno));
    unlink(temp.c_str());
    return status;
  }
  // The rename itself reaches the disk with the folder (best effort: the
  // change is made either way).
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".")
                             : slash == 0               ? std::string("/")
                                                        : path.substr(0, slash);
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)fsync(dir);
    close(dir);
  }
  return Status();
}

}  // namespace lm
