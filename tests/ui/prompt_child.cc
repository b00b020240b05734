// A small host program for the view tests: installs the module's views,
// optionally shows a message, runs the login prompt once and writes what it
// got into a result file, one "name=value" a line:
//   result, ior, user, password, group, role   what the prompt gave
//   qt_loaded                                   1 when Qt is in the process
//   locale                                      setlocale(LC_ALL, NULL)
//
//   ui_prompt_child --result FILE [--prompt N] [--qt-plugin PATH]
//                   [--message TEXT] [--locale NAME]
#include <dlfcn.h>
#include <locale.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "login/login_prompt.h"
#include "platform/message_box.h"
#include "ui/install_views.h"
#include "ui/qt_plugin_loader.h"

namespace {

bool QtLoaded() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libQt6") != std::string::npos) return true;
  }
  return false;
}

const char* Text(const char* field) { return field ? field : "(null)"; }

}  // namespace

int main(int argc, char** argv) {
  std::string result_file;
  std::string message;
  std::string locale;
  int32_t prompt = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--result") {
      result_file = argv[i + 1];
    } else if (option == "--prompt") {
      prompt = std::atoi(argv[i + 1]);
    } else if (option == "--qt-plugin") {
      lm::SetQtPluginPathForTesting(argv[i + 1]);
    } else if (option == "--message") {
      message = argv[i + 1];
    } else if (option == "--locale") {
      locale = argv[i + 1];
    } else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  if (result_file.empty()) return 2;
  if (!locale.empty()) ::setlocale(LC_ALL, locale.c_str());

  lm::InstallDefaultViews();
  if (!message.empty()) lm::ShowMessage(message);
  ConnectionRequest request = {nullptr, nullptr, nullptr,
                               nullptr, nullptr, prompt};
  int32_t result = lm::prompt_for_login(&request);

  std::ofstream out(result_file, std::ios::trunc);
  out << "result=" << result << "\n"
      << "ior=" << Text(request.gateway_ior) << "\n"
      << "user=" << Text(request.user) << "\n"
      << "password=" << Text(request.password) << "\n"
      << "group=" << Text(request.group) << "\n"
      << "role=" << Text(request.role) << "\n"
      << "qt_loaded=" << (QtLoaded() ? 1 : 0) << "\n"
      << "locale=" << ::setlocale(LC_ALL, nullptr) << "\n";
  bool written = static_cast<bool>(out);
  // The copies are the caller's: this caller frees them.
  for (char* copy : {request.gateway_ior, request.user, request.password,
                     request.group, request.role}) {
    std::free(copy);
  }
  return written ? 0 : 3;
}
