// The gateway server's start file: run by /bin/sh in a session of its own,
// its path never parsed by a shell, not waited for, and no zombie left.
#include "platform/process_start.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/test_env.h"
#include "tests/support/wait_for.h"

namespace lm {
namespace {

using namespace std::chrono_literals;

// Waits up to five seconds for path to exist.
bool AppearsWithin(const std::string& path) {
  return test::WaitFor([&path] { return std::filesystem::exists(path); },
                       5000ms, 10ms);
}

TEST(StartDetached, RunsTheStartFileFromAFolderFullOfShellCharacters) {
  test::TempDir temp;
  const std::string folder =
      temp.File("site dir;$(touch PWNED)`touch PWNED2` 'q\" & | *");
  const std::string report = temp.File("report");
  const std::string release = temp.File("release");
  // The start file reports how it was run, then waits to be released, so the
  // test can see that StartDetached returned while it still runs.
  temp.Write(folder.substr(temp.path().size() + 1) + "/runserver.bat",
             "echo \"$0\" > '" + report +
                 ".tmp'\n"
                 "readlink /proc/$$/fd/0 >> '" +
                 report +
                 ".tmp'\n"
                 "cut -d' ' -f6 /proc/$$/stat >> '" +
                 report +
                 ".tmp'\n"
                 "echo $$ >> '" +
                 report +
                 ".tmp'\n"
                 "mv '" +
                 report + ".tmp' '" + report +
                 "'\n"
                 "while [ ! -e '" +
                 release + "' ]; do sleep 0.05; done\n");

  StartDetached(folder + "/runserver.bat");

  ASSERT_TRUE(AppearsWithin(report)) << "the start file did not run";
  std::string lines = test::ReadFile(report);
  std::string expected_prefix = folder + "/runserver.bat\n/dev/null\n";
  EXPECT_EQ(lines.substr(0, expected_prefix.size()), expected_prefix);
  // Its own session: the session id is its own process id.
  std::string rest = lines.substr(expected_prefix.size());
  std::string sid = rest.substr(0, rest.find('\n'));
  std::string pid = rest.substr(rest.find('\n') + 1);
  pid.erase(pid.find('\n'));
  EXPECT_NE(sid, std::to_string(getsid(0)));

  // Nothing in the path ran as a command.
  EXPECT_FALSE(std::filesystem::exists(temp.File("PWNED")));
  EXPECT_FALSE(std::filesystem::exists(folder + "/PWNED"));
  EXPECT_FALSE(std::filesystem::exists("PWNED2"));

  // The server is still running, and it is not our child: nothing to reap,
  // neither now nor after it ends.
  EXPECT_EQ(kill(std::stoi(pid), 0), 0);
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  temp.Write("release", "");
  test::WaitFor([&pid] { return kill(std::stoi(pid), 0) != 0; }, 5000ms, 10ms);
  EXPECT_NE(kill(std::stoi(pid), 0), 0) << "the start file did not end";
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// Changes the working folder for its lifetime.
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const std::string& folder)
      : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedWorkingFolder() { std::filesystem::current_path(before_); }

 private:
  std::filesystem::path before_;
};

TEST(StartDetached, AFolderNamedLikeAnOptionOfTheShellIsStillTheFolder) {
  test::TempDir temp;
  ScopedWorkingFolder here(temp.path());
  // A DestinationPath relative to the host's working folder.
  for (const char* folder : {"-site", "+x", "-c", "--", "-"}) {
    SCOPED_TRACE(folder);
    const std::string ran = temp.File(std::string(folder) + "/ran");
    temp.Write(std::string(folder) + "/runserver.bat",
               "echo \"$0\" > '" + ran + ".tmp' && mv '" + ran + ".tmp' '" +
                   ran + "'\n");
    StartDetached(std::string(folder) + "/runserver.bat");
    ASSERT_TRUE(AppearsWithin(ran)) << "the start file did not run";
    EXPECT_EQ(test::ReadFile(ran), std::string(folder) + "/runserver.bat\n");
  }
}

// ---------------------------------------------------------------------------
// Start files that others could have changed

struct RefusedCase {
  const char* name;
  mode_t file_mode;
  mode_t folder_mode;
  const char* why;  // the line on standard error after the path
};

const RefusedCase kRefusedStartFiles[] = {
    {"file writable by its group", 0775, 0755,
     " is not run: it is writable by others than its owner and root"},
    {"file writable by everybody", 0757, 0755,
     " is not run: it is writable by others than its owner and root"},
    {"folder writable by its group", 0755, 0775,
     " is not run: its folder {folder} is writable by others than its owner "
     "and root"},
    {"folder writable by everybody, sticky as /tmp", 0755, 01777,
     " is not run: its folder {folder} is writable by others than its owner "
     "and root"},
};

TEST(StartDetached, AStartFileOthersCouldHaveChangedIsNotRun) {
  // What StartDetached starts outlives the shell it waits for and would
  // become this process's child: so no child at all, right after the call,
  // shows that nothing was started, now or later.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const RefusedCase& c : kRefusedStartFiles) {
    SCOPED_TRACE(c.name);
    test::TempDir temp;
    const std::string folder = temp.File("site");
    const std::string script = folder + "/runserver.bat";
    const std::string ran = temp.File("ran");
    temp.Write("site/runserver.bat", "touch '" + ran + "'\n");
    ASSERT_EQ(::chmod(script.c_str(), c.file_mode), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);

    std::string standard_error;
    {
      test::StandardErrorCapture capture;
      StartDetached(script);
      standard_error = capture.text();
    }
    std::string why = c.why;
    size_t at = why.find("{folder}");
    if (at != std::string::npos) why.replace(at, 8, folder);
    EXPECT_EQ(standard_error, "LoginDialog: " + script + why + "\n");
    // Nothing started: no child, and the file never ran.
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_FALSE(std::filesystem::exists(ran));
  }
}

TEST(StartDetached, AStartFileOnlyItsOwnerCanChangeRunsWithoutAWord) {
  for (mode_t file_mode : {0755, 0700, 0644, 0444}) {
    SCOPED_TRACE(file_mode);
    test::TempDir temp;
    const std::string script = temp.File("site/runserver.bat");
    const std::string ran = temp.File("ran");
    temp.Write("site/runserver.bat", "touch '" + ran + "'\n");
    ASSERT_EQ(::chmod(script.c_str(), file_mode), 0);
    ASSERT_EQ(::chmod(temp.File("site").c_str(), 0755), 0);
    std::string standard_error;
    {
      test::StandardErrorCapture capture;
      StartDetached(script);
      ASSERT_TRUE(AppearsWithin(ran)) << "the start file did not run";
      standard_error = capture.text();
    }
    EXPECT_EQ(standard_error, "");
  }
}

// ---------------------------------------------------------------------------
// Errors

TEST(StartDetached, AMissingStartFileIsNoFailureOfTheCaller) {
  test::TempDir temp;
  StartDetached(temp.File("no such folder/runserver.bat"));
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace lm
