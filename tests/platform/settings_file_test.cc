// The settings store against real files: its text format, edits that keep
// hand-written content, unreadable files, file modes, and two processes
// writing at once.
#include "platform/settings_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_for.h"

namespace lm {
namespace {

using test::ReadFile;
using test::TempDir;

// Permission bits of path together with set-id and sticky bits. A failed stat gives 0, so a
// missing file fails the comparison with 0600 or 0700 instead of passing unnoticed.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// lstat does not follow a symbolic link, so even a dangling link left at path counts as existing.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// ---------------------------------------------------------------------------
// The text format

TEST(SettingsFormat, WritesTextsVerbatimEscapingOnlyWhatALineCannotHold) {
  TempDir dir;
  std::string path = dir.File("Norbeck/App.conf");
  ASSERT_TRUE(WriteSettingsEntry(path, "Login", "Group",
                                 " a=b;c#d[e] \\ two\nlines\r\xC3\xA9 ")
                  .ok());
  ASSERT_TRUE(WriteSettingsEntry(path, "Login", "NameLen", "3").ok());
  EXPECT_EQ(ReadFile(path),
            "[Login]\n"
            "Group= a=b;c#d[e] \\\\ two\\nlines\\r\xC3\xA9 \n"
            "NameLen=3\n");
}

TEST(SettingsFormat, EveryTextRoundTripsThroughTheFile) {
  const std::string kTexts[] = {
      "",
      "plain",
      "  leading and trailing blanks  ",
      "\ttabs\t",
      "= ; # [Login] ] =",
      "line one\nline two\n",
      "\r\ncarriage returns\r",
      "back\\slash\\",
      "\\n is not a newline, \\\\ is two backslashes",
      "trailing backslash \\",
      std::string("a NUL\0inside", 12),
      "\xE9t\xE9 \xC3\xA9t\xC3\xA9 \xFF\x80",
  };
  TempDir dir;
  std::string path = dir.File("App.conf");
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(WriteSettingsEntry(path, "Login", "Value", text).ok());
    EXPECT_EQ(SettingsFile::Read(path).Value("Login", "Value"), text);
  }
}

struct ReadCase {
  const char* name;
  std::string text;
  const char* group;
  const char* key;
  // nullopt means that no entry was found, which differs from "", an entry with an empty value.
  std::optional<std::string> expected;
};

TEST(SettingsFormat, ReadsHandWrittenFilesAsDocumented) {
  // A value begins right after the first "=" and keeps its blanks, while blanks around keys and
  // group names are dropped. Lookup takes the first match in file order across repeated groups. An
  // unclosed "[Login" is no header, so the Key below it still belongs to X. In the last case C3 89
  // and C3 A9 are the two cases of one accented letter, and they do not match.
  const ReadCase kCases[] = {
      {"names match without regard to case", "[login]\nusername=alice\n",
       "Login", "UserName", "alice"},
      {"blanks around the key and the header go",
       "  [ Login ]  \n  UserName = alice \n", "Login", "UserName", " alice "},
      {"the value is everything after the first =", "[Login]\nKey==a=b=\n",
       "Login", "Key", "=a=b="},
      {"a carriage return before the newline ends the line",
       "[Login]\r\nKey=v\r\n", "Login", "Key", "v"},
      {"a last line without newline counts", "[Login]\nKey=v", "Login", "Key",
       "v"},
      {"an unknown escape stands for itself", "[Login]\nKey=a\\tb\\\n", "Login",
       "Key", "a\\tb\\"},
      {"the first of two entries wins", "[Login]\nKey=1\n[X]\n[LOGIN]\nKEY=2\n",
       "Login", "Key", "1"},
      {"an entry in a repeated group is found",
       "[Login]\nA=1\n[X]\n[Login]\nKey=2\n", "Login", "Key", "2"},
      {"entries before the first group belong to none", "Key=v\n[Login]\n",
       "Login", "Key", std::nullopt},
      {"an unclosed header starts no group", "[X]\n[Login\nKey=v\n", "Login",
       "Key", std::nullopt},
      {"comments are not entries", "[Login]\n;Key=v\n# Key=v\n", "Login", "Key",
       std::nullopt},
      {"a key of another group is not found", "[Other]\nKey=v\n", "Login",
       "Key", std::nullopt},
      {"names are folded for ASCII only", "[Login]\n\xC3\x89=v\n", "Login",
       "\xC3\xA9", std::nullopt},
  };
  for (const ReadCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SettingsFile::Parse(c.text).Value(c.group, c.key), c.expected);
  }
}

struct EditCase {
  const char* name;
  std::string before;
  std::string after;  // once Login/UserName is set to alice
};

TEST(SettingsFormat, AWriteChangesOneEntryAndKeepsEverythingElse) {
  // The edit touches one line. A replaced entry takes the key as the caller spells it, while the
  // header keeps its own spelling. A new entry goes after the group's last entry and not at the
  // next header, so the blank line and comment before [Other] stay with [Other]. When the text
  // lacks a final newline, one is added before the new group. The added line ends in a bare
  // newline even among lines that end in a carriage return and newline.
  const EditCase kCases[] = {
      {"an empty file gets the group", "", "[Login]\nUserName=alice\n"},
      {"the entry is replaced in place, with the case given",
       "[login]\nusername=old\nGroup=g\n",
       "[login]\nUserName=alice\nGroup=g\n"},
      {"a new entry follows the group's last entry, before its comments",
       "[Login]\nGroup=g\n\n; the next group\n[Other]\nA=1\n",
       "[Login]\nGroup=g\nUserName=alice\n\n; the next group\n[Other]\nA=1\n"},
      {"a new entry follows a bare header", "[Login]\n[Other]\n",
       "[Login]\nUserName=alice\n[Other]\n"},
      {"a missing group goes to the end after a blank line",
       "; mine\n[Other]\nA=1",
       "; mine\n[Other]\nA=1\n\n[Login]\nUserName=alice\n"},
      {"no second blank line before the new group", "[Other]\nA=1\n\n",
       "[Other]\nA=1\n\n[Login]\nUserName=alice\n"},
      {"only the first of repeated entries is replaced",
       "[Login]\nA=1\n[X]\n[LOGIN]\nUSERNAME=old\nUserName=older\n",
       "[Login]\nA=1\n[X]\n[LOGIN]\nUserName=alice\nUserName=older\n"},
      {"an entry before any group is left alone", "UserName=stray\n[Login]\n",
       "UserName=stray\n[Login]\nUserName=alice\n"},
      {"unknown lines and line ends are kept",
       "garbage\n[Login]\r\nnot an entry\r\nGroup=g\r\n",
       "garbage\n[Login]\r\nnot an entry\r\nGroup=g\r\nUserName=alice\n"},
  };
  for (const EditCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SetSettingsEntry(c.before, "Login", "UserName", "alice"),
              c.after);
  }
}

TEST(SettingsFormat, AHandEditedFileKeepsItsCommentsAndForeignGroups) {
  TempDir dir;
  std::string path = dir.Write("App.conf",
                               "; written by hand\n"
                               "# another comment\n"
                               "\n"
                               "[General]\n"
                               "Theme = dark\n"
                               "[Login]\n"
                               "Group=eng\n"
                               "; the role follows\n"
                               "Role=admin\n"
                               "\n"
                               "[Other]\n"
                               "Key=v\n");
  ASSERT_TRUE(WriteSettingsEntry(path, "Login", "Servername", "alpha").ok());
  ASSERT_TRUE(WriteSettingsEntry(path, "login", "GROUP", "ops").ok());
  EXPECT_EQ(ReadFile(path),
            "; written by hand\n"
            "# another comment\n"
            "\n"
            "[General]\n"
            "Theme = dark\n"
            "[Login]\n"
            "GROUP=ops\n"
            "; the role follows\n"
            "Role=admin\n"
            "Servername=alpha\n"
            "\n"
            "[Other]\n"
            "Key=v\n");
}

// ---------------------------------------------------------------------------
// Files and folders

TEST(SettingsFiles, ANewFileIsPrivateAndSoAreTheFoldersMadeForIt) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  std::string path = dir.File("config/Norbeck/App.conf");
  mode_t before = ::umask(0);  // the modes must not depend on the umask
  bool written = WriteSettingsEntry(path, "Login", "Role", "r").ok();
  ::umask(before);
  ASSERT_TRUE(written);
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ModeOf(path + ".lock"), 0600u);
  EXPECT_EQ(ModeOf(dir.File("config")), 0700u);
  EXPECT_EQ(ModeOf(dir.File("config/Norbeck")), 0700u);
  EXPECT_EQ(ModeOf(dir.path()), 0755u) << "an existing folder keeps its mode";
  EXPECT_FALSE(Exists(path + ".tmp"));
}

TEST(SettingsFiles, AnEarlierLooserModeIsMadePrivateByTheNextWrite) {
  TempDir dir;
  std::string path = dir.Write("App.conf", "[Login]\nRole=r\n");
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(WriteSettingsEntry(path, "Login", "Group", "g").ok());
  EXPECT_EQ(ModeOf(path), 0600u);
}

TEST(SettingsFiles, ReadingCreatesNothing) {
  TempDir dir;
  std::string path = dir.File("config/Norbeck/App.conf");
  SettingsFile file = SettingsFile::Read(path);
  EXPECT_EQ(file.state(), SettingsFile::State::kMissing);
  EXPECT_EQ(file.Value("Login", "UserName"), std::nullopt);
  EXPECT_FALSE(Exists(dir.File("config")));

  std::string existing = dir.Write("App.conf", "[Login]\nRole=r\n");
  EXPECT_EQ(SettingsFile::Read(existing).Value("Login", "Missing"),
            std::nullopt);
  EXPECT_EQ(ReadFile(existing), "[Login]\nRole=r\n");
  // Reading must not leave a lock file, even where the settings file exists.
  EXPECT_FALSE(Exists(existing + ".lock"));
}

// ---------------------------------------------------------------------------
// Unreadable files

TEST(SettingsFiles, BinaryTruncatedAndHugeFilesReadAsEmptyWithoutCrashing) {
  TempDir dir;
  std::string binary;
  // 37 is odd, so every 256 steps run through all byte values, starting with NUL at i = 0. In the
  // next loop 13 does the same for the 128 values from 0x80 to 0xFF.
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 37) & 0xFF);
  std::string high_bytes;
  for (int i = 0; i < 4096; ++i) {
    high_bytes += static_cast<char>(0x80 | ((i * 13) & 0x7F));
  }
  struct Case {
    const char* name;
    std::string content;
  };
  // The first and last cases begin with a good entry, so nullopt shows that the whole file is
  // refused and not just its tail. The entry text is 8 + 15 = 23 bytes; with kMaxSettingsFileBytes
  // - 22 more, the file is one byte over the bound.
  const Case kCases[] = {
      {"binary bytes with NULs", "[Login]\nUserName=alice\n" + binary},
      {"bytes above 127 only", high_bytes},
      {"cut inside the header", "[Log"},
      {"cut inside the key", "[Login]\nUserNa"},
      {"one byte over the bound",
       "[Login]\nUserName=alice\n" +
           std::string(kMaxSettingsFileBytes - 22, 'x')},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.Write("App.conf", c.content);
    EXPECT_EQ(SettingsFile::Read(path).Value("Login", "UserName"),
              std::nullopt);
  }

  // Every cut of a good file reads either nothing or a prefix of the value.
  const std::string good = "[Login]\nUserName=alice\\\\x\n";
  // A cut before the "=" leaves no entry, and one just after it leaves an empty value. A cut
  // between the two backslashes leaves "alice\", whose lone backslash stands for itself, so the
  // value is still a prefix of "alice\x".
  for (size_t size = 0; size <= good.size(); ++size) {
    SCOPED_TRACE(size);
    std::string path = dir.Write("App.conf", good.substr(0, size));
    std::optional<std::string> value =
        SettingsFile::Read(path).Value("Login", "UserName");
    if (value) {
      EXPECT_EQ(std::string("alice\\x").rfind(*value, 0), 0u);
    }
  }

  // A sparse file of 64 MiB is refused by its size, not read.
  std::string huge = dir.File("Huge.conf");
  int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 64 << 20), 0);
  ::close(fd);
  // The state is compared because a missing file would also give no value.
  EXPECT_EQ(SettingsFile::Read(huge).state(), SettingsFile::State::kUnreadable);
}

TEST(SettingsFiles, AFileAtTheBoundIsStillRead) {
  TempDir dir;
  // The final ";" turns the filler into a comment. Head, filler and newline add up to exactly
  // kMaxSettingsFileBytes, so the bound itself is allowed.
  std::string head = "[Login]\nUserName=alice\n;";
  std::string path = dir.Write(
      "App.conf",
      head + std::string(kMaxSettingsFileBytes - head.size() - 1, 'x') + "\n");
  EXPECT_EQ(SettingsFile::Read(path).Value("Login", "UserName"), "alice");
}

TEST(SettingsFiles, FoldersAndFifosAreUnreadableAndNeverBlock) {
  TempDir dir;
  std::string folder = dir.File("Folder.conf");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  std::string fifo = dir.File("Fifo.conf");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {folder, fifo}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(SettingsFile::Read(path).state(),
              SettingsFile::State::kUnreadable);
    EXPECT_FALSE(WriteSettingsEntry(path, "Login", "UserName", "alice").ok());
  }
}

TEST(SettingsFiles, AWriteLeavesAnUnreadableFileAsItWas) {
  TempDir dir;
  const std::string binary("[Login]\nUserName=\0\x01\x02\n", 21);
  std::string path = dir.Write("App.conf", binary);
  EXPECT_FALSE(WriteSettingsEntry(path, "Login", "UserName", "alice").ok());
  EXPECT_EQ(ReadFile(path), binary);

  std::string huge =
      dir.Write("Huge.conf", std::string(kMaxSettingsFileBytes + 1, ';'));
  EXPECT_FALSE(WriteSettingsEntry(huge, "Login", "UserName", "alice").ok());
  EXPECT_EQ(std::filesystem::file_size(huge), kMaxSettingsFileBytes + 1);
  EXPECT_FALSE(Exists(huge + ".tmp"));
}

TEST(SettingsFiles, AFailedWriteChangesNothing) {
  TempDir dir;
  std::string path = dir.Write("App.conf", "[Login]\nRole=r\n");
  struct Case {
    const char* name;
    std::string path;
    const char* group;
    const char* key;
  };
  const Case kCases[] = {
      {"empty group name", path, "", "Key"},
      {"group name with a bracket", path, "Lo]gin", "Key"},
      {"key with =", path, "Login", "Ro=le"},
      {"key with a newline", path, "Login", "Role\nX"},
      {"key that would read as a comment", path, "Login", ";Role"},
      {"key with a trailing blank", path, "Login", "Role "},
      {"folder blocked by a file", dir.File("App.conf/Norbeck/App.conf"),
       "Login", "Role"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(WriteSettingsEntry(c.path, c.group, c.key, "x").ok());
    EXPECT_EQ(ReadFile(path), "[Login]\nRole=r\n");
  }
  EXPECT_FALSE(Exists(path + ".tmp"));
}

// ---------------------------------------------------------------------------
// Two processes

// Writes key=<key>-<n> for n from 0 to count-1 and checks the file after
// each write: it parses, holds the value just written, and the other
// writer's value never goes backwards. Returns a nonzero code at the first
// fault.
int WriteManyTimes(const std::string& path, const std::string& key,
                   const std::string& other_key, int count) {
  long other_seen = -1;
  for (int n = 0; n < count; ++n) {
    std::string value = key + "-" + std::to_string(n);
    if (!WriteSettingsEntry(path, "Login", key, value).ok()) return 1;
    SettingsFile file = SettingsFile::Read(path);
    if (file.state() != SettingsFile::State::kRead) return 2;
    if (file.Value("Login", key) != value) return 3;
    if (file.Value("General", "Kept") != "yes") return 4;
    std::optional<std::string> other = file.Value("Login", other_key);
    if (!other) {
      if (other_seen >= 0) return 5;
      continue;
    }
    long number = std::stol(other->substr(other_key.size() + 1));
    if (number < other_seen) return 6;
    other_seen = number;
  }
  return 0;
}

TEST(SettingsConcurrency, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kWrites = 1000;
  TempDir dir;
  std::string path =
      dir.Write("Norbeck/App.conf", "; shared\n[General]\nKept=yes\n");
  pid_t writers[2];
  const char* keys[2] = {"UserName", "Servername"};
  for (int w = 0; w < 2; ++w) {
    writers[w] = ::fork();
    ASSERT_GE(writers[w], 0);
    // The child leaves through _exit, so it neither returns into the test framework nor runs the
    // parent's destructors. Its exit code carries the fault number of WriteManyTimes.
    if (writers[w] == 0) {
      ::_exit(WriteManyTimes(path, keys[w], keys[1 - w], kWrites));
    }
  }
  for (int w = 0; w < 2; ++w) {
    int status = 0;
    ASSERT_EQ(::waitpid(writers[w], &status, 0), writers[w]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << keys[w];
  }
  SettingsFile file = SettingsFile::Read(path);
  EXPECT_EQ(file.Value("Login", "UserName"), "UserName-999");
  EXPECT_EQ(file.Value("Login", "Servername"), "Servername-999");
  std::string text = ReadFile(path);
  // Only the head is compared: the order of the two entries below it depends on which process
  // wrote first.
  EXPECT_EQ(text.rfind("; shared\n[General]\nKept=yes\n\n[Login]\n", 0), 0u)
      << text;
  EXPECT_FALSE(Exists(path + ".tmp"));
}

// ---------------------------------------------------------------------------
// A writer waiting for another process's lock

// A wait shorter than kSettingsLockWait, for holders that keep the lock
// longer than a test should wait.
constexpr std::chrono::seconds kShortWait{3};

enum class HolderDoes {
  kStops,            // stopped by a signal while it holds the lock
  kSleeps,           // asleep, holding the lock, using no processor time
  kWorksSixSeconds,  // busy longer than any fixed wait would allow
};

struct HolderCase {
  const char* name;
  HolderDoes holder;
  std::chrono::seconds lock_wait;
  bool written;
  const char* failure;  // after "<lock> ", "{pid}" the holder's process id
};

const HolderCase kHolders[] = {
    {"a stopped holder", HolderDoes::kStops, kShortWait, false,
     "is locked by process {pid}, which is stopped"},
    {"a holder asleep with the lock", HolderDoes::kSleeps, kShortWait, false,
     "is locked by process {pid}, which has not gone on for 3 seconds"},
    {"a holder at work for six seconds", HolderDoes::kWorksSixSeconds,
     kSettingsLockWait, true, ""},
};

// A child process that takes the settings lock of path, then does what
// holder says. The constructor returns once the lock is taken (and, for a
// stopped holder, once the child has stopped).
class LockHolder {
 public:
  LockHolder(const std::string& path, HolderDoes holder) : holder_(holder) {
    int ready[2];
    // pid_ stays -1 and locked_ false, so the test stops at its check and the destructor does
    // nothing.
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      int fd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
      // A child that fails here ends without sending its byte, and the parent then reads end of
      // file instead of waiting for ever.
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      (void)!::write(ready[1], "L", 1);
      switch (holder) {
        case HolderDoes::kStops:
          ::raise(SIGSTOP);
          break;
        case HolderDoes::kSleeps:
          ::pause();
          break;
        case HolderDoes::kWorksSixSeconds: {
          auto end = std::chrono::steady_clock::now() + std::chrono::seconds(6);
          // volatile keeps the counting in the loop, so the child goes on using processor time
          // while it holds the lock.
          volatile unsigned long spin = 0;
          while (std::chrono::steady_clock::now() < end) ++spin;
          break;
        }
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    char c;
    // One byte means that the lock is held; 0 means that the child ended first. End of file can
    // arrive only because the parent has closed its own write end above.
    locked_ = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    // The byte is sent before the child stops itself, so the parent must still wait for the stop.
    // WUNTRACED makes waitpid report it, and the child stays there to be reaped by the destructor.
    if (locked_ && holder == HolderDoes::kStops) {
      int status = 0;
      locked_ =
          ::waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
    }
  }
  ~LockHolder() {
    // This guard matters: kill with -1 would signal every process the user may signal.
    if (pid_ <= 0) return;
    // A stopped or sleeping child would not end by itself, and the waitpid below would hang.
    // SIGKILL ends a stopped process too. The busy child is left to finish.
    if (holder_ != HolderDoes::kWorksSixSeconds) ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool locked() const { return locked_; }
  pid_t pid() const { return pid_; }

 private:
  HolderDoes holder_;
  pid_t pid_ = -1;
  bool locked_ = false;
};

TEST(SettingsLock, AWriterWaitsWhileTheHolderGoesOnAndSaysWhyWhenItDoesNot) {
  for (const HolderCase& c : kHolders) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.Write("Norbeck/App.conf", "[Login]\nRole=r\n");
    LockHolder holder(path, c.holder);
    ASSERT_TRUE(holder.locked());

    const Status written =
        WriteSettingsEntry(path, "Login", "Group", "g", c.lock_wait);
    EXPECT_EQ(written.ok(), c.written);
    std::string expected;
    if (*c.failure != '\0') {
      expected = path + ".lock " + c.failure;
      expected.replace(expected.find("{pid}"), 5, std::to_string(holder.pid()));
    }
    EXPECT_EQ(written.message(), expected);
    EXPECT_EQ(SettingsFile::Read(path).Value("Login", "Group"),
              c.written ? std::optional<std::string>("g") : std::nullopt);
    EXPECT_EQ(SettingsFile::Read(path).Value("Login", "Role"), "r");
  }
}

// Holders started as shell scripts around flock(1), with the lock file as
// $1. Each prints "locked HOLDER [LOCKER]" once the lock is taken: HOLDER
// is the process the writer should name, LOCKER the one that took the lock
// where that is a zombie by then.
struct ScriptCase {
  const char* name;
  const char* script;
  std::chrono::seconds lock_wait;
  bool zombie_locker;  // LOCKER is printed and must be a zombie
  bool written;
  const char* waiting;  // the line while waiting, after "<lock> "; "": none
  const char* failure;  // after "<lock> "; "{pid}" stands for HOLDER
};

const ScriptCase kScriptHolders[] = {
    {"a holder asleep for six seconds",
     R"(flock "$1" sh -c 'echo locked $PPID; exec sleep 6')", kSettingsLockWait,
     false, true,
     "is locked by process {pid} (flock); waiting for it to finish", ""},
    {"a holder that ends while the write waits",
     R"(flock "$1" sh -c 'echo locked $PPID; exec sleep 1')", kSettingsLockWait,
     false, true, "", ""},
    {"a holder stopped for four seconds",
     R"(flock "$1" sh -c 'echo locked $PPID; kill -STOP $PPID; sleep 4;
                          kill -CONT $PPID')",
     kSettingsLockWait, false, true,
     "is locked by process {pid} (flock), which is stopped; waiting for it to "
     "finish",
     ""},
    {"a locker that ended, its child holding the lock for six seconds",
     R"(exec 9>>"$1"; flock 9
        sleep 6 </dev/null >/dev/null 2>&1 & echo locked $!)",
     kSettingsLockWait, false, true,
     "is locked by process {pid} (sleep); waiting for it to finish", ""},
    {"a zombie locker, its child holding the lock for six seconds",
     R"(flock "$1" sh -c 'sleep 6 </dev/null >/dev/null 2>&1 &
                          echo locked $! $PPID; kill -KILL $PPID' &
        exec sleep 60)",
     kSettingsLockWait, true, true,
     "is locked by process {pid} (sleep); waiting for it to finish", ""},
    {"a holder alive past the wait",
     R"(flock "$1" sh -c 'echo locked $PPID; exec sleep 60')", kShortWait,
     false, false,
     "is locked by process {pid} (flock); waiting for it to finish",
     "is locked by process {pid}, which has not gone on for 3 seconds"},
};

// A holder script running in a session of its own; everything it started
// is killed at the end.
class ScriptHolder {
 public:
  ScriptHolder(const char* script, const std::string& lock)
      : process_({"/bin/sh", "-c", script, "holder", lock}, SessionOptions()) {}
  ~ScriptHolder() { ::kill(-process_.pid(), SIGKILL); }
  // Waits for "locked HOLDER [LOCKER]"; false when it does not come.
  bool Locked(long* holder, long* locker) {
    std::string line;
    if (!process_.ReadLine(&line, 60000)) return false;
    return std::sscanf(line.c_str(), "locked %ld %ld", holder, locker) >= 1;
  }

 private:
  static test::ProcessOptions SessionOptions() {
    test::ProcessOptions options;
    options.new_session = true;
    return options;
  }
  test::ChildProcess process_;
};

// What the writer names "{pid}" replaced by pid, after "<lock> "; "" for "".
std::string LockText(const std::string& lock, const char* text, long pid) {
  if (*text == '\0') return std::string();
  std::string expected = lock + " " + text;
  size_t at = expected.find("{pid}");
  if (at != std::string::npos) expected.replace(at, 5, std::to_string(pid));
  return expected;
}

TEST(SettingsLock, AWriterWaitsForAHolderThatLivesAndTakesTheLockOnceItIsGone) {
  const std::string kOld = "; mine\n[Login]\nRole=r\nLastIOR=old\n";
  for (const ScriptCase& c : kScriptHolders) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.Write("Norbeck/App.conf", kOld);
    std::string lock = path + ".lock";
    ScriptHolder holder(c.script, lock);
    long holder_pid = -1, locker_pid = -1;
    ASSERT_TRUE(holder.Locked(&holder_pid, &locker_pid))
        << "the holder did not take the lock";
    if (c.zombie_locker) {
      std::string stat = "/proc/" + std::to_string(locker_pid) + "/stat";
      ASSERT_TRUE(
          test::WaitFor([&stat] { return test::StateLetterIn(stat) == 'Z'; },
                        std::chrono::seconds(10)))
          << "the process that took the lock did not become a zombie";
    }

    Status written;
    std::string said;
    {
      test::StandardErrorCapture standard_error;
      written = WriteSettingsEntry(path, "Login", "Group", "g", c.lock_wait);
      said = standard_error.text();
    }
    EXPECT_EQ(written.ok(), c.written);
    EXPECT_EQ(written.message(), LockText(lock, c.failure, holder_pid));
    std::string waiting = LockText(lock, c.waiting, holder_pid);
    EXPECT_EQ(said, waiting.empty() ? "" : "LoginDialog: " + waiting + "\n");
    EXPECT_EQ(
        ReadFile(path),
        c.written ? "; mine\n[Login]\nRole=r\nLastIOR=old\nGroup=g\n" : kOld);
  }
}

TEST(SettingsLock,
     AfterAWaitRanOutTheNextWritesBehindTheSameHolderWaitBriefly) {
  TempDir dir;
  std::string path = dir.Write("Norbeck/App.conf", "[Login]\nRole=r\n");
  std::string lock = path + ".lock";
  auto holder = std::make_unique<ScriptHolder>(
      R"(flock "$1" sh -c 'echo locked $PPID; exec sleep 60')", lock);
  long holder_pid = -1, ignored = -1;
  ASSERT_TRUE(holder->Locked(&holder_pid, &ignored));
  ASSERT_FALSE(
      WriteSettingsEntry(path, "Login", "Username", "u", kShortWait).ok());

  // The dialog's next write, with the whole wait of its own.
  auto start = std::chrono::steady_clock::now();
  Status next;
  std::string said;
  {
    test::StandardErrorCapture standard_error;
    next = WriteSettingsEntry(path, "Login", "Group", "g");
    said = standard_error.text();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, kSettingsLockWait / 4);
  EXPECT_FALSE(next.ok());
  EXPECT_EQ(next.message(), lock + " is locked by process " +
                                std::to_string(holder_pid) +
                                ", which has not gone on for 3 seconds");
  EXPECT_EQ(said, "");

  // Once the holder has gone, a write takes the lock again.
  holder.reset();
  const Status again = WriteSettingsEntry(path, "Login", "Role", "s");
  EXPECT_TRUE(again.ok()) << again.message();
  EXPECT_EQ(ReadFile(path), "[Login]\nRole=s\n");
}

}  // namespace
}  // namespace lm
