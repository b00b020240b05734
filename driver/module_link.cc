// Where the driver finds LoginDialog.so, and the copies it loads.
#include "driver/module_link.h"

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/status.h"
#include "driver/connection.h"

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

// The copies in namespaces of their own by number, for the functions below;
// each is set once, before its copy is first handed out, and never changed.
std::array<std::atomic<ModuleInstance*>, kNamespaces> g_copies{};

// Runs call(copy) on the home thread of copy N; once the copy's part of the
// exit has run there, gives ORVA_ERROR without calling it. The check is made
// on the home thread, so that it is ordered with that part of the exit.
template <size_t N, typename Call>
int32_t AtHome(Call call) {
  ModuleInstance& copy = *g_copies[N].load();
  return copy.home->Run(
      [&]() -> int32_t { return copy.finished ? ORVA_ERROR : call(copy); });
}

// The functions of the copies in namespaces of their own, as the driver
// calls them: each runs the copy's own function on the copy's home thread.
template <size_t N>
struct HomeCalls {
  static int32_t Connect(ConnectionResult* result, ConnectionRequest* request) {
    return AtHome<N>(
        [&](ModuleInstance& c) { return c.own.connect(result, request); });
  }
  static int32_t Disconnect(int32_t statement, int32_t port) {
    return AtHome<N>(
        [&](ModuleInstance& c) { return c.own.disconnect(statement, port); });
  }
  static int32_t Prepare(StatementRequest request, StatementResult* result) {
    return AtHome<N>(
        [&](ModuleInstance& c) { return c.own.prepare(request, result); });
  }
  static int32_t Execute(StatementRequest request, StatementResult* result) {
    return AtHome<N>(
        [&](ModuleInstance& c) { return c.own.execute(request, result); });
  }
  static int32_t Fetch(int32_t statement, int32_t trip, FetchResult* result) {
    return AtHome<N>([&](ModuleInstance& c) {
      return c.own.fetch(statement, trip, result);
    });
  }
  static int32_t Columns(CatalogPattern pattern, FetchResult* result) {
    return AtHome<N>(
        [&](ModuleInstance& c) { return c.own.columns(pattern, result); });
  }
  static int32_t Tables(CatalogPattern pattern, FetchResult* result) {
    return AtHome<N>(
        [&](ModuleInstance& c) { return c.own.tables(pattern, result); });
  }
  // After the copy's exit part a text is left to the end of the process.
  static void Release(void* text) {
    AtHome<N>([&](ModuleInstance& c) {
      c.own_release(text);
      return ORVA_SUCCESS;
    });
  }
};

struct CallsOfCopy {
  login_dialog::Module api;
  void (*release)(void*);
};

template <size_t... N>
constexpr std::array<CallsOfCopy, sizeof...(N)> MakeHomeCalls(
    std::index_sequence<N...>) {
  return {CallsOfCopy{
      {nullptr, &HomeCalls<N>::Connect, &HomeCalls<N>::Disconnect,
       &HomeCalls<N>::Prepare, &HomeCalls<N>::Execute, &HomeCalls<N>::Fetch,
       &HomeCalls<N>::Columns, &HomeCalls<N>::Tables},
      &HomeCalls<N>::Release}...};
}

constexpr std::array<CallsOfCopy, kNamespaces> kHomeCalls =
    MakeHomeCalls(std::make_index_sequence<kNamespaces>());

// The exit handler of the driver: each copy in a namespace of its own runs
// the destructors of its C++ objects (its C library's __cxa_finalize of
// everything, as its exit would) on its home thread, where its thread keys
// are its own. The dynamic linker's clean-up after the exit handlers would
// run them on the exiting thread, with that thread's values of the
// application's keys in place of the copy's; it finds them done.
void FinishCopies() {
  for (std::atomic<ModuleInstance*>& slot : g_copies) {
    ModuleInstance* copy = slot.load();
    if (copy == nullptr) continue;
    using Finalize = void (*)(void*);
    dlerror();
    auto finalize =
        reinterpret_cast<Finalize>(dlsym(copy->own.handle, "__cxa_finalize"));
    copy->home->Run([copy, finalize] {
      copy->finished = true;
      if (finalize != nullptr) finalize(nullptr);
    });
  }
}

// Loads copy number `number` (0: dlopen, else dlmopen into a new namespace,
// on the copy's home thread, which is started here) into *copy; a failure,
// with *copy null, saying what could not be loaded.
Status LoadCopy(size_t number, std::unique_ptr<ModuleInstance>* copy) {
  copy->reset();
  const std::string path = ModulePath();
  auto instance = std::make_unique<ModuleInstance>();
  instance->number = number;
  login_dialog::LoadError failure;
  bool loaded = false;
  if (number == 0) {
    loaded = login_dialog::Load(path, &instance->own, &failure);
  } else {
    instance->home = new HomeThread();
    loaded = instance->home->Run([&] {
      return login_dialog::LoadInNewNamespace(path, &instance->own, &failure);
    });
  }
  if (!loaded) {
    // The home thread stays, idle: no further copy is tried after one
    // that could not be loaded.
    return Status::Failure(failure.function.empty()
                               ? "cannot load " + path + Because(failure.reason)
                               : std::string(kModuleFile) +
                                     " has no function " + failure.function +
                                     Because(failure.reason));
  }
  instance->own_release = login_dialog::FindFree(instance->own);
  if (instance->own_release == nullptr) instance->own_release = &std::free;
  if (number == 0) {
    instance->api = instance->own;
    instance->release = instance->own_release;
    *copy = std::move(instance);
    return Status();
  }
  dlerror();
  instance->environment =
      static_cast<char***>(dlsym(instance->own.handle, "environ"));
  instance->api = kHomeCalls[number].api;
  instance->api.handle = instance->own.handle;
  instance->release = kHomeCalls[number].release;
  static const bool exit_handler = std::atexit(&FinishCopies) == 0;
  (void)exit_handler;
  g_copies[number].store(instance.get());
  *copy = std::move(instance);
  return Status();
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
  std::unique_ptr<ModuleInstance> instance;
  if (const Status loaded = LoadCopy(number, &instance); !loaded.ok()) {
    if (number == 0) {
      diag->Add("08001", loaded.message());
      return nullptr;
    }
    all.limit = number;
    diag->Add("08004",
              "no further copy of LoginDialog.so can be loaded for this "
              "connection (" +
                  loaded.message() + "); " + std::to_string(number) +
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
