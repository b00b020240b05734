// Writes of the settings store cut short just before their rename, by a
// crash of the writing process or by a failure at that point. Built with
// LM_SETTINGS_FAULT_HOOKS.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "platform/settings_file.h"
#include "tests/support/test_env.h"

namespace lm {
namespace {

using test::ReadFile;
using test::TempDir;

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool DieHere() { ::_exit(42); }
bool FailHere() { return false; }

// Runs one write in a child process that dies where the hook is called.
void WriteAndDieBeforeRename(const std::string& path) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SetSettingsBeforeRenameHook(DieHere);
    static_cast<void>(
        WriteSettingsEntry(path, "Login", "LastIOR", "corbaloc:iiop:new:1/G"));
    ::_exit(0);  // the hook was not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 42) << "the write did not reach its rename";
}

class SettingsFault : public ::testing::Test {
 protected:
  void TearDown() override { SetSettingsBeforeRenameHook(nullptr); }
  TempDir dir_;
  const std::string old_ =
      "; mine\n[Login]\nLastIOR=corbaloc:iiop:old:1/G\nRole=r\n";
};

TEST_F(SettingsFault, AWriterDyingBeforeItsRenameLeavesTheOldFileWhole) {
  std::string path = dir_.Write("Norbeck/App.conf", old_);
  WriteAndDieBeforeRename(path);
  EXPECT_EQ(ReadFile(path), old_);

  // The lock died with the writer, and the next write clears its leftovers.
  ASSERT_TRUE(WriteSettingsEntry(path, "Login", "Group", "g").ok());
  SettingsFile file = SettingsFile::Read(path);
  EXPECT_EQ(file.Value("Login", "LastIOR"), "corbaloc:iiop:old:1/G");
  EXPECT_EQ(file.Value("Login", "Group"), "g");
  EXPECT_FALSE(Exists(path + ".tmp"));
}

TEST_F(SettingsFault, AWriterDyingBeforeTheFirstRenameLeavesNoFile) {
  std::string path = dir_.File("Norbeck/App.conf");
  WriteAndDieBeforeRename(path);
  EXPECT_EQ(SettingsFile::Read(path).state(), SettingsFile::State::kMissing);
}

TEST_F(SettingsFault, AWriteFailingBeforeItsRenameChangesNothing) {
  std::string path = dir_.Write("Norbeck/App.conf", old_);
  SetSettingsBeforeRenameHook(FailHere);
  EXPECT_FALSE(WriteSettingsEntry(path, "Login", "LastIOR", "new").ok());
  EXPECT_EQ(ReadFile(path), old_);
  EXPECT_FALSE(Exists(path + ".tmp"));
}

}  // namespace
}  // namespace lm
