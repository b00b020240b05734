// include/login_dialog_loader.h: the eight functions found in the built
// module, each under its own name, and what a caller learns when a copy
// cannot be used.
#include "login_dialog_loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_env.h"

namespace lm::test {
namespace {

TEST(LoginDialogLoader, FindsEachOfTheEightFunctionsUnderItsName) {
  login_dialog::Module module;
  login_dialog::LoadError error;
  ASSERT_TRUE(login_dialog::Load(LM_MODULE_PATH, &module, &error))
      << error.function << ": " << error.reason;
  ASSERT_NE(module.handle, nullptr);
  const struct {
    const char* name;
    void* found;
  } kFunctions[] = {
      {"ORVA_SQLDriverConnect", reinterpret_cast<void*>(module.connect)},
      {"ORVA_SQLDisconnect", reinterpret_cast<void*>(module.disconnect)},
      {"ORVA_SQLPrepare", reinterpret_cast<void*>(module.prepare)},
      {"ORVA_SQLExecute", reinterpret_cast<void*>(module.execute)},
      {"ORVA_SQLFetch", reinterpret_cast<void*>(module.fetch)},
      {"ORVA_SQLColumns", reinterpret_cast<void*>(module.columns)},
      {"ORVA_SQLTables", reinterpret_cast<void*>(module.tables)},
      {"ORVA_SQLCancel", reinterpret_cast<void*>(module.cancel)},
  };
  for (const auto& f : kFunctions) {
    SCOPED_TRACE(f.name);
    EXPECT_NE(f.found, nullptr);
    EXPECT_EQ(f.found, dlsym(module.handle, f.name));
  }
  dlclose(module.handle);
}

// --- Error paths -------------------------------------------------------------

TEST(LoginDialogLoaderErrors, SaysWhichStepFailedAndLeavesTheModuleAsItWas) {
  TempDir dir;
  const struct {
    const char* name;
    std::string path;
    const char* function;  // "" when dlopen itself fails
    // Only a part of the reason is compared; the rest of the text may be worded differently.
    std::string reason_holds;
  } kCases[] = {
      {"no file at the path", dir.File("LoginDialog.so"), "",
       dir.File("LoginDialog.so")},
      {"a shared object that lacks a function", LM_LOADER_FIXTURE,
       "ORVA_SQLTables", "undefined symbol: ORVA_SQLTables"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    login_dialog::Module module;
    int marker = 0;
    // A non-null handle that no dlopen returned, so that a Load that clears or replaces the handle
    // on failure shows up below.
    module.handle = &marker;
    login_dialog::LoadError error;
    // Stale text, so that the first case, which expects "", proves that Load resets the field.
    error.function = "left over";
    EXPECT_FALSE(login_dialog::Load(c.path, &module, &error));
    EXPECT_EQ(error.function, c.function);
    EXPECT_NE(error.reason.find(c.reason_holds), std::string::npos)
        << error.reason;
    EXPECT_EQ(module.handle, &marker);
    // The fixture does have ORVA_SQLDriverConnect, so a Load that stored each function as it found
    // it could leave this one set.
    EXPECT_EQ(module.connect, nullptr);
    // The copy that lacked a function was closed again.
    EXPECT_EQ(dlopen(c.path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  }
}

}  // namespace
}  // namespace lm::test
