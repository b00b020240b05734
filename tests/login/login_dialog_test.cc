// The login dialog's logic in a scripted view: opening, the Login rule, the
// private recheck message, Login, Cancel, and the profile at the close.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "login/orva_login_dialog.h"
#include "login/server_list.h"
#include "tests/login/login_test_support.h"

namespace lm::test {
namespace {

using Entries = std::map<std::string, std::string>;
using Items = std::vector<std::string>;

// Each test prepares site_ first, since the dialog reads the profile and the server list when it
// opens, and then calls Run. The view and the dialog outlive the run, which lets a test inspect
// the members after the close. A second Run replaces both, while site_ keeps the profile the first
// one saved.
class LoginDialogTest : public ::testing::Test {
 protected:
  // Runs a new dialog with script; the view stays for the test to look at.
  int Run(ScriptedView::Script script = nullptr) {
    view_ = std::make_unique<ScriptedView>(std::move(script));
    dialog_ = std::make_unique<COrvaLoginDialog>();
    int code = dialog_->DoModal(*view_);
    EXPECT_FALSE(view_->unfinished()) << "the script left the dialog open";
    return code;
  }
  // Valid only after a Run or after the test has set dialog_ itself; before that the pointer is
  // null.
  COrvaLoginDialog& dialog() { return *dialog_; }
  ScriptedView& view() { return *view_; }

  LoginSite site_;
  MessageRecorder messages_;
  std::unique_ptr<ScriptedView> view_;
  std::unique_ptr<COrvaLoginDialog> dialog_;
};

// --- Opening ----------------------------------------------------------------

TEST_F(LoginDialogTest,
       OpensWithTheSavedValuesTheServersInFileOrderAndLoginDisabled) {
  site_.Save("UserName", "alice");
  site_.Save("Group", "eng");
  site_.Save("Role", "admin");
  // The names are deliberately not in alphabetical order: a box that sorted its items would show
  // Alpha first.
  site_.SetServers({{"h1", "Zeta", "K1", "1"}, {"h2", "Alpha", "K2", "2"}});
  Run([](ScriptedView& v) {
    EXPECT_EQ(v.GetText(kUserIdBox), "alice");
    EXPECT_EQ(v.GetText(kGroupBox), "eng");
    EXPECT_EQ(v.GetText(kRoleBox), "admin");
    EXPECT_EQ(v.GetText(kPasswordBox), "");
    // The box has the sorted style, but insertion by position keeps the
    // list's order, which is the order of the server list.
    EXPECT_EQ(v.ComboItems(kDatabaseBox), (Items{"Zeta", "Alpha"}));
    EXPECT_EQ(v.ComboSelection(kDatabaseBox), 0);
    EXPECT_EQ(v.GetText(kDatabaseBox), "Zeta");
    EXPECT_FALSE(v.IsEnabled(kLoginButton));
    EXPECT_TRUE(v.IsEnabled(kCancelButton));
    EXPECT_EQ(v.caption(), "Welcome to Lumora Engineering V10.0.0.0");
    v.Press(kCancelButton);
  });
  EXPECT_TRUE(view().init_result());
  // Opening also puts the full name of the preselected server into the member, although no
  // Servername was saved.
  EXPECT_EQ(dialog().m_serverName, "Zeta");
  EXPECT_TRUE(messages_.messages().empty());
}

TEST_F(LoginDialogTest, OpensEmptyWithTheFirstServerWithoutAProfile) {
  site_.SetServers(TwoServers());
  Run([](ScriptedView& v) {
    for (int box : {kUserIdBox, kPasswordBox, kGroupBox, kRoleBox}) {
      EXPECT_EQ(v.GetText(box), "") << box;
    }
    EXPECT_EQ(v.ComboSelection(kDatabaseBox), 0);
    EXPECT_EQ(v.GetText(kDatabaseBox), "Production");
    v.Press(kCancelButton);
  });
}

// The match ignores case and asks whether the entry begins with the saved text, not the reverse.
// Saved "production2" therefore passes over "Production" and selects index 1, while saved
// "Production" fits both entries and selects index 0.
TEST_F(LoginDialogTest, PreselectsTheFirstServerThatBeginsWithTheSavedName) {
  struct Case {
    const char* name;
    const char* saved;
    Items servers;
    int selected;
  };
  const Case cases[] = {
      {"a prefix in another case", "prod", {"Test", "Production"}, 1},
      {"the first of two that match",
       "Production",
       {"Production", "Production2"},
       0},
      {"the longer name when it is saved",
       "production2",
       {"Production", "Production2"},
       1},
      {"no match selects the first", "Staging", {"Production", "Test"}, 0},
      {"an empty name selects the first", "", {"Production", "Test"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Server> servers;
    for (const std::string& name : c.servers) {
      servers.push_back({"host", name, "Key", "1"});
    }
    site_.SetServers(servers);
    // Saved anew for each case, because the previous run wrote its own server name to the profile
    // when it closed.
    site_.Save("Servername", c.saved);
    // -2 is neither an index nor CB_ERR, so a script that never ran can't pass for a result.
    int selected = -2;
    Run([&](ScriptedView& v) {
      selected = v.ComboSelection(kDatabaseBox);
      v.Press(kCancelButton);
    });
    EXPECT_EQ(selected, c.selected);
    // The member holds the entry's full name, not the saved text: "prod" becomes "Production".
    EXPECT_EQ(dialog().m_serverName, c.servers[c.selected]);
  }
}

TEST_F(LoginDialogTest, ReloadsTheServerListAtEveryOpening) {
  site_.SetServers(TwoServers());
  // The list is shared by all dialogs and outlives them. This entry must be gone after the
  // opening, which shows that loading replaces the list; the second round shows that it does not
  // grow to four.
  server_list().append({"stale", "Stale", "Key", "1"});
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Items items;
    Run([&](ScriptedView& v) {
      items = v.ComboItems(kDatabaseBox);
      v.Press(kCancelButton);
    });
    EXPECT_EQ(items, (Items{"Production", "Test"}));
    EXPECT_EQ(server_list().size(), 2u);
  }
}

TEST_F(LoginDialogTest, FillingTheBoxesRunsNoHandler) {
  // Each box filled sends EN_CHANGE; were the rule run, it would take the
  // boxes half filled and lose the group and role.
  site_.Save("UserName", "alice");
  site_.Save("Group", "eng");
  site_.Save("Role", "admin");
  site_.SetServers(TwoServers());
  // Cancel does not take the boxes, so the members checked below still hold what the opening left
  // in them.
  Run([](ScriptedView& v) { v.Press(kCancelButton); });
  EXPECT_EQ(dialog().m_group, "eng");
  EXPECT_EQ(dialog().m_role, "admin");
}

// --- The Login rule ---------------------------------------------------------

struct Typing {
  // One edit by the user. The order of the edits matters: a change in an edit box takes all boxes
  // into the members and runs the Login rule, while a change in the Database box does neither.
  int box;
  const char* text;
};

// The cases come in pairs that differ in order. With "pw" typed first, the rule sees "Production"
// and enables Login, and emptying the Database box afterwards leaves it enabled. With the box
// emptied first, typing "pw" takes the empty name and Login stays disabled.
TEST_F(LoginDialogTest, LoginIsEnabledOnlyWithAUserIdAPasswordAndAServerName) {
  struct Case {
    const char* name;
    bool servers;
    std::vector<Typing> typed;
    bool enabled;
  };
  const Case cases[] = {
      {"a password with the saved user and a server",
       true,
       {{kPasswordBox, "pw"}},
       true},
      {"deleting the user ID disables at once",
       true,
       {{kPasswordBox, "pw"}, {kUserIdBox, ""}},
       false},
      {"group and role are not needed",
       true,
       {{kPasswordBox, "pw"}, {kGroupBox, ""}, {kRoleBox, ""}},
       true},
      {"no password", true, {{kGroupBox, "ops"}, {kRoleBox, "dba"}}, false},
      {"no server: typing a name into the box is not re-checked",
       false,
       {{kPasswordBox, "pw"}, {kDatabaseBox, "Mine"}},
       false},
      {"no server: a name typed, then an edit box changes",
       false,
       {{kDatabaseBox, "Mine"}, {kPasswordBox, "pw"}},
       true},
      {"emptying the Database box alone is not re-checked",
       true,
       {{kPasswordBox, "pw"}, {kDatabaseBox, ""}},
       true},
      {"emptying the Database box, then an edit box changes",
       true,
       {{kDatabaseBox, ""}, {kPasswordBox, "pw"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The close of each run saves the user ID, and one case empties it, so it has to be restored
    // before the next opening.
    site_.Save("UserName", "alice");
    if (c.servers) {
      site_.SetServers(TwoServers());
    } else {
      site_.SetServers({});
    }
    bool enabled = false;
    Run([&](ScriptedView& v) {
      for (const Typing& t : c.typed) v.Type(t.box, t.text);
      // Read before Cancel, while the button still shows what the last edit led to.
      enabled = v.IsEnabled(kLoginButton);
      v.Press(kCancelButton);
    });
    EXPECT_EQ(enabled, c.enabled);
  }
}

// The box shows "Test" after the choice, but no edit box changes and Cancel takes nothing, so the
// member keeps the name from the opening.
TEST_F(LoginDialogTest, ChoosingAnotherServerDoesNotTakeTheBoxes) {
  site_.SetServers(TwoServers());
  Run([](ScriptedView& v) {
    v.Choose(kDatabaseBox, 1);
    v.Press(kCancelButton);
  });
  EXPECT_EQ(dialog().m_serverName, "Production");
}

// --- The private message WM_USER+25 ----------------------------------------

TEST_F(LoginDialogTest, RecheckEnablesLoginOnlyWithAGroupAndNeverDisablesIt) {
  struct Case {
    const char* name;
    std::vector<Typing> typed;  // the rule runs at each change
    bool disabled_before;       // Login disabled before the message
    bool enabled_after;
  };
  const Case cases[] = {
      {"user, password, group and server enable",
       {{kGroupBox, "eng"}, {kPasswordBox, "pw"}},
       true,
       true},
      {"without a group a disabled Login stays disabled",
       {{kPasswordBox, "pw"}},
       true,
       false},
      {"without a group an enabled Login stays enabled",
       {{kPasswordBox, "pw"}},
       false,
       true},
      {"without a password nothing changes", {{kGroupBox, "eng"}}, true, false},
  };
  site_.SetServers(TwoServers());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    site_.Save("UserName", "alice");
    // The first case types "eng" and its close saves it. Without this line the cases meant to have
    // no group would open with one.
    site_.Save("Group", "");
    bool after = false;
    // Starts at -1 so that the 0 expected below must come from the message.
    intptr_t answer = -1;
    Run([&](ScriptedView& v) {
      for (const Typing& t : c.typed) v.Type(t.box, t.text);
      // The members hold what the rule took; the button is set apart from
      // them, as another window could have left it.
      if (c.disabled_before) v.EnableControl(kLoginButton, false);
      answer = v.Send(WM_USER + 25);
      after = v.IsEnabled(kLoginButton);
      v.Press(kCancelButton);
    });
    EXPECT_EQ(after, c.enabled_after);
    EXPECT_EQ(answer, 0);
  }
}

TEST_F(LoginDialogTest, RecheckFillsTheBoxesFromTheMembers) {
  site_.SetServers(TwoServers());
  std::string database;
  Run([&](ScriptedView& v) {
    // The member still holds "Production" from the opening. The message writes the members back
    // into the boxes, which overwrites the typed text.
    v.Type(kDatabaseBox, "Elsewhere");  // the Database box is not taken
    v.Send(WM_USER + 25);
    database = v.GetText(kDatabaseBox);
    v.Press(kCancelButton);
  });
  EXPECT_EQ(database, "Production");
}

TEST_F(LoginDialogTest, OtherMessagesAreAnsweredWithZeroAndDoNothing) {
  site_.SetServers(TwoServers());
  intptr_t answer = -1;
  Run([&](ScriptedView& v) {
    v.Type(kUserIdBox, "alice");
    v.Type(kPasswordBox, "pw");
    // Typed last on purpose. A later change in an edit box would take "Elsewhere" into the member,
    // and a wrongly run recheck would then write the same text back unnoticed.
    v.Type(kDatabaseBox, "Elsewhere");
    answer = v.Send(WM_USER + 24);
    EXPECT_EQ(v.GetText(kDatabaseBox), "Elsewhere");
    v.Press(kCancelButton);
  });
  EXPECT_EQ(answer, 0);
}

// --- Login ------------------------------------------------------------------

TEST_F(LoginDialogTest, LoginBuildsTheReferenceOfTheSelectedServer) {
  site_.Save("UserName", "alice");
  site_.SetServers(TwoServers());
  int code = Run([](ScriptedView& v) {
    // The choice comes before the password because typing the password is what takes the new
    // selection into the members and enables Login.
    v.Choose(kDatabaseBox, 1);
    v.Type(kPasswordBox, "s3cret");
    EXPECT_TRUE(v.Press(kLoginButton));
  });
  EXPECT_EQ(code, IDOK);
  // Host, port and key all come from the second entry, in the form corbaloc:iiop:host:port/key.
  EXPECT_EQ(dialog().m_reference, "corbaloc:iiop:beta:2810/Gw2");
  EXPECT_EQ(dialog().m_serverName, "Test");
  EXPECT_EQ(dialog().m_userId, "alice");
  EXPECT_EQ(dialog().m_password, "s3cret");
  EXPECT_TRUE(messages_.messages().empty());
}

// No server is chosen here: the first entry is preselected at the opening, and typing the user ID
// and password is enough to enable Login.
TEST_F(LoginDialogTest, LoginWithEmptyGroupAndRoleClosesWithEmptyTexts) {
  site_.SetServers(TwoServers());
  int code = Run([](ScriptedView& v) {
    v.Type(kUserIdBox, "alice");
    v.Type(kPasswordBox, "pw");
    v.Press(kLoginButton);
  });
  EXPECT_EQ(code, IDOK);
  EXPECT_EQ(dialog().m_group, "");
  EXPECT_EQ(dialog().m_role, "");
  EXPECT_EQ(dialog().m_reference, "corbaloc:iiop:alpha:2809/Gateway");
}

// "pw" enables Login while "Production" is selected, and neither of the next two steps changes an
// edit box. That "Test" is saved all the same shows that Login takes the boxes once more before it
// builds the reference.
TEST_F(LoginDialogTest, ChoosingAgainAfterTypingLogsIntoTheChosenServer) {
  site_.Save("UserName", "alice");
  site_.SetServers(TwoServers());
  int code = Run([](ScriptedView& v) {
    v.Type(kPasswordBox, "pw");
    v.Type(kDatabaseBox, "Custom");
    v.Choose(kDatabaseBox, 1);
    EXPECT_TRUE(v.Press(kLoginButton));
  });
  EXPECT_EQ(code, IDOK);
  EXPECT_TRUE(messages_.messages().empty());
  EXPECT_EQ(dialog().m_reference, "corbaloc:iiop:beta:2810/Gw2");
  Entries entries = site_.ProfileEntries();
  // Keys are looked up in lower case in this map, whatever case they were saved in.
  EXPECT_EQ(entries["servername"], "Test");
  EXPECT_EQ(entries["lastior"], "corbaloc:iiop:beta:2810/Gw2");
}

// --- Login that builds nothing ----------------------------------------------

// Editing the Database box's text clears its selection, as in the window
// system's drop-down: Login then has no item to build a reference from, and
// neither Servername nor LastIOR names a server the user did not choose.
TEST_F(LoginDialogTest, AServerNameTypedIntoTheBoxLeavesNoServerToLogInTo) {
  struct Case {
    const char* name;
    ScriptedView::Script script;
    const char* saved_name;  // Servername after the close
  };
  const Case kCases[] = {
      {"a name of no entry, typed over the preselected one",
       [](ScriptedView& v) { v.Type(kDatabaseBox, "Custom"); }, "Custom"},
      {"a name of no entry, typed after choosing the second entry",
       [](ScriptedView& v) {
         v.Choose(kDatabaseBox, 1);
         v.Type(kDatabaseBox, "Custom");
       },
       "Custom"},
      {"the name of an entry, typed in full",
       [](ScriptedView& v) { v.Type(kDatabaseBox, "Test"); }, "Test"},
      {"the first letters of an entry",
       [](ScriptedView& v) { v.Type(kDatabaseBox, "Prod"); }, "Prod"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    site_.Save("UserName", "alice");
    // Puts the preselection back to the first entry. The case that types "Test" saves that name at
    // its close, and the next dialog would otherwise open with the second entry selected.
    site_.Save("Servername", "Production");
    site_.Save("LastIOR", "corbaloc:iiop:old:1/Old");
    site_.SetServers(TwoServers());
    messages_.clear();
    int code = Run([&c](ScriptedView& v) {
      c.script(v);
      // Even the exact name of an entry selects nothing: the typed text and the selection are
      // separate, and Login goes by the selection.
      EXPECT_EQ(v.ComboSelection(kDatabaseBox), CB_ERR);
      // This change takes the typed name into m_serverName. Together with the user ID and the
      // password that satisfies the rule, so Login is enabled although no entry is selected.
      v.Type(kPasswordBox, "pw");
      EXPECT_TRUE(v.Press(kLoginButton));
    });
    // The dialog closes with IDOK although no reference was built. A caller has to look at
    // m_reference, not at the code alone.
    EXPECT_EQ(code, IDOK);
    EXPECT_EQ(messages_.messages(), (Items{"System Exception"}));
    EXPECT_EQ(dialog().m_reference, "");
    EXPECT_EQ(dialog().m_serverName, c.saved_name);
    Entries entries = site_.ProfileEntries();
    EXPECT_EQ(entries["servername"], c.saved_name);
    // LastIOR is written only with a new reference, while IORString is emptied when there is none.
    EXPECT_EQ(entries["lastior"], "corbaloc:iiop:old:1/Old");
    EXPECT_EQ(entries["iorstring"], "");
  }
}

TEST_F(LoginDialogTest,
       LoginWithoutASelectionShowsSystemExceptionAndClosesWithIdok) {
  site_.Save("UserName", "alice");
  site_.Save("LastIOR", "corbaloc:iiop:old:1/Old");
  site_.SetServers(TwoServers());
  int code = Run([](ScriptedView& v) {
    // Clears the selection directly instead of relying on the edit below to do it. The typed text
    // equals the first entry's name and still must not stand in for a selection.
    v.ComboSelect(kDatabaseBox, CB_ERR);
    v.Type(kDatabaseBox, "Production");
    v.Type(kPasswordBox, "pw");
    EXPECT_TRUE(v.Press(kLoginButton));
  });
  EXPECT_EQ(code, IDOK);
  EXPECT_EQ(messages_.messages(), (Items{"System Exception"}));
  EXPECT_EQ(dialog().m_reference, "");
  Entries entries = site_.ProfileEntries();
  EXPECT_EQ(entries["lastior"], "corbaloc:iiop:old:1/Old");
  EXPECT_EQ(entries["iorstring"], "");
}

TEST_F(LoginDialogTest, LoginWithAnEmptyListBuildsAndWritesNothing) {
  site_.Save("UserName", "alice");
  site_.Save("LastIOR", "corbaloc:iiop:old:1/Old");
  site_.SetServers({});
  int code = Run([](ScriptedView& v) {
    v.Type(kDatabaseBox, "Typed");
    v.Type(kPasswordBox, "pw");
    EXPECT_TRUE(v.Press(kLoginButton));
  });
  EXPECT_EQ(code, IDOK);
  EXPECT_EQ(dialog().m_reference, "");
  // This message comes from the opening, as it does for a dialog that is cancelled. Login on an
  // empty list adds none, unlike Login without a selection, which shows "System Exception".
  EXPECT_EQ(messages_.messages(), (Items{"No server can be found!"}));
  // The comparison covers the whole profile, so it also checks that an empty list writes no
  // "namelen".
  EXPECT_EQ(site_.ProfileEntries(),
            (Entries{{"username", "alice"},
                     {"group", ""},
                     {"role", ""},
                     {"servername", "Typed"},
                     {"lastior", "corbaloc:iiop:old:1/Old"},
                     {"iorstring", ""}}));
}

// --- Cancel -----------------------------------------------------------------

TEST_F(LoginDialogTest, CancelSavesTheValuesOfTheLastTake) {
  struct Case {
    const char* name;
    std::function<void(ScriptedView&)> act;
    const char* user;
    const char* server;
  };
  const Case cases[] = {
      {"a new user ID was taken at its change",
       [](ScriptedView& v) { v.Type(kUserIdBox, "bob"); }, "bob", "Production"},
      {"a new selection alone was never taken",
       [](ScriptedView& v) { v.Choose(kDatabaseBox, 1); }, "alice",
       "Production"},
      {"a selection is taken with the next edit-box change",
       [](ScriptedView& v) {
         v.Choose(kDatabaseBox, 1);
         v.Type(kRoleBox, "dba");
       },
       "alice", "Test"},
  };
  site_.SetServers(TwoServers());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the "bob" of the first case. Servername is not reset, which works because the case
    // that saves "Test" comes last: a case added after it would open with "Test" selected.
    site_.Save("Username", "alice");
    int code = Run([&](ScriptedView& v) {
      c.act(v);
      v.Press(kCancelButton);
    });
    EXPECT_EQ(code, IDCANCEL);
    Entries entries = site_.ProfileEntries();
    EXPECT_EQ(entries["username"], c.user);
    EXPECT_EQ(entries["servername"], c.server);
  }
}

TEST_F(LoginDialogTest, CancelDoesNotTakeTheBoxes) {
  site_.Save("UserName", "alice");
  site_.SetServers(TwoServers());
  Run([](ScriptedView& v) {
    v.Type(kPasswordBox, "pw");
    // The password typed before this line caused the last take, so the text set here is in the box
    // but not in the member when Cancel closes the dialog.
    v.SetText(kDatabaseBox, "Elsewhere");
    v.Press(kCancelButton);
  });
  EXPECT_EQ(dialog().m_serverName, "Production");
  EXPECT_EQ(dialog().m_reference, "");
}

// --- The profile file at the close ------------------------------------------

TEST_F(LoginDialogTest, TheProfileAfterLoginHoldsEverythingButThePassword) {
  site_.SetServers(TwoServers());
  Run([](ScriptedView& v) {
    v.Type(kUserIdBox, "alice");
    v.Type(kGroupBox, "eng");
    v.Type(kRoleBox, "dba");
    v.Type(kPasswordBox, "Pa55-word");
    v.Press(kLoginButton);
  });
  // After Login both references are the new one; Cancel, tested next, treats the two differently.
  EXPECT_EQ(site_.ProfileEntries(),
            (Entries{{"servername", "Production"},
                     {"lastior", "corbaloc:iiop:alpha:2809/Gateway"},
                     {"username", "alice"},
                     {"group", "eng"},
                     {"role", "dba"},
                     {"namelen", "3"},
                     {"iorstring", "corbaloc:iiop:alpha:2809/Gateway"}}));
  // Searches the raw text, so the password would be found under any key or outside the entries.
  EXPECT_EQ(site_.ProfileText().find("Pa55-word"), std::string::npos);
}

TEST_F(LoginDialogTest, TheProfileAfterCancelKeepsLastIorAndEmptiesIorString) {
  // Both entries start with the same old reference, so the close shows which of them it keeps and
  // which it empties.
  site_.Save("LastIOR", "corbaloc:iiop:old:1/Old");
  site_.Save("IORString", "corbaloc:iiop:old:1/Old");
  site_.SetServers(TwoServers());
  Run([](ScriptedView& v) {
    v.Type(kUserIdBox, "alice");
    v.Type(kPasswordBox, "Pa55-word");
    v.Press(kCancelButton);
  });
  EXPECT_EQ(site_.ProfileEntries(),
            (Entries{{"lastior", "corbaloc:iiop:old:1/Old"},
                     {"iorstring", ""},
                     {"username", "alice"},
                     {"group", ""},
                     {"role", ""},
                     {"servername", "Production"},
                     {"namelen", "3"}}));
  EXPECT_EQ(site_.ProfileText().find("Pa55-word"), std::string::npos);
}

TEST_F(LoginDialogTest, AUserIdSavedAsUsernameIsOfferedAsUserName) {
  site_.SetServers(TwoServers());
  Run([](ScriptedView& v) {
    v.Type(kUserIdBox, "carol");
    v.Press(kCancelButton);
  });
  std::string offered;
  // The second dialog has only the profile to go by. It offers "carol" only if the name written by
  // the first close and the name read at the opening reach the same entry.
  Run([&](ScriptedView& v) {
    offered = v.GetText(kUserIdBox);
    v.Press(kCancelButton);
  });
  EXPECT_EQ(offered, "carol");
}

// --- Failures ---------------------------------------------------------------

TEST_F(LoginDialogTest, WithoutServersTheDialogSaysSoAndStillOpens) {
  struct Case {
    const char* name;
    std::function<void(LoginSite&)> prepare;
    Items messages;
  };
  const Case cases[] = {
      {"no setting",
       [](LoginSite&) {},
       {"Registry entry UserInfo not found!", "No server can be found!"}},
      {"an empty file",
       [](LoginSite& s) { s.SetServerFile(""); },
       {"No server can be found!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A site of its own for each case: the first one needs a site on which no server file was ever
    // set, so site_ is not used here, and the profile is read from this one too.
    LoginSite site;
    c.prepare(site);
    messages_.clear();
    bool opened_with_empty_list = false;
    Run([&](ScriptedView& v) {
      opened_with_empty_list = v.ComboCount(kDatabaseBox) == 0 &&
                               v.ComboSelection(kDatabaseBox) == CB_ERR;
      v.Press(kCancelButton);
    });
    EXPECT_TRUE(opened_with_empty_list);
    EXPECT_EQ(messages_.messages(), c.messages);
    EXPECT_EQ(site.ProfileEntries().count("namelen"), 0u);
  }
}

TEST_F(LoginDialogTest, AnExceptionInTheDialogStillSavesAndIsThrownOn) {
  site_.SetServers(TwoServers());
  view_ = std::make_unique<ScriptedView>([](ScriptedView& v) {
    v.Type(kUserIdBox, "dave");
    throw std::runtime_error("out of resources");
  });
  dialog_ = std::make_unique<COrvaLoginDialog>();
  // Calls DoModal directly so that the assertion covers just this call. The user ID was taken when
  // it was typed, before the throw, and that is the value the dialog saves on its way out.
  EXPECT_THROW(dialog_->DoModal(*view_), std::runtime_error);
  EXPECT_EQ(site_.ProfileEntries()["username"], "dave");
}

}  // namespace
}  // namespace lm::test
