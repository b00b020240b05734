// The process runner and WaitFor of the test support, with /bin/sh as the
// program: pipes, a pseudo-terminal, a session or a process group of its
// own, output shared with the test, stopping and reaping, the environment
// with changes, and the time-out.
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/support/test_env.h"
#include "tests/support/wait_for.h"

namespace lm::test {
namespace {

// Starts short /bin/sh scripts and checks what the runner reports about them: output, error text,
// exit status, signal or time-out. Tests that need just the result go through Shell or RunProgram,
// while those that must talk to a running program hold a ChildProcess and alternate between
// writing and reading. Where a condition is visible only inside the child, such as its session or
// terminal, the script tests it and passes the verdict back as its exit status. The last two tests
// poll a counter through WaitFor.
ProgramEnd Shell(const std::string& script,
                 const ProcessOptions& options = {}) {
  return RunProgram({"/bin/sh", "-c", script}, options);
}

TEST(ChildProcess, InputGoesInAndOutputAndErrorComeBackApart) {
  ProgramEnd end = RunProgram({"/bin/sh", "-c",
                               "read line; echo \"out $line\"; "
                               "echo \"err $line\" >&2; exit 3"},
                              "word\n");
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.exit_code, 3);
  EXPECT_EQ(end.out, "out word\n");
  EXPECT_EQ(end.err, "err word\n");
}

TEST(ChildProcess, ErrorIntoOutputKeepsTheOrderOfWriting) {
  ProcessOptions options;
  options.error_into_output = true;
  ProgramEnd end = Shell("echo one; echo two >&2; echo three", options);
  EXPECT_EQ(end.out, "one\ntwo\nthree\n");
  EXPECT_EQ(end.err, "");
}

TEST(ChildProcess, LinesAreReadWhileTheProgramRuns) {
  ProcessOptions options;
  options.keep_input_open = true;
  ChildProcess child(
      {"/bin/sh", "-c", "while read line; do echo \"<$line>\"; done"}, options);
  std::string line;
  ASSERT_TRUE(child.WriteInput("a\n"));
  ASSERT_TRUE(child.ReadLine(&line, 30000));
  EXPECT_EQ(line, "<a>");
  // The second line is sent after the first answer has arrived, so a runner that held output back
  // until the program ended would fail here.
  ASSERT_TRUE(child.WriteInput("b\n"));
  ASSERT_TRUE(child.ReadLine(&line, 30000));
  EXPECT_EQ(line, "<b>");
  // The shell loop ends when read meets end of input; with the input left open, Wait would use up
  // its 30 seconds.
  child.CloseInput();
  ASSERT_TRUE(child.Wait(30000));
  EXPECT_EQ(child.exit_code(), 0);
}

TEST(ChildProcess, ANewSessionHasNoControllingTerminal) {
  ProcessOptions options;
  options.new_session = true;
  // Field 6 of /proc/self/stat is the session; the shell's own id leads it.
  ProgramEnd end = Shell(
      "set -- $(cut -d' ' -f6 /proc/$$/stat); "
      "[ \"$1\" = $$ ] && ! (: < /dev/tty) 2>/dev/null",
      options);
  EXPECT_TRUE(end.exited && end.exit_code == 0) << end.err;
}

TEST(ChildProcess, APseudoTerminalIsTheControllingTerminal) {
  ProcessOptions options;
  options.pseudo_terminal = true;
  ChildProcess child({"/bin/sh", "-c",
                      "[ -t 0 ] && [ -t 1 ] && [ -t 2 ] && : < /dev/tty && "
                      "printf 'Name: ' && read name && echo \"hello $name\""},
                     options);
  child.Expect("Name: ");
  child.Send("ann\n");
  // Waiting for the whole greeting matters: a terminal that echoes the typed "ann" could satisfy a
  // shorter pattern without the program having answered.
  EXPECT_NE(child.Expect("hello ann"), "");
  EXPECT_TRUE(child.WaitSucceeded());
}

TEST(ChildProcess, EndOfInputAtAPseudoTerminalEndsReading) {
  ProcessOptions options;
  options.pseudo_terminal = true;
  ChildProcess child(
      {"/bin/sh", "-c", "printf 'go '; cat > /dev/null; echo done"}, options);
  child.Expect("go ");
  // cat returns at end of input, and the shell prints "done" after that, so the word proves the
  // end was seen.
  child.SendEndOfInput();
  EXPECT_NE(child.Expect("done"), "");
  EXPECT_TRUE(child.WaitSucceeded());
}

TEST(ChildProcess, TheEnvironmentWithChangesRemovesAndSets) {
  // Both variables are set in the test process first, so that there is something to remove and
  // something to inherit.
  ScopedEnv removed("LM_TEST_REMOVED", "1");
  ScopedEnv kept("LM_TEST_KEPT", "2");
  ProcessOptions options;
  options.environment =
      ChildEnvironment({{"LM_TEST_REMOVED", nullptr}, {"LM_TEST_SET", "3"}});
  // The form ${NAME-none} gives "none" for an unset variable but not for an empty one, so blanking
  // the variable instead of removing it would fail.
  ProgramEnd end = Shell(
      "echo \"${LM_TEST_REMOVED-none} $LM_TEST_KEPT $LM_TEST_SET\"", options);
  EXPECT_EQ(end.out, "none 2 3\n");
}

TEST(ChildProcess, HelpersRunInASessionOfTheirOwnWithOneOutput) {
  ProgramEnd end = RunHelper(
      {"/bin/sh", "-c",
       "echo one; echo two >&2; set -- $(cut -d' ' -f6 /proc/$$/stat); "
       "[ \"$1\" = $$ ]"});
  EXPECT_TRUE(end.exited && end.exit_code == 0) << end.out;
  EXPECT_EQ(end.out, "one\ntwo\n");
}

// The count includes the descriptor that the directory iterator itself holds; it is there in both
// counts and cancels out.
size_t OpenDescriptors() {
  size_t count = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

TEST(ChildProcess, LeavesNoDescriptorOpen) {
  const size_t before = OpenDescriptors();
  {
    ProcessOptions options;
    options.pseudo_terminal = true;
    // Both programs are still running when the block ends, so this covers destruction without a
    // Wait. exec puts sleep in the shell's own process, leaving no grandchild behind.
    ChildProcess at_terminal({"/bin/sh", "-c", "exec sleep 600"}, options);
    ChildProcess with_pipes({"/bin/sh", "-c", "exec sleep 600"});
  }
  RunProgram({"/bin/sh", "-c", "echo out; echo err >&2"});
  RunHelper({"/bin/sh", "-c", "echo out; echo err >&2"});
  EXPECT_THROW(ChildProcess({"/nonexistent/program"}), std::runtime_error);
  EXPECT_EQ(OpenDescriptors(), before);
}

// The link of descriptor fd of process pid ("pipe:[123]", "/dev/pts/0").
std::string DescriptorTarget(const std::string& pid, int fd) {
  std::error_code error;
  return std::filesystem::read_symlink(
             "/proc/" + pid + "/fd/" + std::to_string(fd), error)
      .string();
}

// Whether process pid lives and has not ended (a zombie has ended).
bool IsAlive(long pid) {
  const char state = StateLetterIn("/proc/" + std::to_string(pid) + "/stat");
  return state != '\0' && state != 'Z' && state != 'X';
}

TEST(ChildProcess, InheritedOutputIsThisProcesssAndInputStillAPipe) {
  ProcessOptions options;
  options.inherit_output = true;
  ChildProcess child({"/bin/sh", "-c", "exec sleep 600"}, options);
  const std::string pid = std::to_string(child.pid());
  EXPECT_EQ(DescriptorTarget(pid, 1), DescriptorTarget("self", 1));
  EXPECT_EQ(DescriptorTarget(pid, 2), DescriptorTarget("self", 2));
  EXPECT_NE(DescriptorTarget(pid, 0), DescriptorTarget("self", 0));
  EXPECT_TRUE(child.OutputEnded());
}

TEST(ChildProcess, AGroupOfItsOwnIsKilledWholeWithTheProgram) {
  ProcessOptions options;
  options.own_process_group = true;
  ChildProcess child({"/bin/sh", "-c",
                      "sleep 600 & echo $! $(cut -d' ' -f5 /proc/$$/stat)"
                      "; wait"},
                     options);
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line, 60000));
  long started = 0, group = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "%ld %ld", &started, &group), 2) << line;
  EXPECT_EQ(group, child.pid()) << "the program leads its group";
  child.Kill();
  EXPECT_TRUE(child.HasEnded());
  EXPECT_EQ(child.signal(), SIGKILL);
  EXPECT_TRUE(
      WaitFor([&] { return !IsAlive(started); }, std::chrono::seconds(20)))
      << "the program the shell started in its group lives on";
}

TEST(ChildProcess, AStoppedProgramHasEveryThreadStoppedUntilItContinues) {
  ChildProcess child({"/bin/sh", "-c", "exec sleep 600"});
  const std::string stat = "/proc/" + std::to_string(child.pid()) + "/stat";
  ASSERT_TRUE(child.Stop());
  EXPECT_EQ(StateLetterIn(stat), 'T');
  child.Continue();
  EXPECT_TRUE(WaitFor([&] { return StateLetterIn(stat) != 'T'; },
                      std::chrono::seconds(20)))
      << "the program stays stopped after SIGCONT";
  EXPECT_FALSE(child.HasEnded());
}

TEST(ChildProcess, AnEndedProgramIsSeenBeforeItIsReaped) {
  ChildProcess child({"/bin/sh", "-c", "exit 7"});
  EXPECT_TRUE(
      WaitFor([&] { return child.HasEnded(); }, std::chrono::seconds(20)))
      << "the program never ended";
  EXPECT_EQ(StateLetterIn("/proc/" + std::to_string(child.pid()) + "/stat"),
            'Z')
      << "HasEnded reaps nothing";
  EXPECT_TRUE(child.Reap());
  EXPECT_TRUE(child.exited());
  EXPECT_EQ(child.exit_code(), 7);
  EXPECT_FALSE(child.Stop()) << "an ended program cannot be stopped";
}

// ---------------------------------------------------------------------------
// Programs that do not end, or cannot start

TEST(ChildProcessErrors, AProgramStillRunningAtTheTimeOutIsKilled) {
  ProgramEnd end = RunProgram({"/bin/sh", "-c", "echo started; exec sleep 600"},
                              ProcessOptions{}, 200, 0);
  EXPECT_TRUE(end.timed_out);
  EXPECT_FALSE(end.exited);
  // -2 marks a time-out and -1 a death by signal; neither can be mistaken for a real exit status,
  // which lies in 0 to 255.
  EXPECT_EQ(end.exit_code, -2);
}

TEST(ChildProcessErrors, AProgramKilledBySignalSaysWhich) {
  ProgramEnd end = Shell("kill -TERM $$");
  EXPECT_FALSE(end.exited);
  EXPECT_EQ(end.signal, SIGTERM);
  EXPECT_EQ(end.exit_code, -1);
}

TEST(ChildProcessErrors, AProgramThatCannotStartThrows) {
  EXPECT_THROW(ChildProcess({"/nonexistent/program"}), std::runtime_error);
}

// ---------------------------------------------------------------------------
// WaitFor

TEST(WaitFor, ReturnsAsSoonAsTheConditionHolds) {
  int checks = 0;
  // The condition holds at the third check, and the exact count shows that it is not called again
  // afterwards. The 60 seconds are a ceiling, not a delay.
  EXPECT_TRUE(WaitFor([&checks] { return ++checks == 3; },
                      std::chrono::seconds(60), std::chrono::milliseconds(1)));
  EXPECT_EQ(checks, 3);
}

TEST(WaitFor, IsFalseWhenTheConditionNeverHolds) {
  int checks = 0;
  EXPECT_FALSE(WaitFor([&checks] { return ++checks < 0; },
                       std::chrono::milliseconds(0)));
  // Even with no time to wait, the condition is checked at least once.
  EXPECT_GE(checks, 1);
}

}  // namespace
}  // namespace lm::test
