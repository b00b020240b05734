// The benchmarks' session: folders, gateway, silent connect.
#include "bench/bench_session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "login/profile.h"
#include "tests/support/client_orb.h"

namespace lm::bench {
namespace {

char kUser[] = "alice";
// The password holds &, a double quote, < and >, characters with a meaning in XML markup.
char kPassword[] = "p&ss\"w<rd>";
char kGroup[] = "eng";
char kRole[] = "admin";

}  // namespace

BenchSession::BenchSession()
    : config_dirs_("XDG_CONFIG_DIRS", nullptr),
      config_home_("XDG_CONFIG_HOME", nullptr),
      request_(new ConnectionRequest),
      result_(new ConnectionResult) {
  // Both variables must name the temporary folder before WriteProfileString below, since the
  // profile is kept under XDG_CONFIG_HOME.
  setenv("XDG_CONFIG_DIRS", folder_.File("xdg").c_str(), 1);
  setenv("XDG_CONFIG_HOME", folder_.File("home").c_str(), 1);
  folder_.Write("xdg/Norbeck/DoZod-ODBC.conf",
                "[UserInfo]\nDestinationPath=" + folder_.File("site") + "\n");
  folder_.Write("site/runserver.bat", "exit 0\n");
  WriteProfileString("Login", "LastIOR", gateway_.reference());
  // Plain new leaves the fields of a plain struct unset; zeroing them gives DisconnectOnce a
  // defined port_number even before a connect has succeeded.
  std::memset(result_.get(), 0, sizeof *result_);
  gateway_.ShutdownStays();
  gateway_.Start();
}

BenchSession::~BenchSession() {
  // An exception leaving a destructor would end the program, so a failed disconnect is just
  // printed. The gateway member is still alive at this point.
  try {
    Disconnect();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench: %s\n", e.what());
  }
}

int32_t BenchSession::ConnectOnce() {
  request_->user = kUser;
  request_->password = kPassword;
  request_->group = kGroup;
  request_->role = kRole;
  request_->gateway_ior = nullptr;
  request_->prompt = 0;
  int32_t status = ORVA_SQLDriverConnect(result_.get(), request_.get());
  connected_ = status == ORVA_SUCCESS;
  return status;
}

int32_t BenchSession::DisconnectOnce() {
  // The proxy goes first because the disconnect destroys the ORB it belongs to. If the disconnect
  // fails, the next call of proxy() makes a new one.
  proxy_ = LmCorbaServiceGateway::_nil();
  int32_t status = ORVA_SQLDisconnect(0, result_->port_number);
  // After a failure connected_ stays true, so a later Disconnect, such as the destructor's, tries
  // again.
  if (status == ORVA_SUCCESS) connected_ = false;
  return status;
}

void BenchSession::Connect() {
  if (connected_) return;
  if (ConnectOnce() != ORVA_SUCCESS) {
    throw std::runtime_error("connect failed");
  }
}

void BenchSession::Disconnect() {
  if (!connected_) return;
  if (DisconnectOnce() != ORVA_SUCCESS) {
    throw std::runtime_error("disconnect failed");
  }
}

LmCorbaServiceGateway_ptr BenchSession::proxy() {
  Connect();
  if (CORBA::is_nil(proxy_.in())) {
    CORBA::ORB_var orb = test::InitClientOrb();  // the module's own ORB
    CORBA::Object_var object =
        orb->string_to_object(gateway_.reference().c_str());
    proxy_ = LmCorbaServiceGateway::_narrow(object.in());
    if (CORBA::is_nil(proxy_.in())) {
      throw std::runtime_error("the gateway does not narrow");
    }
  }
  // The reference is lent: proxy_ keeps ownership, so the caller must not release it.
  return proxy_.in();
}

std::vector<std::string> BenchSession::TakeMessages() {
  std::vector<std::string> messages = messages_.messages();
  messages_.clear();
  return messages;
}

long ResidentPages() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) return -1;
  long size = 0;
  long resident = -1;
  // Unless both numbers are read the result is -1; a line starting with 2500 600 gives 600.
  if (std::fscanf(file, "%ld %ld", &size, &resident) != 2) resident = -1;
  std::fclose(file);
  return resident;
}

}  // namespace lm::bench
