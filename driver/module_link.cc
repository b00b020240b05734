// Where the driver finds LoginDialog.so, and the copies it loads.
#include "driver/module_link.h"

#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "driver/handles.h"

extern char** environ;

namespace lm::driver {
namespace {

constexpr char kModuleFile[] = "LoginDialog.so";

// glibc's link-map namespaces (DL_NNS), the driver's own among them: each
// copy of the module past the first takes one.
constexpr size_t kNamespaces = 16;

// ": why", or nothing when there is no reason to give.
std::string Because(const std::string& why) {
  return why.empty() ? std::string() : ": " + why;
}

// True when the process runs under AddressSanitizer: its runtime aborts the
// process when it is loaded into a second namespace (it must come first in
// the program's own list), so that only the first copy can be had.
bool UnderAddressSanitizer() {
  return dlsym(RTLD_DEFAULT, "__asan_init") != nullptr;
}

struct Instances {
  std::mutex lock;  // held only to look at or change the list
  std::vector<std::unique_ptr<ModuleInstance>> loaded;
  // Lowered when a copy cannot be loaded.
  size_t limit = UnderAddressSanitizer() ? 1 : kNamespaces;
};

// Keeps the driver itself loaded to the end of the process. The driver
// manager unloads a driver when its last environment is freed and loads it
// again for the next; the copies of the module in namespaces of their own
// are never unloaded, and a driver loaded afresh would not know them and
// would take new namespaces for new copies until none is left.
void StayLoaded() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&StayLoaded), &info) != 0 &&
      info.dli_fname != nullptr) {
    dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

Instances& All() {
  static Instances* all = [] {  // never destroyed: the copies stay loaded
    StayLoaded();               // to the end, and so does the driver
    return new Instances();
  }();
  return *all;
}

// A copy of the driver's environment as it is now, for a copy of the module
// with a C library of its own: that library's environ was set once, when it
// was loaded, to the array the driver's had then, which a later setenv or
// putenv of the application may have replaced and freed since. The copy is
// never changed by the driver after it is handed over.
char** SnapshotOfEnvironment() {
  size_t count = 0;
  while (environ != nullptr && environ[count] != nullptr) ++count;
  char** copy = new char*[count + 1];
  for (size_t i = 0; i < count; ++i) copy[i] = strdup(environ[i]);
  copy[count] = nullptr;
  return copy;
}

void FreeSnapshot(char** snapshot) {
  if (snapshot == nullptr) return;
  for (char** entry = snapshot; *entry != nullptr; ++entry) std::free(*entry);
  delete[] snapshot;
}

// Hands the driver's environment of now to a copy in a namespace of its own.
// The snapshot it had before is released unless its C library has put an
// array of its own in place since (a setenv inside the module), which may
// still point at the old texts.
void RefreshEnvironment(ModuleInstance* instance) {
  if (instance->environment == nullptr) return;
  char** fresh = SnapshotOfEnvironment();
  char** before = *instance->environment;
  *instance->environment = fresh;
  if (before == instance->snapshot) FreeSnapshot(instance->snapshot);
  instance->snapshot = fresh;
}

// Loads copy number `number` (0: dlopen, else dlmopen into a new namespace).
std::unique_ptr<ModuleInstance> LoadCopy(size_t number, std::string* error) {
  const std::string path = ModulePath();
  auto instance = std::make_unique<ModuleInstance>();
  instance->number = number;
  login_dialog::LoadError failure;
  const bool loaded =
      number == 0
          ? login_dialog::Load(path, &instance->api, &failure)
          : login_dialog::LoadInNewNamespace(path, &instance->api, &failure);
  if (!loaded) {
    *error = failure.function.empty()
                 ? "cannot load " + path + Because(failure.reason)
                 : std::string(kModuleFile) + " has no function " +
                       failure.function + Because(failure.reason);
    return nullptr;
  }
  instance->release = login_dialog::FindFree(instance->api);
  if (instance->release == nullptr) instance->release = &std::free;
  if (number > 0) {
    dlerror();
    instance->environment =
        static_cast<char***>(dlsym(instance->api.handle, "environ"));
  }
  return instance;
}

}  // namespace

std::string ModulePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ModulePath), &info) == 0 ||
      info.dli_fname == nullptr) {
    return kModuleFile;
  }
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return kModuleFile;
  return path.substr(0, slash + 1) + kModuleFile;
}

ModuleInstance* TakeInstance(Diagnostics* diag) {
  Instances& all = All();
  std::lock_guard<std::mutex> lock(all.lock);
  for (auto& instance : all.loaded) {
    if (!instance->in_use) {
      instance->in_use = true;
      RefreshEnvironment(instance.get());
      return instance.get();
    }
  }
  const size_t number = all.loaded.size();
  if (number >= all.limit && UnderAddressSanitizer()) {
    diag->Add("08004",
              "the driver holds one connection at a time in a process that "
              "runs under AddressSanitizer (its runtime cannot be loaded "
              "into the link-map namespace of a further copy of "
              "LoginDialog.so) and it is open; disconnect it first");
    return nullptr;
  }
  if (number >= all.limit) {
    diag->Add("08004",
              "the driver holds at most " + std::to_string(all.limit) +
                  " connections at once (one copy of LoginDialog.so each, "
                  "in a link-map namespace of its own) and all are open; "
                  "disconnect one first");
    return nullptr;
  }
  std::string error;
  std::unique_ptr<ModuleInstance> instance = LoadCopy(number, &error);
  if (instance == nullptr) {
    if (number == 0) {
      diag->Add("08001", error);
      return nullptr;
    }
    all.limit = number;
    diag->Add("08004",
              "no further copy of LoginDialog.so can be loaded for this "
              "connection (" +
                  error + "); " + std::to_string(number) +
                  " connections are open. glibc's namespaces or the static "
                  "TLS it reserves at start are used up "
                  "(GLIBC_TUNABLES=glibc.rtld.nns and "
                  "glibc.rtld.optional_static_tls raise them)");
    return nullptr;
  }
  instance->in_use = true;
  RefreshEnvironment(instance.get());
  all.loaded.push_back(std::move(instance));
  return all.loaded.back().get();
}

void GiveBackInstance(ModuleInstance* instance) {
  if (instance == nullptr) return;
  std::lock_guard<std::mutex> lock(All().lock);
  instance->in_use = false;
}

const login_dialog::Module* LoadModule(const Connection* dbc, Diagnostics* diag,
                                       std::string_view sqlstate) {
  if (dbc->module != nullptr) return &dbc->module->api;
  diag->Add(sqlstate, "the connection is not open");
  return nullptr;
}

size_t MaxInstances() {
  std::lock_guard<std::mutex> lock(All().lock);
  return All().limit;
}

size_t InstancesInUse() {
  std::lock_guard<std::mutex> lock(All().lock);
  size_t count = 0;
  for (const auto& instance : All().loaded) count += instance->in_use ? 1 : 0;
  return count;
}

}  // namespace lm::driver
