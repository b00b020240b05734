// The terminal view: the prompt helper runs with a pseudo-terminal as its
// controlling terminal and no display; the test answers its prompts.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/login/login_test_support.h"
#include "tests/support/child_process.h"
#include "tests/ui/prompt_result.h"

namespace lm::test {
namespace {

// Drives the prompt helper through whole dialogues on a pseudo-terminal and checks what it leaves
// behind. A test first prepares the servers and saved values in site_, then starts the child, then
// alternates Expect and Send in the exact order of the prompts. Once the child has ended, the test
// reads the outcome from the result file and the saved values from the profile.
class TerminalViewTest : public ::testing::Test {
 protected:
  TerminalViewTest() { site_.UseProfileOf("ui_prompt_child"); }

  std::unique_ptr<ChildProcess> Start(std::vector<std::string> args = {}) {
    // Goes in front, so that a test's own arguments follow the program and its result path.
    args.insert(args.begin(), {LM_PROMPT_CHILD, "--result", ResultPath()});
    ProcessOptions options;
    // Overridden so that the desktop session running the tests has no say in which view appears.
    options.environment = ChildEnvironment({{"DISPLAY", nullptr},
                                            {"WAYLAND_DISPLAY", nullptr},
                                            {"QT_QPA_PLATFORM", nullptr}});
    options.pseudo_terminal = true;
    return std::make_unique<ChildProcess>(args, options);
  }
  std::string ResultPath() const { return site_.folder() + "/result"; }
  std::map<std::string, std::string> Result() const {
    return ReadResult(ResultPath());
  }

  // GoogleTest builds a new fixture for each test, so no result file or profile carries over
  // between tests.
  LoginSite site_;
};

TEST_F(TerminalViewTest, AnsweringThePromptsLogsInWithoutEchoingThePassword) {
  site_.SetServers(TwoServers());
  site_.Save("UserName", "alice");
  site_.Save("Group", "eng");
  auto child = Start({"--message", "Hello there"});

  // The terminal turns each newline the child writes into "\r\n", hence the line ends expected
  // here.
  child->Expect("Hello there\r\n(press Enter) ");
  child->Send("\n");
  child->Expect("Welcome to Lumora Engineering V10.0.0.0\r\n");
  child->Expect("User ID: [alice] ");
  // An empty answer keeps the value in brackets, here alice.
  child->Send("\n");
  child->Expect("Password: ");
  child->Send("s3cret\n");
  // Only the line end comes back, never the password.
  EXPECT_EQ(child->Expect("Group: [eng] "), "\r\nGroup: [eng] ");
  child->Send("ops\n");
  // Expect returns the text up to and including the prompt, so the numbered list can be checked in
  // it.
  std::string list = child->Expect("Database: [Production] ");
  EXPECT_NE(list.find("  1) Production\r\n  2) Test\r\n"), std::string::npos)
      << list;
  // An item number selects that entry: 2 is Test, whose reference on host beta is expected below.
  child->Send("2\n");
  child->Expect("Role: [] ");
  child->Send("\n");
  child->Expect("Login? [Y/n] ");
  child->Send("\n");
  ASSERT_TRUE(child->WaitSucceeded());

  auto result = Result();
  EXPECT_EQ(result["result"], "1");
  EXPECT_EQ(result["ior"], "corbaloc:iiop:beta:2810/Gw2");
  EXPECT_EQ(result["user"], "alice");
  EXPECT_EQ(result["password"], "s3cret");
  EXPECT_EQ(result["group"], "ops");
  EXPECT_EQ(result["role"], "");
  // The terminal view has to work without Qt being loaded into the process.
  EXPECT_EQ(result["qt_loaded"], "0");
  // The password reaches the caller through the result but must not be written to the profile.
  EXPECT_EQ(site_.ProfileText().find("s3cret"), std::string::npos);
}

TEST_F(TerminalViewTest, ADashAloneEmptiesAShownTextButIsAPassword) {
  site_.SetServers(TwoServers());
  site_.Save("UserName", "alice");
  site_.Save("Group", "eng");
  site_.Save("Role", "dba");
  auto child = Start();

  // The help line under the caption says how to empty a box.
  child->Expect(
      "Welcome to Lumora Engineering V10.0.0.0\r\n"
      "Enter keeps the text in brackets; - alone empties it.\r\n"
      "User ID: [alice] ");
  child->Send("\n");
  child->Expect("Password: ");
  child->Send("-\n");
  child->Expect("Group: [eng] ");
  child->Send("-\n");
  child->Expect("Database: [Production] ");
  child->Send("\n");
  child->Expect("Role: [dba] ");
  child->Send(" - \n");  // not a dash alone: typed as it is
  child->Expect("Login? [Y/n] ");
  child->Send("\n");
  ASSERT_TRUE(child->WaitSucceeded());

  auto result = Result();
  EXPECT_EQ(result["result"], "1");
  EXPECT_EQ(result["user"], "alice");
  EXPECT_EQ(result["password"], "-");
  EXPECT_EQ(result["group"], "");
  EXPECT_EQ(result["role"], " - ");
  auto profile = site_.ProfileEntries();
  EXPECT_EQ(profile["username"], "alice");
  EXPECT_EQ(profile["group"], "");
  EXPECT_EQ(profile["role"], " - ");
}

TEST_F(TerminalViewTest, ADashAloneEmptiesTheRoleAndTheDatabaseField) {
  site_.SetServers(TwoServers());
  site_.Save("UserName", "alice");
  site_.Save("Role", "dba");
  site_.Save("Servername", "Production");
  auto child = Start();
  child->Expect("User ID: [alice] ");
  child->Send("-\n");
  child->Expect("Password: ");
  child->Send("pw\n");
  child->Expect("Group: [] ");
  child->Send("\n");
  child->Expect("Database: [Production] ");
  child->Send("-\n");
  child->Expect("Role: [dba] ");
  child->Send("-\n");
  child->Expect("Login? [Y/n] ");
  child->Send("n\n");
  ASSERT_TRUE(child->WaitSucceeded());

  EXPECT_EQ(Result()["result"], "0");
  auto profile = site_.ProfileEntries();
  EXPECT_EQ(profile["username"], "");
  EXPECT_EQ(profile["servername"], "");
  EXPECT_EQ(profile["role"], "");
}

TEST_F(TerminalViewTest,
       LoginWhileDisabledSaysWhatIsMissingAndEndOfInputCancels) {
  site_.SetServers(TwoServers());
  auto child = Start();
  // Nothing is saved, so the brackets are empty, except that the first server is preselected.
  for (const char* prompt : {"User ID: [] ", "Password: ", "Group: [] ",
                             "Database: [Production] ", "Role: [] "}) {
    child->Expect(prompt);
    child->Send("\n");
  }
  child->Expect("Login? [Y/n] ");
  child->Send("y\n");
  // The database is filled in, but user and password are not. The message names all three, and the
  // prompts start over at the user ID.
  child->Expect(
      "Login needs a User ID, a Password and a Database.\r\nUser ID: [] ");
  child->SendEndOfInput();
  ASSERT_TRUE(child->WaitSucceeded());

  auto result = Result();
  EXPECT_EQ(result["result"], "0");
  EXPECT_EQ(result["ior"], "(null)");
  auto profile = site_.ProfileEntries();
  // Cancelling still saves the selected server's name, but no reference.
  EXPECT_EQ(profile["servername"], "Production");
  EXPECT_EQ(profile["iorstring"], "");
}

TEST_F(TerminalViewTest, TextThatIsNoItemNumberIsTypedIntoTheDatabaseBox) {
  site_.SetServers(TwoServers());
  auto child = Start();
  child->Expect("User ID: [] ");
  child->Send("bob\n");
  child->Expect("Password: ");
  child->Send("pw\n");
  child->Expect("Group: [] ");
  child->Send("\n");
  child->Expect("Database: [Production] ");
  child->Send("3\n");  // there are two items
  child->Expect("Role: [] ");
  child->Send("dba\n");  // an edit box changes: the rule takes the boxes
  child->Expect("Login? [Y/n] ");
  // Declining gives result 0 like a cancel, yet the typed values are saved.
  child->Send("n\n");
  ASSERT_TRUE(child->WaitSucceeded());

  EXPECT_EQ(Result()["result"], "0");
  auto profile = site_.ProfileEntries();
  EXPECT_EQ(profile["username"], "bob");
  // With two items, 3 is out of range and is kept as plain text.
  EXPECT_EQ(profile["servername"], "3");
  EXPECT_EQ(profile["role"], "dba");
}

TEST_F(TerminalViewTest, AServerNameTypedAtTheDatabasePromptSelectsNoServer) {
  // Typed into the box's field, a name leaves no item selected, even the
  // name of an entry: Login then builds nothing.
  for (const char* typed : {"Custom", "Test"}) {
    SCOPED_TRACE(typed);
    // Set again on each pass, because the run before saved its typed name: without this the second
    // pass would be offered Custom instead of Production.
    site_.SetServers(TwoServers());
    site_.Save("UserName", "alice");
    site_.Save("Servername", "Production");
    site_.Save("LastIOR", "corbaloc:iiop:old:1/Old");
    auto child = Start();
    child->Expect("User ID: [alice] ");
    child->Send("\n");
    child->Expect("Password: ");
    child->Send("pw\n");
    child->Expect("Group: [] ");
    child->Send("\n");
    child->Expect("Database: [Production] ");
    child->Send(std::string(typed) + "\n");
    child->Expect("Role: [] ");
    child->Send("\n");
    child->Expect("Login? [Y/n] ");
    child->Send("y\n");
    // All three required fields are filled, so Login goes ahead and fails for want of a selected
    // server. After Enter the child ends instead of prompting again.
    child->Expect("System Exception\r\n(press Enter) ");
    child->Send("\n");
    ASSERT_TRUE(child->WaitSucceeded());

    auto result = Result();
    EXPECT_EQ(result["result"], "0");
    EXPECT_EQ(result["ior"], "(null)");
    auto profile = site_.ProfileEntries();
    EXPECT_EQ(profile["servername"], typed);
    // A failed login must leave the reference of the last successful one in place.
    EXPECT_EQ(profile["lastior"], "corbaloc:iiop:old:1/Old");
    EXPECT_EQ(profile["iorstring"], "");
  }
}

TEST_F(TerminalViewTest, AMessageWithoutServersWaitsForEnterBeforeThePrompts) {
  site_.SetServerFile("");
  auto child = Start();
  child->Expect("No server can be found!\r\n(press Enter) ");
  child->Send("\n");
  child->Expect(
      "Welcome to Lumora Engineering V10.0.0.0\r\n"
      "Enter keeps the text in brackets; - alone empties it.\r\nUser ID: [] ");
  child->SendEndOfInput();
  ASSERT_TRUE(child->WaitSucceeded());
  EXPECT_EQ(Result()["result"], "0");
}

}  // namespace
}  // namespace lm::test
