// The folder the module was loaded from: its plug-ins (the Qt view, the TLS
// transport) lie beside it, and are found there and nowhere else, whatever
// the host process's folder or search path. Thread-safe.
#ifndef LM_PLATFORM_MODULE_FOLDER_H_
#define LM_PLATFORM_MODULE_FOLDER_H_

#include <string>

namespace lm {

// The path of file_name in the folder of the file that holds this code
// (LoginDialog.so, or the program a test links the code into): that
// folder, a '/', file_name. "./file_name" when the file was named without a
// folder; file_name alone when the dynamic loader cannot say which file
// holds this code (dlopen() then searches its usual places).
std::string PathBesideModule(const char* file_name);

}  // namespace lm

#endif  // LM_PLATFORM_MODULE_FOLDER_H_
