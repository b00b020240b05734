// The flow tests' fixture.
#include "tests/bridge/flow_fixture.h"

#include <cstring>
#include <thread>

#include "login/profile.h"

namespace lm::test {

void CountingClock::Wait(std::chrono::milliseconds duration) {
  ++waits;
  total += duration;
  if (real) std::this_thread::sleep_for(duration);
}

std::string Pieces(std::initializer_list<std::pair<std::string, int>> pieces) {
  std::string text;
  for (const auto& [piece, blanks] : pieces) {
    text += piece;
    text.append(static_cast<size_t>(blanks), ' ');
  }
  return text;
}

FlowTest::FlowTest()
    : config_dirs_("XDG_CONFIG_DIRS", nullptr),
      config_home_("XDG_CONFIG_HOME", nullptr),
      clock_before_(SetRetryClock(&clock_)),
      request_(new ConnectionRequest),
      result_(new ConnectionResult) {
  setenv("XDG_CONFIG_DIRS", temp_.File("xdg").c_str(), 1);
  setenv("XDG_CONFIG_HOME", temp_.File("home").c_str(), 1);
  site_ = temp_.File("site");
  SetDestinationPath(site_);
  temp_.Write("site/runserver.bat", "exit 0\n");
  SaveLastIor(gateway_.reference());
  std::memset(result_.get(), 0, sizeof *result_);
}

FlowTest::~FlowTest() {
  // Leave the module as a fresh load would have it for the next test.
  TheBridgeSession().Release();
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

int32_t FlowTest::ConnectSilently() {
  static char user[] = "alice", password[] = "p&ss\"w<rd>", group[] = "eng",
              role[] = "admin";
  request_->user = user;
  request_->password = password;
  request_->group = group;
  request_->role = role;
  request_->gateway_ior = nullptr;
  request_->prompt = 0;
  return ORVA_SQLDriverConnect(result_.get(), request_.get());
}

void FlowTest::StartAndConnect() {
  gateway_.Start();
  ASSERT_EQ(ConnectSilently(), ORVA_SUCCESS) << ::testing::PrintToString(messages());
  gateway_.ClearCalls();
}

}  // namespace lm::test
