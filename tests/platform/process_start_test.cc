// The gateway server's start file: run by /bin/sh in a session of its own,
// its path never parsed by a shell, not waited for, and no zombie left.
#include "platform/process_start.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_account.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_for.h"

namespace lm {
namespace {

// What descriptor fd of this process names ("/dev/pts/3", "pipe:[123]").
std::string FdTarget(int fd) {
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd))
      .string();
}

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
                 // (Read apart from the redirection to the report, which
                 // the shell may make in its own descriptors.)
                 "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                 "echo \"$fds\" >> '" +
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

  // A pipe of the caller's that is left open across exec, as a host may
  // leave one: the start file must not hold its writing end either.
  int caller_pipe[2];
  ASSERT_EQ(pipe(caller_pipe), 0);
  StartDetached(folder + "/runserver.bat");
  close(caller_pipe[1]);

  ASSERT_TRUE(AppearsWithin(report)) << "the start file did not run";
  // The start file runs, and the pipe's reader sees its end of file.
  ASSERT_EQ(fcntl(caller_pipe[0], F_SETFL, O_NONBLOCK), 0);
  char byte;
  EXPECT_EQ(read(caller_pipe[0], &byte, 1), 0)
      << "the start file holds a pipe the caller left open";
  close(caller_pipe[0]);
  std::string lines = test::ReadFile(report);
  // Standard input from /dev/null; standard output and error the caller's.
  std::string expected_prefix = folder + "/runserver.bat\n/dev/null\n" +
                                FdTarget(STDOUT_FILENO) + "\n" +
                                FdTarget(STDERR_FILENO) + "\n";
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
     " is not run: it is writable by others than its owner and root (mode "
     "0775); chmod go-w {file}"},
    {"file writable by everybody", 0757, 0755,
     " is not run: it is writable by others than its owner and root (mode "
     "0757); chmod go-w {file}"},
    {"folder writable by its group", 0755, 0775,
     " is not run: its folder {folder} is writable by others than its owner "
     "and root (mode 0775); chmod go-w {folder}"},
    {"folder writable by everybody, sticky as /tmp", 0755, 01777,
     " is not run: its folder {folder} is writable by others than its owner "
     "and root (mode 1777); chmod go-w {folder}"},
};

// text with every {name} of the pairs replaced by its value.
std::string Expand(
    std::string text,
    const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values) {
    const std::string mark = "{" + name + "}";
    for (size_t at; (at = text.find(mark)) != std::string::npos;) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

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
    const std::string why =
        Expand(c.why, {{"folder", folder}, {"file", script}});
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
// Start files that others could have put in the place of the one named

// "user NAME (uid N)", as the refusals name an account.
std::string UserText(const test::ScopedAccount& account) {
  return "user " + account.name() + " (uid " + std::to_string(account.uid()) +
         ")";
}

// Throws with the system's reason when a step of a case's set-up fails.
void Check(int result, const std::string& step) {
  if (result != 0) {
    throw std::runtime_error(step + ": " + std::string(strerror(errno)));
  }
}

// The folders of one case: temp/parent/site/runserver.bat, all root's and
// mode 0755, the start file touching ran, which the caller may write. A case
// changes what it is about; another is an account that is neither root nor
// the caller.
struct Place {
  Place(uid_t caller_uid, const test::ScopedAccount& another_account)
      : caller(caller_uid), other(another_account) {
    temp.Write("parent/site/runserver.bat", "touch '" + ran + "'\n");
    Check(::mkdir(temp.File("out").c_str(), 0755), "mkdir out");
    Own(temp.File("out"), caller);
    for (const std::string& path : {temp.path(), parent, site, file}) {
      Mode(path, 0755);
    }
  }
  void Own(const std::string& path, uid_t uid) const {
    Check(::lchown(path.c_str(), uid, static_cast<gid_t>(-1)), "chown " + path);
  }
  void Mode(const std::string& path, mode_t mode) const {
    Check(::chmod(path.c_str(), mode), "chmod " + path);
  }
  // A folder of temp's, root's.
  std::string Folder(const std::string& name, mode_t mode) const {
    Check(::mkdir(temp.File(name).c_str(), 0700), "mkdir " + name);
    Mode(temp.File(name), mode);
    return temp.File(name);
  }
  // A symbolic link at path to target, uid's.
  void Link(const std::string& path, const std::string& target,
            uid_t uid) const {
    Check(::symlink(target.c_str(), path.c_str()), "symlink " + path);
    Own(path, uid);
  }
  std::string Expanded(const char* text) const {
    return Expand(text, {{"temp", temp.path()},
                         {"parent", parent},
                         {"site", site},
                         {"file", file},
                         {"other", UserText(other)}});
  }

  test::TempDir temp;
  uid_t caller;
  const test::ScopedAccount& other;
  const std::string parent = temp.File("parent");
  const std::string site = parent + "/site";
  const std::string file = site + "/runserver.bat";
  const std::string ran = temp.File("out/ran");
};

struct TrustCase {
  const char* name;
  void (*arrange)(const Place& place);
  const char* named;    // the path StartDetached is given
  const char* refusal;  // after "PATH is not run: "; nullptr: the file runs
};

// The start file runs when it and everything the kernel looks up on the way
// to it is root's or the caller's and not writable by others, a sticky
// folder on the way excepted.
const TrustCase kStartFilesOfRootsCaller[] = {
    {"everything root's, in a sticky folder everybody may write, as /tmp",
     [](const Place& p) { p.Mode(p.parent, 01777); }, "{file}", nullptr},
    {"root's links, one relative and one absolute, to root's start file",
     [](const Place& p) {
       p.Link(p.Folder("a", 0755) + "/runserver.bat", "../b/runserver.bat", 0);
       p.Link(p.Folder("b", 0755) + "/runserver.bat", p.file, 0);
     },
     "{temp}/a/runserver.bat", nullptr},
    {"the start file another user's",
     [](const Place& p) { p.Own(p.file, p.other.uid()); }, "{file}",
     "it belongs to {other}, not to root, who runs it; chown root {file}"},
    {"the site folder another user's, mode 0755",
     [](const Place& p) { p.Own(p.site, p.other.uid()); }, "{file}",
     "its folder {site} belongs to {other}, not to root, who runs it; "
     "chown root {site}"},
    {"a folder on the way another user's",
     [](const Place& p) { p.Own(p.parent, p.other.uid()); }, "{file}",
     "the folder {parent} on its way belongs to {other}, not to root, who "
     "runs it; chown root {parent}"},
    {"a sticky folder on the way another user's",
     [](const Place& p) {
       p.Mode(p.parent, 01777);
       p.Own(p.parent, p.other.uid());
     },
     "{file}",
     "the folder {parent} on its way belongs to {other}, not to root, who "
     "runs it; chown root {parent}"},
    {"a folder on the way everybody may write, not sticky",
     [](const Place& p) { p.Mode(p.parent, 0777); }, "{file}",
     "the folder {parent} on its way is writable by others than its owner "
     "and root (mode 0777, not sticky); chmod go-w {parent}"},
    {"a folder on the way its group may write",
     [](const Place& p) { p.Mode(p.parent, 0775); }, "{file}",
     "the folder {parent} on its way is writable by others than its owner "
     "and root (mode 0775, not sticky); chmod go-w {parent}"},
    {"root's link to a start file in another user's folder",
     [](const Place& p) {
       p.Own(p.site, p.other.uid());
       p.Link(p.Folder("named", 0755) + "/runserver.bat", p.file, 0);
     },
     "{temp}/named/runserver.bat",
     "its folder {site} belongs to {other}, not to root, who runs it; "
     "chown root {site}"},
    {"another user's link on the way, in a sticky folder",
     [](const Place& p) {
       p.Mode(p.parent, 01777);
       p.Link(p.parent + "/linked", p.site, p.other.uid());
     },
     "{parent}/linked/runserver.bat",
     "the link {parent}/linked belongs to {other}, not to root, who runs it; "
     "chown -h root {parent}/linked"},
    // The real path is root's all the way; the link can be pointed
    // elsewhere by anybody.
    {"root's link on the way, in a folder everybody may write, not sticky",
     [](const Place& p) {
       p.Link(p.Folder("open", 0777) + "/site", p.site, 0);
     },
     "{temp}/open/site/runserver.bat",
     "the folder {temp}/open on its way is writable by others than its owner "
     "and root (mode 0777, not sticky); chmod go-w {temp}/open"},
    {"a start file whose folder is missing from a sticky folder",
     [](const Place& p) { p.Mode(p.parent, 01777); },
     "{parent}/absent/runserver.bat",
     "{parent}/absent does not exist, and others may create it in the "
     "sticky folder {parent}"},
};

TEST(StartDetached, RootRunsOnlyAStartFileNobodyElseCouldHavePutThere) {
  const test::ScopedAccount other("sto");
  for (const TrustCase& c : kStartFilesOfRootsCaller) {
    SCOPED_TRACE(c.name);
    const Place place(0, other);
    c.arrange(place);
    const std::string named = place.Expanded(c.named);
    std::string standard_error;
    {
      test::StandardErrorCapture capture;
      StartDetached(named);
      // A refusal is written before StartDetached returns.
      if (c.refusal == nullptr) {
        EXPECT_TRUE(AppearsWithin(place.ran)) << "the start file did not run";
      }
      standard_error = capture.text();
    }
    if (c.refusal == nullptr) {
      EXPECT_EQ(standard_error, "");
    } else {
      EXPECT_EQ(standard_error, "LoginDialog: " + named + " is not run: " +
                                    place.Expanded(c.refusal) + "\n");
      EXPECT_FALSE(std::filesystem::exists(place.ran));
    }
  }
}

// A caller other than root trusts root and itself, and nobody else.
const TrustCase kStartFilesOfAUsersCaller[] = {
    {"everything root's", [](const Place&) {}, "{file}", nullptr},
    {"the start file and its folder the caller's",
     [](const Place& p) {
       p.Own(p.site, p.caller);
       p.Own(p.file, p.caller);
     },
     "{file}", nullptr},
    {"the start file a third user's",
     [](const Place& p) { p.Own(p.file, p.other.uid()); }, "{file}",
     "it belongs to {other}, neither to root nor to {caller}, who runs it; "
     "chown root {file}"},
    {"the site folder a third user's",
     [](const Place& p) { p.Own(p.site, p.other.uid()); }, "{file}",
     "its folder {site} belongs to {other}, neither to root nor to {caller}, "
     "who runs it; chown root {site}"},
};

TEST(StartDetached, AUserRunsOnlyAStartFileOfRootsOrItsOwn) {
  const test::ScopedAccount caller("stc");
  const test::ScopedAccount other("sto");
  for (const TrustCase& c : kStartFilesOfAUsersCaller) {
    SCOPED_TRACE(c.name);
    const Place place(caller.uid(), other);
    c.arrange(place);
    const std::string named = place.Expanded(c.named);
    // The caller's start runs in a process of its own, as that user.
    const test::ProgramEnd end =
        test::RunProgram({LM_START_DETACHED_AS, caller.name(), named});
    ASSERT_TRUE(end.exited && end.exit_code == 0) << end.err;
    if (c.refusal == nullptr) {
      EXPECT_TRUE(AppearsWithin(place.ran)) << "the start file did not run";
      EXPECT_EQ(end.err, "");
    } else {
      EXPECT_EQ(end.err, "LoginDialog: " + named + " is not run: " +
                             Expand(place.Expanded(c.refusal),
                                    {{"caller", UserText(caller)}}) +
                             "\n");
      EXPECT_FALSE(std::filesystem::exists(place.ran));
    }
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
