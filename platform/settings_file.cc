// The settings store: parsing, editing and the atomic, locked write of one
// INI-style file.
#include "platform/settings_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "common/ascii_text.h"
#include "common/ini_file.h"
#include "platform/message_box.h"

namespace lm {
namespace {

// A write that still waits for the lock says so once, after this long: the
// usual wait, for one write of another process, is far shorter, so the line
// appears only when something holds the lock for longer.
constexpr std::chrono::seconds kSayWaitingAfter{2};
// How long a write waits after a wait for the same lock ran out not long
// before (see RunOut): enough for another process's one write to end.
constexpr std::chrono::seconds kBriefWaitAfterRunOut{2};

#ifdef LM_SETTINGS_FAULT_HOOKS
SettingsFaultHook g_before_rename_hook = nullptr;
#endif

// A file descriptor closed at the end of its scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes now; false when close() reports an error.
  bool Close() {
    if (fd_ < 0) return true;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
  }

 private:
  int fd_;
};

enum class ReadResult { kOk, kMissing, kUnreadable };

// Reads a whole regular file of at most kMaxSettingsFileBytes without NUL
// bytes. O_NONBLOCK keeps a FIFO at the path from blocking the open.
ReadResult ReadWholeFile(const std::string& path, std::string* text) {
  text->clear();
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.ok()) {
    return errno == ENOENT || errno == ENOTDIR ? ReadResult::kMissing
                                               : ReadResult::kUnreadable;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > static_cast<off_t>(kMaxSettingsFileBytes)) {
    return ReadResult::kUnreadable;
  }
  // The size may change while reading: never read more than the bound + 1.
  char chunk[16384];
  for (;;) {
    ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return ReadResult::kUnreadable;
    }
    if (got == 0) break;
    text->append(chunk, static_cast<size_t>(got));
    if (text->size() > kMaxSettingsFileBytes) return ReadResult::kUnreadable;
  }
  if (text->find('\0') != std::string::npos) return ReadResult::kUnreadable;
  return ReadResult::kOk;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Creates every missing folder of dir with mode 0700 (exactly, whatever the
// umask). Existing folders are left as they are.
bool MakeFolders(const std::string& dir) {
  for (size_t end = 1; end <= dir.size(); ++end) {
    if (end < dir.size() && dir[end] != '/') continue;
    std::string prefix = dir.substr(0, end);
    struct stat st;
    if (::stat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return false;
      continue;
    }
    if (errno != ENOENT) return false;
    if (::mkdir(prefix.c_str(), 0700) == 0) {
      ::chmod(prefix.c_str(), 0700);
    } else if (errno != EEXIST) {
      return false;
    }
  }
  return true;
}

// A process that holds a lock, as one look at it found it.
struct Holder {
  long pid = -1;         // -1: no process was found that holds it
  std::string name;      // its command name
  bool stopped = false;  // stopped by a signal or a debugger
};

// Whether line, one line of /proc/locks or the text after "lock:" in an
// fdinfo file, is a granted flock() of the file (device, inode); *pid is
// then the process id the line names.
bool IsFlockOf(const std::string& line, dev_t device, ino_t inode, long* pid) {
  // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters show "->".
  std::istringstream fields(line);
  std::string number, type, advisory, mode, file;
  if (!(fields >> number >> type) || type != "FLOCK") return false;
  if (!(fields >> advisory >> mode >> *pid >> file)) return false;
  unsigned major_id = 0, minor_id = 0;
  unsigned long long file_inode = 0;
  if (std::sscanf(file.c_str(), "%x:%x:%llu", &major_id, &minor_id,
                  &file_inode) != 3) {
    return false;
  }
  return major_id == major(device) && minor_id == minor(device) &&
         file_inode == static_cast<unsigned long long>(inode);
}

// The process id /proc/locks gives for the flock() of the file: the process
// that took the lock, which need not hold it any more (the open file it was
// taken on may live on in a child). 0 or -1 for a process outside this pid
// namespace; -1 when no lock is listed.
long FlockLockerPid(dev_t device, ino_t inode) {
  std::ifstream locks("/proc/locks");
  std::string line;
  long pid = -1;
  while (std::getline(locks, line)) {
    if (IsFlockOf(line, device, inode, &pid)) return pid;
  }
  return -1;
}

// Whether process pid holds the flock() of the file now: one of its open
// files has it, as the "lock:" lines of /proc/<pid>/fdinfo show. False for
// an ended or zombie process (it has no open files) and for one this
// process may not look into.
bool HoldsFlock(long pid, dev_t device, ino_t inode) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fdinfo/";
  DIR* fds = ::opendir(folder.c_str());
  if (fds == nullptr) return false;
  bool holds = false;
  while (!holds) {
    struct dirent* fd = ::readdir(fds);
    if (fd == nullptr) break;
    if (fd->d_name[0] == '.') continue;
    std::ifstream info(folder + fd->d_name);
    std::string line;
    long ignored = 0;
    while (!holds && std::getline(info, line)) {
      holds = line.rfind("lock:", 0) == 0 &&
              IsFlockOf(line.substr(5), device, inode, &ignored);
    }
  }
  ::closedir(fds);
  return holds;
}

// The process holding the flock() of the file: the one that took it when it
// still holds it, or else the first process found to hold it.
Holder FindHolder(dev_t device, ino_t inode) {
  Holder holder;
  long locker = FlockLockerPid(device, inode);
  if (locker > 0 && HoldsFlock(locker, device, inode)) {
    holder.pid = locker;
  } else if (DIR* processes = ::opendir("/proc")) {
    while (struct dirent* entry = ::readdir(processes)) {
      char* end = nullptr;
      long pid = std::strtol(entry->d_name, &end, 10);
      if (pid > 0 && *end == '\0' && HoldsFlock(pid, device, inode)) {
        holder.pid = pid;
        break;
      }
    }
    ::closedir(processes);
  }
  if (holder.pid <= 0) return holder;
  const std::string folder = "/proc/" + std::to_string(holder.pid);
  std::ifstream comm(folder + "/comm");
  std::getline(comm, holder.name);
  std::ifstream stat(folder + "/stat");
  std::string text;
  std::getline(stat, text);
  size_t name_end = text.rfind(')');  // the name may hold blanks and ")"
  if (name_end != std::string::npos && name_end + 2 < text.size()) {
    char state = text[name_end + 2];
    holder.stopped = state == 'T' || state == 't';
  }
  return holder;
}

// The line shown once while a write waits.
std::string WaitingText(const std::string& lock_path, const Holder& holder) {
  std::string text = lock_path + " is locked by ";
  if (holder.pid <= 0) {
    text += "a process that cannot be found";
  } else {
    text += "process " + std::to_string(holder.pid) + " (" + holder.name + ")";
    if (holder.stopped) text += ", which is stopped";
  }
  return text + "; waiting for it to finish";
}

// Why a write gave up after waiting waited.
std::string RunOutText(const std::string& lock_path, const Holder& holder,
                       std::chrono::seconds waited) {
  std::string seconds = std::to_string(waited.count());
  if (holder.pid <= 0) {
    return lock_path + " stayed locked for " + seconds +
           " seconds by a process that cannot be found";
  }
  if (holder.stopped) {
    return lock_path + " is locked by process " + std::to_string(holder.pid) +
           ", which is stopped";
  }
  return lock_path + " is locked by process " + std::to_string(holder.pid) +
         ", which has not gone on for " + seconds + " seconds";
}

using Clock = std::chrono::steady_clock;

// The last wait that ran out. A dialog's close writes its entries one after
// another; behind a hung holder each would wait the whole bound again. So
// while that lock stays busy, later writes to it wait only briefly.
struct RunOut {
  bool known = false;
  std::string lock_path;  // a lock file of another path may reuse the inode
  dev_t device = 0;
  ino_t inode = 0;
  Clock::time_point until;        // after this, a write waits its whole bound
  std::chrono::seconds waited{};  // the wait that ran out, for the message
};
std::mutex g_run_out_mutex;
RunOut g_run_out;

// Takes an exclusive flock on fd, the open lock file lock_path. Waits up to
// bound (kBriefWaitAfterRunOut, see RunOut) while the lock is busy, and says
// so once on standard error after kSayWaitingAfter; gives up then, or at
// once when the lock cannot be taken at all, with a failure that says why.
//
// A holder that has gone needs no breaking: the kernel releases a flock
// when the last descriptor of the open file it was taken on closes, which
// every ending process does, zombies included. A busy lock therefore always
// has a living holder, even when /proc/locks names a process that has ended
// (the open file lives on in a child) or none in this pid namespace; its
// holder is only looked up for the messages.
Status LockWithinBound(int fd, const std::string& lock_path,
                       std::chrono::seconds bound) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    return Status::Failure("cannot look at " + lock_path + ": " +
                           std::strerror(errno));
  }
  const Clock::time_point start = Clock::now();
  Clock::duration limit = bound;
  std::chrono::seconds said = bound;  // the wait a failure names
  {
    std::lock_guard<std::mutex> guard(g_run_out_mutex);
    if (g_run_out.known && g_run_out.lock_path == lock_path &&
        g_run_out.device == st.st_dev && g_run_out.inode == st.st_ino &&
        start < g_run_out.until && kBriefWaitAfterRunOut < limit) {
      limit = kBriefWaitAfterRunOut;
      said = g_run_out.waited;
    }
  }
  bool said_waiting = false;
  // Short pauses: the lock is held for one write at a time, and a writer
  // that comes back only now and then would miss every moment it is free.
  long pause_ns = 20 * 1000;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::lock_guard<std::mutex> guard(g_run_out_mutex);
      if (g_run_out.lock_path == lock_path) g_run_out.known = false;
      return Status::Ok();
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return Status::Failure("cannot lock " + lock_path + ": " +
                             std::strerror(errno));
    }
    Clock::duration waited = Clock::now() - start;
    if (waited >= limit) {
      Status run_out = Status::Failure(
          RunOutText(lock_path, FindHolder(st.st_dev, st.st_ino), said));
      std::lock_guard<std::mutex> guard(g_run_out_mutex);
      g_run_out = {true, lock_path, st.st_dev, st.st_ino, Clock::now() + bound,
                   said};
      return run_out;
    }
    if (!said_waiting && waited >= kSayWaitingAfter) {
      said_waiting = true;
      ShowMessageOnStandardError(
          WaitingText(lock_path, FindHolder(st.st_dev, st.st_ino)));
    }
    struct timespec pause = {0, pause_ns};
    ::nanosleep(&pause, nullptr);
    if (pause_ns < 1000 * 1000) pause_ns *= 2;
  }
}

void SyncFolder(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.ok()) ::fsync(fd.get());
}

}  // namespace

bool IsValidSettingsGroup(std::string_view name) {
  if (name.empty() || IsBlank(name.front()) || IsBlank(name.back())) {
    return false;
  }
  return name.find_first_of(std::string_view("[]\n\r\0", 5)) ==
         std::string_view::npos;
}

bool IsValidSettingsKey(std::string_view name) {
  if (name.empty() || IsBlank(name.front()) || IsBlank(name.back())) {
    return false;
  }
  if (name.front() == '[' || name.front() == ';' || name.front() == '#') {
    return false;
  }
  return name.find_first_of(std::string_view("=\n\r\0", 4)) ==
         std::string_view::npos;
}

SettingsFile SettingsFile::Parse(std::string_view text) {
  SettingsFile file;
  file.state_ = State::kRead;
  bool in_group = false;  // entries before the first group belong to none
  std::string group;
  for (std::string_view raw : SplitIniLines(text)) {
    IniLine line = ClassifyIniLine(raw, IniBlanks::kSpacesAndTabs);
    if (line.kind == IniLineKind::kGroup) {
      in_group = true;
      group.assign(line.name);
      file.groups_.push_back(group);
    } else if (line.kind == IniLineKind::kEntry && in_group) {
      file.entries_.push_back(
          {group, std::string(line.name), UnescapeIniValue(line.value)});
    }
  }
  return file;
}

SettingsFile SettingsFile::Read(const std::string& path) {
  std::string text;
  switch (ReadWholeFile(path, &text)) {
    case ReadResult::kOk:
      return Parse(text);
    case ReadResult::kMissing:
      return SettingsFile();
    case ReadResult::kUnreadable:
      break;
  }
  SettingsFile unreadable;
  unreadable.state_ = State::kUnreadable;
  return unreadable;
}

bool SettingsFile::HasGroup(std::string_view group) const {
  if (!IsValidSettingsGroup(group)) return false;
  for (const std::string& name : groups_) {
    if (EqualsIgnoringAsciiCase(name, group)) return true;
  }
  return false;
}

std::optional<std::string> SettingsFile::Value(std::string_view group,
                                               std::string_view key) const {
  if (!IsValidSettingsGroup(group) || !IsValidSettingsKey(key)) {
    return std::nullopt;
  }
  for (const Entry& entry : entries_) {
    if (EqualsIgnoringAsciiCase(entry.group, group) &&
        EqualsIgnoringAsciiCase(entry.key, key)) {
      return entry.value;
    }
  }
  return std::nullopt;
}

std::string SetSettingsEntry(std::string_view text, std::string_view group,
                             std::string_view key, std::string_view value) {
  std::vector<std::string_view> lines = SplitIniLines(text);
  std::string new_line = std::string(key) + "=" + EscapeIniValue(value);

  // The first entry of that name in a group of that name, and where a new
  // entry would go: after the last entry (or unknown line) of the first such
  // group, or right after its header. Comments and blank lines that end a
  // group usually introduce the next one, so the entry goes before them.
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t replace_at = kNone;
  size_t insert_after = kNone;
  bool in_target = false;
  bool in_first_target = false;
  for (size_t i = 0; i < lines.size() && replace_at == kNone; ++i) {
    IniLine line = ClassifyIniLine(lines[i], IniBlanks::kSpacesAndTabs);
    if (line.kind == IniLineKind::kGroup) {
      in_target = EqualsIgnoringAsciiCase(line.name, group);
      in_first_target = in_target && insert_after == kNone;
      if (in_first_target) insert_after = i;
    } else if (in_target && line.kind == IniLineKind::kEntry &&
               EqualsIgnoringAsciiCase(line.name, key)) {
      replace_at = i;
    } else if (in_first_target && (line.kind == IniLineKind::kEntry ||
                                   line.kind == IniLineKind::kOther)) {
      insert_after = i;
    }
  }

  std::string out;
  out.reserve(text.size() + new_line.size() + group.size() + 8);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == replace_at) {
      out += new_line;
    } else {
      out += lines[i];
    }
    out += '\n';
    if (replace_at == kNone && i == insert_after) {
      out += new_line;
      out += '\n';
    }
  }
  if (replace_at == kNone && insert_after == kNone) {
    if (!lines.empty() &&
        ClassifyIniLine(lines.back(), IniBlanks::kSpacesAndTabs).kind !=
            IniLineKind::kBlank) {
      out += '\n';
    }
    out += '[';
    out += group;
    out += "]\n";
    out += new_line;
    out += '\n';
  }
  return out;
}

Status WriteSettingsEntry(const std::string& path, std::string_view group,
                          std::string_view key, std::string_view value,
                          std::chrono::seconds lock_wait) {
  try {
    if (!IsValidSettingsGroup(group) || !IsValidSettingsKey(key)) {
      return Status::Failure("[" + std::string(group) + "] " +
                             std::string(key) +
                             " is no name a settings file can hold");
    }
    size_t slash = path.rfind('/');
    if (path.empty() || slash == path.size() - 1) {
      return Status::Failure("\"" + path + "\" names no file");
    }
    std::string dir = slash == std::string::npos ? "."
                      : slash == 0               ? "/"
                                                 : path.substr(0, slash);
    if (!MakeFolders(dir)) {
      return Status::Failure("the folder " + dir + " cannot be made");
    }

    const std::string lock_path = path + ".lock";
    Fd lock(::open(lock_path.c_str(),
                   O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    if (!lock.ok()) {
      return Status::Failure("cannot open " + lock_path + ": " +
                             std::strerror(errno));
    }
    if (Status locked = LockWithinBound(lock.get(), lock_path, lock_wait);
        !locked.ok()) {
      return locked;
    }

    // Read afresh under the lock: another process may have written since.
    std::string text;
    if (ReadWholeFile(path, &text) == ReadResult::kUnreadable) {
      return Status::Failure(path + " cannot be read as a settings file");
    }
    std::string updated = SetSettingsEntry(text, group, key, value);
    if (updated.size() > kMaxSettingsFileBytes) {
      return Status::Failure(path + " would grow beyond " +
                             std::to_string(kMaxSettingsFileBytes) + " bytes");
    }

    // Only the lock holder uses the temporary name, so a fixed one is safe,
    // and a write cut short by a crash leaves one stale file, not many.
    std::string temp = path + ".tmp";
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
      return Status::Failure("cannot remove " + temp + ": " +
                             std::strerror(errno));
    }
    Fd out(::open(
        temp.c_str(),
        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    if (!out.ok()) {
      return Status::Failure("cannot make " + temp + ": " +
                             std::strerror(errno));
    }
    bool written = ::fchmod(out.get(), 0600) == 0 &&
                   WriteAll(out.get(), updated) && ::fsync(out.get()) == 0;
    int write_error = errno;
    written = out.Close() && written;
#ifdef LM_SETTINGS_FAULT_HOOKS
    if (written && g_before_rename_hook != nullptr) {
      written = g_before_rename_hook();
    }
#endif
    if (!written) {
      Status failed = Status::Failure("cannot write " + temp + ": " +
                                      std::strerror(write_error));
      ::unlink(temp.c_str());
      return failed;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
      Status failed = Status::Failure("cannot rename " + temp + ": " +
                                      std::strerror(errno));
      ::unlink(temp.c_str());
      return failed;
    }
    SyncFolder(dir);
    return Status::Ok();
  } catch (...) {  // exhausted memory: the file stays as it was
    return Status::Failure("out of memory");
  }
}

#ifdef LM_SETTINGS_FAULT_HOOKS
void SetSettingsBeforeRenameHook(SettingsFaultHook hook) {
  g_before_rename_hook = hook;
}
#endif

}  // namespace lm
