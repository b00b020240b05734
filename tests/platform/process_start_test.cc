// The gateway server's start file: run by /bin/sh in a session of its own,
// its path never parsed by a shell, not waited for, and no zombie left.
#include "platform/process_start.h"

#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace lm {
namespace {

using namespace std::chrono_literals;

// Waits up to five seconds for path to exist.
bool AppearsWithin(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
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
             "echo \"$0\" > '" + report + ".tmp'\n"
             "readlink /proc/$$/fd/0 >> '" + report + ".tmp'\n"
             "cut -d' ' -f6 /proc/$$/stat >> '" + report + ".tmp'\n"
             "echo $$ >> '" + report + ".tmp'\n"
             "mv '" + report + ".tmp' '" + report + "'\n"
             "while [ ! -e '" + release + "' ]; do sleep 0.05; done\n");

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
  for (int i = 0; i < 500 && kill(std::stoi(pid), 0) == 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(kill(std::stoi(pid), 0), 0) << "the start file did not end";
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(StartDetached, AMissingStartFileIsNoFailureOfTheCaller) {
  test::TempDir temp;
  StartDetached(temp.File("no such folder/runserver.bat"));
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace lm
