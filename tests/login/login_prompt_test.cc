// The login prompt: the silent path from the saved reference, the dialog
// path with its copies, and what a failure leaves in the request.
#include "login/login_prompt.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "login/orva_login_dialog.h"
#include "tests/login/login_test_support.h"

namespace lm::test {
namespace {

using Items = std::vector<std::string>;

// The caller's texts: a request the prompt has not touched still holds them.
char kCallerUser[] = "caller-user";
char kCallerPassword[] = "caller-password";
char kCallerGroup[] = "caller-group";
char kCallerRole[] = "caller-role";
char kCallerIor[] = "caller-ior";

// The fields point at the static arrays above, not at heap memory, so they must never be passed to
// free().
ConnectionRequest CallerRequest(int32_t prompt) {
  return {kCallerUser, kCallerPassword, kCallerGroup,
          kCallerRole, kCallerIor,      prompt};
}

// Compares addresses, not characters: a field replaced by a copy with the same text would count as
// touched.
void ExpectUntouched(const ConnectionRequest& request) {
  EXPECT_EQ(request.user, kCallerUser);
  EXPECT_EQ(request.password, kCallerPassword);
  EXPECT_EQ(request.group, kCallerGroup);
  EXPECT_EQ(request.role, kCallerRole);
  EXPECT_EQ(request.gateway_ior, kCallerIor);
}

// The copies belong to the caller, who frees them with free().
void FreeCopies(ConnectionRequest& request) {
  for (char** field : {&request.user, &request.password, &request.group,
                       &request.role, &request.gateway_ior}) {
    // The silent path replaces only the reference, and a request without a login keeps all five of
    // its pointers. Fields that still point at the static arrays are therefore skipped, and the
    // rest are freed.
    if (*field != kCallerUser && *field != kCallerPassword &&
        *field != kCallerGroup && *field != kCallerRole &&
        *field != kCallerIor) {
      ::free(*field);
    }
    *field = nullptr;
  }
}

// The role is typed twice for a reason. The choice of the second server is not taken by itself;
// typing "admin" after it takes the selection and replaces "dba". The tests that use this script
// expect "admin" and the reference of "Test".
void LogIn(ScriptedView& v) {
  v.Type(kUserIdBox, "alice");
  v.Type(kPasswordBox, "s3cret");
  v.Type(kGroupBox, "eng");
  v.Type(kRoleBox, "dba");
  v.Choose(kDatabaseBox, 1);
  v.Type(kRoleBox, "admin");
  v.Press(kLoginButton);
}

// The test framework builds a new fixture for each test, so every test starts with a new site and
// an empty message list.
class LoginPromptTest : public ::testing::Test {
 protected:
  LoginSite site_;
  MessageRecorder messages_;
};

// --- The silent path --------------------------------------------------------

TEST_F(LoginPromptTest, SilentBeforeAnyLoginGivesZeroAndCreatesNothing) {
  ScriptedViews views(nullptr);
  ConnectionRequest request = CallerRequest(0);
  EXPECT_EQ(prompt_for_login(&request), 0);
  ExpectUntouched(request);
  // No view was created, so the zero comes from the missing saved reference and not from a
  // cancelled dialog.
  EXPECT_EQ(views.created(), 0);
  EXPECT_EQ(site_.ProfileText(), "");
  EXPECT_TRUE(messages_.messages().empty());
}

TEST_F(LoginPromptTest,
       SilentAfterALoginTakesItsReferenceAndKeepsTheCredentials) {
  site_.SetServers(TwoServers());
  {
    // The inner scope ends this factory before the next one is set up, so the count of created
    // views further down belongs to the silent call alone.
    ScriptedViews views(LogIn);
    ConnectionRequest first = CallerRequest(1);
    ASSERT_EQ(prompt_for_login(&first), 1);
    FreeCopies(first);
  }
  ScriptedViews views(nullptr);
  ConnectionRequest request = CallerRequest(0);
  EXPECT_EQ(prompt_for_login(&request), 1);
  // Taken from the profile that the login above saved. It is a new copy for the caller, which is
  // why FreeCopies runs at the end although the other four fields are unchanged.
  EXPECT_STREQ(request.gateway_ior, "corbaloc:iiop:beta:2810/Gw2");
  EXPECT_EQ(request.user, kCallerUser);
  EXPECT_EQ(request.password, kCallerPassword);
  EXPECT_EQ(request.group, kCallerGroup);
  EXPECT_EQ(request.role, kCallerRole);
  EXPECT_EQ(views.created(), 0);
  FreeCopies(request);
}

// --- The dialog path --------------------------------------------------------

TEST_F(LoginPromptTest, LoginStoresCopiesOfTheFiveTextsForEveryNonZeroPrompt) {
  site_.SetServers(TwoServers());
  ScriptedViews views(LogIn);
  // Anything but 0 asks the user, negative values included, and a login saved by an earlier round
  // does not spare the next one its dialog: three calls create three views.
  for (int32_t prompt : {1, 2, -1}) {
    SCOPED_TRACE(prompt);
    ConnectionRequest request = CallerRequest(prompt);
    EXPECT_EQ(prompt_for_login(&request), 1);
    EXPECT_STREQ(request.gateway_ior, "corbaloc:iiop:beta:2810/Gw2");
    EXPECT_STREQ(request.user, "alice");
    EXPECT_STREQ(request.password, "s3cret");
    EXPECT_STREQ(request.group, "eng");
    EXPECT_STREQ(request.role, "admin");
    FreeCopies(request);
  }
  EXPECT_EQ(views.created(), 3);
}

TEST_F(LoginPromptTest, EmptyGroupAndRoleAreStoredAsEmptyTexts) {
  site_.SetServers(TwoServers());
  ScriptedViews views([](ScriptedView& v) {
    v.Type(kUserIdBox, "alice");
    v.Type(kPasswordBox, "pw");
    v.Press(kLoginButton);
  });
  ConnectionRequest request = CallerRequest(1);
  EXPECT_EQ(prompt_for_login(&request), 1);
  // An empty text comes back as an empty string, not as null, and replaces the caller's old
  // pointer.
  ASSERT_NE(request.group, nullptr);
  ASSERT_NE(request.role, nullptr);
  EXPECT_STREQ(request.group, "");
  EXPECT_STREQ(request.role, "");
  FreeCopies(request);
}

// The two cases that press Login close the dialog with IDOK but build no reference, and still give
// 0. The result thus depends on the reference, not only on the button pressed.
TEST_F(LoginPromptTest, NoLoginLeavesTheRequestAsItWas) {
  struct Case {
    const char* name;
    std::vector<Server> servers;
    ScriptedView::Script script;
    Items messages;
  };
  const Case cases[] = {
      {"Cancel after an earlier Login",
       TwoServers(),
       [](ScriptedView& v) {
         v.Type(kUserIdBox, "alice");
         v.Type(kPasswordBox, "pw");
         v.Press(kCancelButton);
       },
       {}},
      {"Login with an empty list and a typed server name",
       {},
       [](ScriptedView& v) {
         v.Type(kDatabaseBox, "Typed");
         v.Type(kUserIdBox, "alice");
         v.Type(kPasswordBox, "pw");
         v.Press(kLoginButton);
       },
       {"No server can be found!"}},
      {"Login without a selection",
       TwoServers(),
       [](ScriptedView& v) {
         v.ComboSelect(kDatabaseBox, CB_ERR);
         v.Type(kDatabaseBox, "Production");
         v.Type(kUserIdBox, "alice");
         v.Type(kPasswordBox, "pw");
         v.Press(kLoginButton);
       },
       {"System Exception"}},
  };
  site_.SetServers(TwoServers());
  {
    // A real login first, so that the profile holds a reference. If the dialog path fell back to
    // the saved one, the cases below would give 1 and a changed request.
    ScriptedViews views(LogIn);
    ConnectionRequest earlier = CallerRequest(1);
    ASSERT_EQ(prompt_for_login(&earlier), 1);
    FreeCopies(earlier);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    site_.SetServers(c.servers);
    messages_.clear();
    ScriptedViews views(c.script);
    ConnectionRequest request = CallerRequest(1);
    EXPECT_EQ(prompt_for_login(&request), 0);
    ExpectUntouched(request);
    EXPECT_EQ(messages_.messages(), c.messages);
    // The profile is carried from case to case, so this also shows that none of them replaced the
    // earlier reference.
    EXPECT_EQ(site_.ProfileEntries()["lastior"], "corbaloc:iiop:beta:2810/Gw2");
  }
}

// --- Failures ---------------------------------------------------------------

TEST_F(LoginPromptTest,
       AnExceptionInTheDialogShowsSystemExceptionAndGivesZero) {
  site_.SetServers(TwoServers());
  ScriptedViews views([](ScriptedView& v) {
    v.Type(kUserIdBox, "erin");
    throw std::bad_alloc();
  });
  ConnectionRequest request = CallerRequest(1);
  // DoModal throws the exception on, and prompt_for_login stops it here: the caller sees only the
  // 0 and the user the message.
  EXPECT_EQ(prompt_for_login(&request), 0);
  ExpectUntouched(request);
  EXPECT_EQ(messages_.messages(), (Items{"System Exception"}));
  // The dialog saved what it held at the close all the same.
  EXPECT_EQ(site_.ProfileEntries()["username"], "erin");
}

TEST_F(LoginPromptTest, AViewThatCannotBeMadeShowsSystemExceptionAndGivesZero) {
  struct Failing : DialogViewFactory {
    std::unique_ptr<DialogView> CreateDialogView() override {
      throw std::runtime_error("no window");
    }
  } failing;
  // The setting is global and returns the factory it replaces. That one must be put back before
  // the test ends, because failing is a local object and the pointer to it would be left dangling.
  DialogViewFactory* before = SetDialogViewFactory(&failing);
  ConnectionRequest request = CallerRequest(1);
  EXPECT_EQ(prompt_for_login(&request), 0);
  SetDialogViewFactory(before);
  ExpectUntouched(request);
  EXPECT_EQ(messages_.messages(), (Items{"System Exception"}));
}

// Having no factory is a different case from one that throws: no dialog runs, so there is no close
// that could write the profile, and its text stays empty.
TEST_F(LoginPromptTest, WithoutAnyViewNobodyIsAskedAndNothingIsSaved) {
  DialogViewFactory* before = SetDialogViewFactory(nullptr);
  site_.SetServers(TwoServers());
  ConnectionRequest request = CallerRequest(1);
  EXPECT_EQ(prompt_for_login(&request), 0);
  SetDialogViewFactory(before);
  ExpectUntouched(request);
  EXPECT_EQ(site_.ProfileText(), "");
}

TEST_F(LoginPromptTest, ANullRequestGivesZero) {
  EXPECT_EQ(prompt_for_login(nullptr), 0);
}

}  // namespace
}  // namespace lm::test
