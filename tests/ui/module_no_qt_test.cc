// Loading the module loads no Qt: the plug-in and Qt come in only when a
// window is needed, even where a display is named.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/test_env.h"

namespace lm::test {
namespace {

bool QtInThisProcess() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libQt6") != std::string::npos) return true;
  }
  return false;
}

TEST(ModuleWithoutWindow, LoadingTheModuleLoadsNoQtEvenWithADisplayNamed) {
  ScopedEnv display("DISPLAY", ":0");
  ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
  void* module = dlopen(LM_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  EXPECT_NE(dlsym(module, "ORVA_SQLDriverConnect"), nullptr);
  EXPECT_FALSE(QtInThisProcess());
  EXPECT_EQ(dlopen(LM_QT_PLUGIN, RTLD_NOW | RTLD_NOLOAD), nullptr);
  // The test hooks stay inside the module.
  for (const char* hook :
       {"_ZN2lm20SetDialogViewFactoryEPNS_17DialogViewFactoryE",
        "_ZN2lm25SetQtPluginPathForTestingERKNSt7__cxx1112basic_stringIcSt11"
        "char_traitsIcESaIcEEE",
        "_ZN2lm19SetMessagePresenterEPNS_16MessagePresenterE",
        "_ZN2lm35ShowWindowsWithoutDisplayForTestingEb"}) {
    EXPECT_EQ(dlsym(module, hook), nullptr) << hook;
  }
  // The module stays loaded: omniORB's clean-up at exit expects it.
}

}  // namespace
}  // namespace lm::test
