// What the plug-in's views and message boxes share: the application scope
// and the conversion between the host's narrow texts and Qt's.
#ifndef LM_UI_QT_QT_SUPPORT_H_
#define LM_UI_QT_QT_SUPPORT_H_

#include <QString>
#include <string>
#include <string_view>

namespace lm::qt {

// True when Qt can show windows a person sees on this thread now: the
// process has a QApplication on this thread on such a platform, or none yet
// and one of the platforms the environment allows reaches its display.
// Qt's "offscreen" and "minimal" platforms never count, whatever
// QT_QPA_PLATFORM says: nobody could answer a dialog on them. Loads no Qt
// platform plug-in.
bool CanShowWindows();

// While one exists, a QApplication does. The first scope makes one if the
// process has none (with the platforms CanShowWindows() found); the last
// deletes the one it made. A scope that finds no usable application (the
// display went away, or the host's application object is no QApplication of
// this thread) makes none and is not usable. The host's C locale, which Qt's
// start-up changes, is restored after the making and after the deleting. Scopes
// nest; they are made on the one thread that shows windows.
class ApplicationScope {
 public:
  ApplicationScope();
  ~ApplicationScope();
  ApplicationScope(const ApplicationScope&) = delete;
  ApplicationScope& operator=(const ApplicationScope&) = delete;
  bool usable() const { return usable_; }

 private:
  bool usable_ = false;
};

// The host's texts are in the character set of its LC_CTYPE locale (UTF-8
// in the C and POSIX locales). Bytes that are no character there become
// U+FFFD; characters the set cannot hold become "?".
QString FromHost(std::string_view text);
std::string ToHost(const QString& text);

// The caption of the plug-in's message boxes: the module's name.
inline constexpr char kMessageCaption[] = "LoginDialog";

}  // namespace lm::qt

#endif  // LM_UI_QT_QT_SUPPORT_H_
