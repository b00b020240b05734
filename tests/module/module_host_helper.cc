// module_host_helper MODULE [unload]: a host in miniature. Loads MODULE
// with dlopen, unloads it again with dlclose when asked, and returns from
// main, so that the module's start-up and shut-down run as they run in a
// driver's process: at dlclose, or at exit while it is still loaded.
//
// Exit codes: 0 done; 2 usage; 3 the module did not load; 4 dlclose failed.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "unload"))) {
    std::fprintf(stderr, "usage: module_host_helper MODULE [unload]\n");
    return 2;
  }
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "module_host_helper: %s\n", dlerror());
    return 3;
  }
  if (argc == 3 && dlclose(module) != 0) {
    std::fprintf(stderr, "module_host_helper: %s\n", dlerror());
    return 4;
  }
  return 0;
}
