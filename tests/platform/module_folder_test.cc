// The plug-ins are found beside the module, wherever it was loaded from:
// a copy of a module that carries the code, loaded from temporary folders,
// names its own folder each time, and never the program's.
#include "platform/module_folder.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/test_env.h"

namespace lm::test {
namespace {

using ProbeFn = void (*)(const char*, char*, size_t);

// Where the copy of the probe module at folder/Probe.so finds file_name.
std::string FoundFrom(const std::string& folder, const char* file_name) {
  std::filesystem::create_directories(folder);
  const std::string module = folder + "/Probe.so";
  std::filesystem::copy_file(LM_MODULE_FOLDER_PROBE, module,
                             std::filesystem::copy_options::overwrite_existing);
  void* library = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return std::string("dlopen: ") + dlerror();
  auto probe = reinterpret_cast<ProbeFn>(dlsym(library, "module_folder_probe"));
  if (probe == nullptr) return "no module_folder_probe";
  char path[4096] = "";
  probe(file_name, path, sizeof path);
  dlclose(library);
  return path;
}

TEST(ModuleFolder, APlugInIsFoundInTheFolderOfTheModuleThatAsks) {
  TempDir temp;
  const std::string kFolders[] = {temp.File("one"),
                                  temp.File("a folder with blanks & more")};
  for (const std::string& folder : kFolders) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(FoundFrom(folder, "LoginDialogTls.so"),
              folder + "/LoginDialogTls.so");
    EXPECT_EQ(FoundFrom(folder, "LoginDialogQt.so"),
              folder + "/LoginDialogQt.so");
  }
}

TEST(ModuleFolder, InTheProgramItselfTheProgramsFolderIsTheModuleFolder) {
  const std::filesystem::path program =
      std::filesystem::canonical("/proc/self/exe");
  const std::filesystem::path found = PathBesideModule("x");
  EXPECT_EQ(found.filename(), "x");
  EXPECT_EQ(std::filesystem::canonical(found.parent_path()),
            program.parent_path())
      << found;
}

}  // namespace
}  // namespace lm::test
