// The thread a copy of the module runs on (driver/home_thread.h).
#include "driver/home_thread.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/wait_for.h"

namespace lm::driver {
namespace {

TEST(HomeThread, RunsTheJobsOfEveryCallerOnOneThreadOfItsOwn) {
  HomeThread home;
  const std::thread::id first =
      home.Run([] { return std::this_thread::get_id(); });
  EXPECT_NE(first, std::this_thread::get_id());
  std::vector<std::thread::id> seen(8);
  std::vector<std::thread> callers;
  for (size_t i = 0; i < seen.size(); ++i) {
    callers.emplace_back([&home, &seen, i] {
      for (int round = 0; round < 100; ++round) {
        seen[i] = home.Run([] { return std::this_thread::get_id(); });
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  for (const std::thread::id& id : seen) EXPECT_EQ(id, first);
}

TEST(HomeThread, GivesTheCallerWhatTheJobReturnedOrThrew) {
  HomeThread home;
  EXPECT_EQ(home.Run([] { return std::string("from home"); }), "from home");
  int touched = 0;
  home.Run([&touched] { touched = 7; });
  EXPECT_EQ(touched, 7);
  EXPECT_THROW(home.Run([]() -> int { throw std::runtime_error("no"); }),
               std::runtime_error);
  EXPECT_EQ(home.Run([] { return 5; }), 5);  // and serves the next job
}

TEST(HomeThread, AForkedChildRunsJobsOnAThreadOfItsOwn) {
  HomeThread home;
  const pid_t parent = getpid();
  ASSERT_EQ(home.Run([] { return getpid(); }), parent);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The parent's home thread did not come along: a job that waited for
    // it would never end.
    const bool ran = home.Run([] { return getpid(); }) == getpid() &&
                     home.Run([] { return std::this_thread::get_id(); }) !=
                         std::this_thread::get_id();
    _exit(ran ? 0 : 1);
  }
  int status = 0;
  const bool ended =
      test::WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; },
                    std::chrono::seconds(60));
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended) << "the forked child's jobs never ran: they waited for "
                        "the parent's home thread";
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace lm::driver
