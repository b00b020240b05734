// A locale installed on the test's thread for a scope, so that the module
// sees another host character set without touching the process's locale.
// Locales in character sets the system does not carry are built with
// localedef into a temporary folder.
#ifndef LM_TESTS_SUPPORT_THREAD_LOCALE_H_
#define LM_TESTS_SUPPORT_THREAD_LOCALE_H_

#include <locale.h>

#include <cstdlib>
#include <string>

#include "tests/support/test_env.h"

namespace lm::test {

class ThreadLocale {
 public:
  // A locale the system carries ("C", "C.UTF-8", "POSIX").
  explicit ThreadLocale(const char* name) { Install(name); }

  // The locale C.<charmap> (for example "ISO-8859-1"), built with localedef.
  static ThreadLocale Built(const char* charmap, const TempDir& folder) {
    std::string name = std::string("C.") + charmap;
    std::string command = "localedef -c -i C -f " + std::string(charmap) +
                          " '" + folder.File(name) + "' >/dev/null 2>&1";
    (void)std::system(command.c_str());  // success is judged by Install
    ScopedEnv locpath("LOCPATH", folder.path().c_str());
    return ThreadLocale(name.c_str());
  }

  ThreadLocale(ThreadLocale&& other) noexcept
      : locale_(other.locale_), before_(other.before_) {
    other.locale_ = static_cast<locale_t>(0);
  }
  ThreadLocale(const ThreadLocale&) = delete;
  ThreadLocale& operator=(const ThreadLocale&) = delete;
  ~ThreadLocale() {
    if (locale_ == static_cast<locale_t>(0)) return;
    uselocale(before_);
    freelocale(locale_);
  }

  // False when the locale could not be made; nothing is installed then.
  bool installed() const { return locale_ != static_cast<locale_t>(0); }

 private:
  void Install(const char* name) {
    locale_ = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
    if (locale_ != static_cast<locale_t>(0)) before_ = uselocale(locale_);
  }

  locale_t locale_ = static_cast<locale_t>(0);
  locale_t before_ = static_cast<locale_t>(0);
};

}  // namespace lm::test

#endif  // LM_TESTS_SUPPORT_THREAD_LOCALE_H_
