// login_dialog_loader.h: loading LoginDialog.so at run time, for callers
// written in C++ (the ODBC driver, dozod-sql, test clients).
//
// The module is meant to be loaded with dlopen by the program that uses it,
// not linked: Load opens one copy from a path and finds the functions of
// login_dialog.h in it with dlsym (ORVA_SQLCancel only where it exists).
// Header-only; link with the dl library
// (${CMAKE_DL_LIBS}) where the C library does not hold dlopen.
//
// Lifetime: the module runs an ORB and keeps its connection for the whole
// process, so a caller keeps the copy open while it uses the functions and
// closes it (if at all) only after ORVA_SQLDisconnect. Load itself takes no
// lock; call it from one thread at a time.
//
// One copy holds one connection. A caller that needs several at once loads
// further copies with LoadInNewNamespace: each in a link-map namespace of
// its own (glibc's dlmopen with LM_ID_NEWLM), with its own C library,
// omniORB, libxml2 and C++ runtime, so that the copies share no state.
// Texts such a copy allocates (the ConnectionRequest texts of
// ORVA_SQLDriverConnect) come from its own C library and must be released
// with its own free (FindFree).
#ifndef LOGIN_DIALOG_LOADER_H_
#define LOGIN_DIALOG_LOADER_H_

#include <dlfcn.h>

#include <string>

#include "login_dialog.h"

namespace login_dialog {

// One loaded copy of the module and its functions.
struct Module {
  void* handle = nullptr;  // from dlopen
  decltype(&ORVA_SQLDriverConnect) connect = nullptr;
  decltype(&ORVA_SQLDisconnect) disconnect = nullptr;
  decltype(&ORVA_SQLPrepare) prepare = nullptr;
  decltype(&ORVA_SQLExecute) execute = nullptr;
  decltype(&ORVA_SQLFetch) fetch = nullptr;
  decltype(&ORVA_SQLColumns) columns = nullptr;
  decltype(&ORVA_SQLTables) tables = nullptr;
  // Null for a module built before the cancel existed: the seven above are
  // required, this one is not.
  decltype(&ORVA_SQLCancel) cancel = nullptr;
};

// Why Load failed, for the caller to word its own message.
struct LoadError {
  std::string function;  // the function dlsym did not find; empty when
                         // dlopen itself failed
  std::string reason;    // dlerror's text; empty when it gave none
};

namespace loader_detail {

inline std::string LastDlError() {
  const char* why = dlerror();
  return why ? why : "";
}

template <typename Function>
bool Find(void* handle, const char* name, Function* target, LoadError* error) {
  dlerror();  // so that the text read below is this lookup's
  void* found = dlsym(handle, name);
  if (found == nullptr) {
    error->function = name;
    error->reason = LastDlError();
    return false;
  }
  *target = reinterpret_cast<Function>(found);
  return true;
}

// Finds the functions in the copy opened as handle; closes it and gives
// false when one of the seven required ones is missing.
inline bool FindFunctions(void* handle, Module* module, LoadError* error) {
  using loader_detail::Find;
  Module found;
  found.handle = handle;
  if (!Find(found.handle, "ORVA_SQLDriverConnect", &found.connect, error) ||
      !Find(found.handle, "ORVA_SQLDisconnect", &found.disconnect, error) ||
      !Find(found.handle, "ORVA_SQLPrepare", &found.prepare, error) ||
      !Find(found.handle, "ORVA_SQLExecute", &found.execute, error) ||
      !Find(found.handle, "ORVA_SQLFetch", &found.fetch, error) ||
      !Find(found.handle, "ORVA_SQLColumns", &found.columns, error) ||
      !Find(found.handle, "ORVA_SQLTables", &found.tables, error)) {
    dlclose(found.handle);
    return false;
  }
  dlerror();
  found.cancel =
      reinterpret_cast<decltype(found.cancel)>(dlsym(handle, "ORVA_SQLCancel"));
  *module = found;
  return true;
}

}  // namespace loader_detail

// Opens the module at path (dlopen with RTLD_NOW | RTLD_LOCAL) and finds its
// functions. True with *module filled. False with *error filled and
// *module unchanged; a copy that was opened but lacks a function is closed
// again.
inline bool Load(const std::string& path, Module* module, LoadError* error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    error->function.clear();
    error->reason = loader_detail::LastDlError();
    return false;
  }
  return loader_detail::FindFunctions(handle, module, error);
}

#ifdef LM_ID_NEWLM
// Load, but into a new link-map namespace (dlmopen with LM_ID_NEWLM): a copy
// that shares nothing with the caller's libraries or with other copies.
// glibc holds at most 16 namespaces (the caller's among them), and each new
// one takes part of the static TLS block reserved at start (its C library's
// thread variables); when that runs out dlmopen fails and *error says so.
inline bool LoadInNewNamespace(const std::string& path, Module* module,
                               LoadError* error) {
  void* handle = dlmopen(LM_ID_NEWLM, path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    error->function.clear();
    error->reason = loader_detail::LastDlError();
    return false;
  }
  return loader_detail::FindFunctions(handle, module, error);
}
#endif

// The free function of the C library the copy in module uses (for a copy
// loaded with Load, the caller's own); null when none is found.
inline void (*FindFree(const Module& module))(void*) {
  dlerror();
  return reinterpret_cast<void (*)(void*)>(dlsym(module.handle, "free"));
}

}  // namespace login_dialog

#endif  // LOGIN_DIALOG_LOADER_H_
