// The flow tests' fixture.
#include "tests/bridge/flow_fixture.h"

#include <cstring>
#include <thread>

#include "login/profile.h"

namespace lm::test {

// Gives each test its own settings folder, start file, saved reference and gateway, and a retry
// clock that counts. The constructor puts all of that in place without starting the gateway, so a
// test can still change it. Each connect first frees what an earlier prompt left in the request
// and then fills the request again. At the end the copies are freed, the process-wide bridge
// session is released and the former clock is put back, since this state outlives a single test.
void CountingClock::Wait(std::chrono::milliseconds duration) {
  ++waits;
  total += duration;
  if (real) std::this_thread::sleep_for(duration);
}

namespace {
// Arrays rather than literals because the request's fields are plain char pointers.
// FreePromptCopies also knows these texts by their address, not by their content.
char g_user[] = "alice", g_password[] = "p&ss\"w<rd>", g_group[] = "eng",
     g_role[] = "admin";
}  // namespace

FlowTest::FlowTest()
    : config_dirs_("XDG_CONFIG_DIRS", nullptr),
      config_home_("XDG_CONFIG_HOME", nullptr),
      clock_before_(SetRetryClock(&clock_)),
      request_(new ConnectionRequest{g_user, g_password, g_group, g_role,
                                     nullptr, 0}),
      result_(new ConnectionResult) {
  // Set before SaveLastIor, so that the profile is written under the temporary folder.
  setenv("XDG_CONFIG_DIRS", temp_.File("xdg").c_str(), 1);
  setenv("XDG_CONFIG_HOME", temp_.File("home").c_str(), 1);
  site_ = temp_.File("site");
  SetDestinationPath(site_);
  temp_.Write("site/runserver.bat", "exit 0\n");
  SaveLastIor(gateway_.reference());
  std::memset(result_.get(), 0, sizeof *result_);
}

FlowTest::~FlowTest() {
  FreePromptCopies();
  // Leave the module as a fresh load would have it for the next test.
  TheBridgeSession().Release();
  // clock_ dies with the fixture, so the module must not keep its address.
  SetRetryClock(clock_before_);
}

void FlowTest::SetDestinationPath(const std::string& folder) {
  temp_.Write("xdg/Norbeck/DoZod-ODBC.conf",
              "[UserInfo]\nDestinationPath=" + folder + "\n");
}

void FlowTest::RemoveMachineSetting() {
  std::remove(temp_.File("xdg/Norbeck/DoZod-ODBC.conf").c_str());
}

void FlowTest::MachineSettingWithoutValue() {
  temp_.Write("xdg/Norbeck/DoZod-ODBC.conf", "[UserInfo]\nOther=1\n");
}

void FlowTest::SaveLastIor(const std::string& reference) {
  WriteProfileString("Login", "LastIOR", reference);
}

int32_t FlowTest::Connect(int32_t prompt) {
  FreePromptCopies();
  request_->user = g_user;
  request_->password = g_password;
  request_->group = g_group;
  request_->role = g_role;
  request_->gateway_ior = nullptr;
  request_->prompt = prompt;
  return ORVA_SQLDriverConnect(result_.get(), request_.get());
}

int32_t FlowTest::ConnectSilently() { return Connect(0); }

void FlowTest::FreePromptCopies() {
  // The prompt's copies belong to the request, that is to this caller: every
  // field that points at none of the fixture's own texts is one.
  auto own = [this](const char* text) {
    // Compares addresses: a copy that also reads "alice" is still a copy and has to be freed.
    for (const char* fixed : {g_user, g_password, g_group, g_role}) {
      if (text == fixed) return true;
    }
    for (const std::string& credential : credentials_) {
      if (text == credential.data()) return true;
    }
    return text == nullptr;
  };
  for (char** field : {&request_->user, &request_->password, &request_->group,
                       &request_->role, &request_->gateway_ior}) {
    if (!own(*field)) free(*field);
  }
  // Leaves no freed pointer behind, so a second call in a row frees nothing.
  request_->user = g_user;
  request_->password = g_password;
  request_->group = g_group;
  request_->role = g_role;
  request_->gateway_ior = nullptr;
}

void FlowTest::StartAndConnect() {
  gateway_.Start();
  ASSERT_EQ(ConnectSilently(), ORVA_SUCCESS)
      << ::testing::PrintToString(messages());
  // Tests that begin here compare only the calls they make themselves.
  gateway_.ClearCalls();
}

int32_t FlowTest::ConnectSilentlyAs(std::string user, std::string password,
                                    std::string group, std::string role) {
  // Has to run before credentials_ is replaced. It knows the old texts by their addresses, and
  // once those are gone it would take the fields for prompt copies and free them.
  FreePromptCopies();
  credentials_ = {std::move(user), std::move(password), std::move(group),
                  std::move(role)};
  request_->user = credentials_[0].data();
  request_->password = credentials_[1].data();
  request_->group = credentials_[2].data();
  request_->role = credentials_[3].data();
  request_->gateway_ior = nullptr;
  request_->prompt = 0;
  return ORVA_SQLDriverConnect(result_.get(), request_.get());
}

int32_t FlowTest::ConnectWithDialog() {
  FreePromptCopies();
  request_->user = request_->password = request_->group = request_->role =
      request_->gateway_ior = nullptr;
  request_->prompt = 1;
  return ORVA_SQLDriverConnect(result_.get(), request_.get());
}

void FlowTest::ExpectMembers(const SessionMembers& members) {
  EXPECT_EQ(session().document != nullptr, members.document);
  EXPECT_EQ(!CORBA::is_nil(session().orb.in()), members.orb);
  EXPECT_EQ(!CORBA::is_nil(session().gateway.in()), members.gateway);
  EXPECT_EQ(session().server_objid.has_value(), members.server);
  EXPECT_EQ(session().session_objid.has_value(), members.session);
  EXPECT_EQ(session().odbc_service_objid.has_value(), members.odbc);
}

bool FlowTest::OrbAlive() {
  try {
    // A destroyed ORB raises a CORBA exception here. Turning the text into an object does not
    // contact the gateway, so the answer holds after Kill too; the session's orb must not be nil.
    CORBA::Object_var object =
        session().orb->string_to_object(gateway_.reference().c_str());
    return true;
  } catch (const CORBA::Exception&) {
    return false;
  }
}

void FlowTest::WriteServerFile(std::string_view text) {
  temp_.Write("site/odbc.cfg", text);
}

std::string FlowTest::ServerFileFor(const TestGateway& gateway) {
  return "iiopServerCount=1\n"
         "IIOP_SERVER_1_HOST=127.0.0.1\n"
         "IIOP_SERVER_1_NAME=Local\n"
         "IIOP_SERVER_1_MARKER=" +
         gateway.key() +
         "\n"
         "IIOP_SERVER_1_PORT=" +
         std::to_string(gateway.port()) + "\n";
}

}  // namespace lm::test
