// LoginDialog.so as the driver loads it: dlopen and dlclose without a call
// send nothing and leave nothing behind, the eight functions are found under
// their plain names, and nothing internal leaves the module.
#include <cxxabi.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_env.h"
#include "tests/support/test_gateway.h"

namespace lm::test {
namespace {

constexpr char kModule[] = LM_MODULE_PATH;

const char* const kExports[] = {
    "ORVA_SQLDriverConnect", "ORVA_SQLPrepare", "ORVA_SQLExecute",
    "ORVA_SQLFetch",         "ORVA_SQLColumns", "ORVA_SQLTables",
    "ORVA_SQLDisconnect",    "ORVA_SQLCancel",
};

// The module never reads the user's own settings here.
class ModuleTest : public ::testing::Test {
 protected:
  TempDir config_;
  ScopedEnv config_home_{"XDG_CONFIG_HOME", config_.File("home").c_str()};
  ScopedEnv config_dirs_{"XDG_CONFIG_DIRS", config_.File("etc").c_str()};
};

bool IsLoaded() {
  void* handle = dlopen(kModule, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// The defined symbols of the module's dynamic symbol table, demangled.
std::vector<std::string> ExportedSymbols() {
  const std::vector<std::string> command = {LM_NM, "-D", "--defined-only",
                                            "--format=posix", kModule};
  const ProgramEnd end = RunProgram(command);
  std::vector<std::string> names;
  std::istringstream lines(end.out);
  for (std::string line; std::getline(lines, line);) {
    // "NAME TYPE VALUE [SIZE]"; a mangled name holds no blank.
    std::string mangled = line.substr(0, line.find(' '));
    int status = 0;
    char* demangled =
        abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    names.push_back(status == 0 ? demangled : mangled);
    std::free(demangled);
  }
  EXPECT_EQ(end.exit_code, 0)
      << LM_NM << " -D --defined-only --format=posix " << kModule << "\n"
      << end.err;
  return names;
}

TEST_F(ModuleTest, LoadingAndUnloadingWithoutACallSendsNothing) {
  TestGateway gateway;
  gateway.Start();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    void* handle = dlopen(kModule, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_EQ(dlclose(handle), 0) << dlerror();
    EXPECT_FALSE(IsLoaded()) << "dlclose left the module loaded";
  }
  EXPECT_TRUE(gateway.Calls().empty());
  EXPECT_TRUE(gateway.IsRunning());
}

TEST_F(ModuleTest, AHostEndsCleanlyWhetherItUnloadsTheModuleOrNot) {
  // The module's shut-down runs at dlclose, or at exit after the module's
  // own static objects and omniORB's final clean-up have had their turn.
  const char* const kWays[] = {"unload", nullptr};
  for (const char* way : kWays) {
    SCOPED_TRACE(way ? way : "exit with the module loaded");
    std::vector<std::string> argv = {LM_MODULE_HOST_HELPER, kModule};
    if (way) argv.push_back(way);
    ProgramEnd end = RunHelper(argv);
    EXPECT_TRUE(end.exited) << "signal " << end.signal << "\n" << end.out;
    EXPECT_EQ(end.exit_code, 0) << end.out;
  }
}

TEST_F(ModuleTest, TheSevenFunctionsAreFoundUnderTheirPlainNames) {
  void* handle = dlopen(kModule, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  for (const char* name : kExports) {
    SCOPED_TRACE(name);
    EXPECT_NE(dlsym(handle, name), nullptr);
  }
  // Internal names stay inside: the bridge session, a skeleton's vtable.
  EXPECT_EQ(dlsym(handle, "_ZN2lm17TheBridgeSessionEv"), nullptr);
  EXPECT_EQ(dlsym(handle, "_ZTV24POA_LmCorbaServiceGateway"), nullptr);
  EXPECT_EQ(dlclose(handle), 0);
}

TEST_F(ModuleTest, OnlyTheFunctionsAndTheGeneratedClientCodeAreExported) {
  // The eight functions, and the client side of the generated code: the
  // proxy, the types with their members, their TypeCodes and their Any
  // operators.
  const char* const kPrefixes[] = {
      "ORVA_SQL",
      "_tc_Lm",
      "_tc_lm_uid_t",
      "operator<<=(CORBA::Any&, Lm",
      "operator<<=(CORBA::Any&, _objref_Lm",
      "operator>>=(CORBA::Any const&, Lm",
      "operator>>=(CORBA::Any const&, _objref_Lm",
  };
  const char* const kClasses[] = {
      "LmCorbaServiceGateway",
      "LmCorbaServiceGateway_Helper",
      "_objref_LmCorbaServiceGateway",
      "LmByteSeq_t",
      "LmBufferSeq_t",
      "LmMimeType_s",
      "LmPropertySet_s",
      "LmStringValue_u",
  };
  const char* const kWrappers[] = {"typeinfo for ", "typeinfo name for ",
                                   "vtable for ", "non-virtual thunk to ",
                                   "virtual thunk to "};
  std::vector<std::string> symbols = ExportedSymbols();
  ASSERT_FALSE(symbols.empty());
  for (std::string name : symbols) {
    SCOPED_TRACE(name);
    for (const char* wrapper : kWrappers) {
      if (name.rfind(wrapper, 0) == 0) name.erase(0, std::strlen(wrapper));
    }
    bool allowed = false;
    for (const char* prefix : kPrefixes) {
      allowed = allowed || name.rfind(prefix, 0) == 0;
    }
    for (const char* type : kClasses) {
      std::string member = std::string(type) + "::";
      allowed = allowed || name == type || name.rfind(member, 0) == 0;
    }
    EXPECT_TRUE(allowed);
    EXPECT_EQ(name.find("lm::"), std::string::npos);
    EXPECT_EQ(name.find("POA_"), std::string::npos);
    EXPECT_EQ(name.find("_impl_"), std::string::npos);
  }
}

}  // namespace
}  // namespace lm::test
