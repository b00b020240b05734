// The saved login profile in a temporary $XDG_CONFIG_HOME: where it lives,
// what it stores, and what reading and failing leave behind.
#include "login/profile.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_for.h"

namespace lm {
namespace {

using test::ReadFile;
using test::ScopedEnv;
using test::TempDir;

// Uses lstat, so a symbolic link counts as existing even when its target is missing.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Gives the permission bits with setuid, setgid and sticky, without the file type. A path that
// stat cannot reach gives 0, which fails the comparisons with 0600 and 0700.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// This test program's file name up to its first dot, found without dladdr.
std::string ExecutableName() {
  // readlink writes no terminating zero, so the string is built from the returned size; a failure
  // (-1) gives an empty path.
  char buffer[4096];
  ssize_t size = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string path(buffer, size > 0 ? static_cast<size_t>(size) : 0);
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole text. A path
  // /x/probe.bin.1 ends up as probe.
  std::string name = path.substr(path.rfind('/') + 1);
  return name.substr(0, name.find('.'));
}

class ProfileTest : public ::testing::Test {
 protected:
  ProfileTest()
      : config_home_(temp_.File("config")),
        xdg_("XDG_CONFIG_HOME", config_home_.c_str()) {
    // The company is set outside the fixture and outlasts a test, so it is set anew here for each
    // one.
    SetProfileCompany("Norbeck");
  }
  std::string ExpectedPath() const {
    return config_home_ + "/Norbeck/" + ExecutableName() + ".conf";
  }

  // The order of these members matters: config_home_ is a path inside temp_, and xdg_ takes its
  // value from config_home_. The folder itself is not created, which lets tests see whether the
  // profile code makes it.
  TempDir temp_;
  std::string config_home_;
  ScopedEnv xdg_;
};

TEST_F(ProfileTest, LivesInTheCompanyFolderUnderTheProgramsName) {
  EXPECT_EQ(ProfileApplicationName(), ExecutableName());
  EXPECT_EQ(ProfileFilePath(), ExpectedPath());
  WriteProfileString("Login", "Role", "admin");
  EXPECT_EQ(ReadFile(ExpectedPath()), "[Login]\nRole=admin\n");
}

TEST_F(ProfileTest, InsideAModuleTheApplicationIsTheModulesName) {
  void* probe = ::dlopen(LM_PROFILE_PROBE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(probe, nullptr) << ::dlerror();
  auto file_path = reinterpret_cast<const char* (*)()>(
      ::dlsym(probe, "lm_probe_profile_file_path"));
  ASSERT_NE(file_path, nullptr);
  // The returned pointer leads into a static string of the module, so the text is copied and
  // compared before dlclose may unload it.
  EXPECT_EQ(std::string(file_path()),
            config_home_ + "/Norbeck/ProfileProbe.conf");
  ::dlclose(probe);
}

TEST_F(ProfileTest, WithoutConfigHomeItLivesInTheHomeFoldersConfig) {
  ScopedEnv no_xdg("XDG_CONFIG_HOME", nullptr);
  {
    ScopedEnv home("HOME", temp_.path().c_str());
    EXPECT_EQ(ProfileFilePath(),
              temp_.path() + "/.config/Norbeck/" + ExecutableName() + ".conf");
  }
  {
    // A relative XDG_CONFIG_HOME counts as unset. With HOME gone too, the folder has to come from
    // the user's passwd entry.
    ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
    ScopedEnv no_home("HOME", nullptr);
    struct passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    std::string home = entry->pw_dir;
    // Adds a slash only where one is missing, so a home of / expects /.config and not //.config.
    if (home.back() != '/') home += '/';
    EXPECT_EQ(ProfileFilePath(),
              home + ".config/Norbeck/" + ExecutableName() + ".conf");
  }
}

// Section and entry names match without regard to case. The second write replaces the value in
// place, so the file still holds one Username line.
TEST_F(ProfileTest, UsernameWrittenIsUserNameRead) {
  WriteProfileString("Login", "Username", "alice");
  EXPECT_EQ(GetProfileString("Login", "UserName"), "alice");
  WriteProfileString("Login", "Username", "bob");
  EXPECT_EQ(GetProfileString("login", "USERNAME"), "bob");
  EXPECT_EQ(ReadFile(ExpectedPath()), "[Login]\nUsername=bob\n");
}

TEST_F(ProfileTest, TextsRoundTripWhateverTheyHold) {
  // Holds what a line-based file could lose: blanks at both ends, a newline, a backslash, a valid
  // UTF-8 letter, and the bytes E9 FF, which are not valid UTF-8.
  const std::string text = "  two\nlines, a back\\slash, \xC3\xA9t\xE9\xFF  ";
  WriteProfileString("Login", "Group", text);
  EXPECT_EQ(GetProfileString("Login", "Group"), text);
}

TEST_F(ProfileTest, TheIntegerEntryIsWrittenInDecimal) {
  WriteProfileInt("Login", "NameLen", 3);
  // The smallest int is written as a difference because 2147483648 does not fit in an int before
  // the minus sign is applied.
  WriteProfileInt("Login", "Other", -2147483647 - 1);
  EXPECT_EQ(ReadFile(ExpectedPath()),
            "[Login]\nNameLen=3\nOther=-2147483648\n");
  EXPECT_EQ(GetProfileString("Login", "NameLen"), "3");
}

TEST_F(ProfileTest, AMissingEntryReadsEmptyAndCreatesNothing) {
  EXPECT_EQ(GetProfileString("Login", "LastIOR"), "");
  // Reading must not even make the config folder; only a write does.
  EXPECT_FALSE(Exists(config_home_));

  WriteProfileString("Login", "Role", "admin");
  EXPECT_EQ(GetProfileString("Login", "LastIOR"), "");
  EXPECT_EQ(GetProfileString("Other", "Role"), "");
  EXPECT_EQ(ReadFile(ExpectedPath()), "[Login]\nRole=admin\n");
}

TEST_F(ProfileTest, TheFileAndTheFoldersMadeForItArePrivate) {
  WriteProfileString("Login", "Servername", "Production");
  EXPECT_EQ(ModeOf(ExpectedPath()), 0600u);
  EXPECT_EQ(ModeOf(config_home_), 0700u);
  EXPECT_EQ(ModeOf(config_home_ + "/Norbeck"), 0700u);
}

TEST_F(ProfileTest, TheCompanyNamesOneFolderBelowTheConfigHome) {
  SetProfileCompany("Other");
  EXPECT_EQ(ProfileFilePath(),
            config_home_ + "/Other/" + ExecutableName() + ".conf");
  // None of these names a single folder directly below the config home. A refused name leaves the
  // company set before it, here Other, in force.
  for (const char* refused : {"", ".", "..", "a/b", "/abs"}) {
    SCOPED_TRACE(refused);
    SetProfileCompany(refused);
    EXPECT_EQ(ProfileFilePath(),
              config_home_ + "/Other/" + ExecutableName() + ".conf");
  }
  SetProfileCompany("Norbeck");
  EXPECT_EQ(ProfileFilePath(), ExpectedPath());
}

// ---------------------------------------------------------------------------
// Failures

TEST_F(ProfileTest, AWriteThatCannotBeDoneChangesNothingAndSaysWhyInOneLine) {
  // A plain file takes the place of the config folder, so Norbeck cannot be made below it,
  // whatever rights the test runs with.
  temp_.Write("config", "a file where the folder should be");
  std::string standard_error;
  {
    test::StandardErrorCapture capture;
    WriteProfileString("Login", "Username", "alice");
    WriteProfileInt("Login", "NameLen", 3);
    standard_error = capture.text();
  }
  EXPECT_EQ(GetProfileString("Login", "Username"), "");
  EXPECT_EQ(ReadFile(config_home_), "a file where the folder should be");
  // The text and the integer write each report their own line, in call order, naming the entry
  // that was lost.
  EXPECT_EQ(standard_error,
            "LoginDialog: the profile entry Username was not saved: the "
            "folder " +
                config_home_ +
                "/Norbeck cannot be made\n"
                "LoginDialog: the profile entry NameLen was not saved: the "
                "folder " +
                config_home_ + "/Norbeck cannot be made\n");
}

TEST_F(ProfileTest, AnUnreadableProfileReadsEmptyAndIsKept) {
  // The length is given because the text ends in a zero byte that a plain C string would drop: 8
  // characters for the section line, 14 for the entry and 1 for the zero make 23.
  const std::string binary("[Login]\nUsername=alice\0", 23);
  temp_.Write("config/Norbeck/" + ExecutableName() + ".conf", binary);
  EXPECT_EQ(GetProfileString("Login", "Username"), "");
  std::string standard_error;
  {
    test::StandardErrorCapture capture;
    WriteProfileString("Login", "Username", "bob");
    standard_error = capture.text();
  }
  // The write has to give up rather than replace a file it could not read, since that would
  // destroy the user's other entries.
  EXPECT_EQ(ReadFile(ExpectedPath()), binary);
  EXPECT_EQ(standard_error,
            "LoginDialog: the profile entry Username was not saved: " +
                ExpectedPath() + " cannot be read as a settings file\n");
}

TEST_F(ProfileTest, AWriteBehindAStoppedLockHolderIsNotDroppedWithoutAWord) {
  WriteProfileString("Login", "Servername", "Production");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    int fd = ::open((ExpectedPath() + ".lock").c_str(), O_RDWR);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    (void)!::write(ready[1], "L", 1);
    ::raise(SIGSTOP);  // stopped in the middle of its write
    ::_exit(0);
  }
  ::close(ready[1]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, WUNTRACED), holder);
  ASSERT_TRUE(WIFSTOPPED(status));

  // The write waits for the stopped holder, says so, and goes on once the
  // holder has gone.
  const std::string waiting =
      "LoginDialog: " + ExpectedPath() + ".lock is locked by process " +
      std::to_string(holder) + " (" + ExecutableName().substr(0, 15) +
      "), which is stopped; waiting for it to finish\n";
  std::string standard_error;
  {
    test::StandardErrorCapture capture;
    std::thread writer(
        [] { WriteProfileString("Login", "Servername", "Test"); });
    bool said = test::WaitFor([&] { return capture.text() == waiting; },
                              std::chrono::seconds(30));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    writer.join();
    standard_error = capture.text();
    EXPECT_TRUE(said) << "no line while waiting: " << standard_error;
  }
  EXPECT_EQ(standard_error, waiting);
  EXPECT_EQ(GetProfileString("Login", "Servername"), "Test");
}

// What the dialog's close writes, behind another process whose network
// home keeps it asleep with the lock for six seconds.
TEST_F(ProfileTest, TheClosingWritesBehindASleepingLockHolderKeepEveryEntry) {
  WriteProfileString("Login", "Role", "r");
  test::ProcessOptions options;
  options.new_session = true;
  test::ChildProcess holder(
      {"/bin/sh", "-c", R"(flock "$1" sh -c 'echo locked $PPID; exec sleep 6')",
       "holder", ExpectedPath() + ".lock"},
      options);
  std::string line;
  ASSERT_TRUE(holder.ReadLine(&line, 60000)) << "the holder took no lock";
  std::string standard_error;
  {
    test::StandardErrorCapture capture;
    WriteProfileString("Login", "Username", "alice");
    WriteProfileString("Login", "Group", "ops");
    standard_error = capture.text();
  }
  ::kill(-holder.pid(), SIGKILL);
  EXPECT_EQ(standard_error, "LoginDialog: " + ExpectedPath() +
                                ".lock is locked by process " + line.substr(7) +
                                " (flock); waiting for it to finish\n");
  EXPECT_EQ(ReadFile(ExpectedPath()),
            "[Login]\nRole=r\nUsername=alice\nGroup=ops\n");
}

}  // namespace
}  // namespace lm
