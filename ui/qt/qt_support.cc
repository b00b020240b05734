// Whether Qt can show windows here, the QApplication the plug-in makes when
// the host has none, and the host's texts as Qt's.
#include "ui/qt/qt_support.h"

#include <dlfcn.h>
#include <locale.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QThread>
#include <cstring>
#include <memory>
#include <vector>

#include "common/host_charset.h"

namespace lm::qt {
namespace {

bool NotEmpty(const char* name) {
  const char* value = ::getenv(name);
  return value != nullptr && *value != '\0';
}

// Whether the X server of DISPLAY accepts a connection (authorisation
// included), asked through libxcb as Qt's xcb platform would ask it.
bool XServerAnswers() {
  void* xcb = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (xcb == nullptr) return false;
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
  auto has_error =
      reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
  auto disconnect =
      reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
  if (connect == nullptr || has_error == nullptr || disconnect == nullptr) {
    return false;
  }
  void* connection = connect(nullptr, nullptr);
  bool answers = connection != nullptr && has_error(connection) == 0;
  if (connection != nullptr) disconnect(connection);
  return answers;
}

// Whether the compositor of WAYLAND_DISPLAY accepts a connection.
bool CompositorAnswers() {
  void* wayland = ::dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
  if (wayland == nullptr) return false;
  using Connect = void* (*)(const char*);
  using Disconnect = void (*)(void*);
  auto connect =
      reinterpret_cast<Connect>(::dlsym(wayland, "wl_display_connect"));
  auto disconnect =
      reinterpret_cast<Disconnect>(::dlsym(wayland, "wl_display_disconnect"));
  if (connect == nullptr || disconnect == nullptr) return false;
  void* display = connect(nullptr);
  if (display == nullptr) return false;
  disconnect(display);
  return true;
}

// Whether a platform plug-in of Qt's for name is installed where Qt looks.
bool PlatformPluginInstalled(const QString& name) {
  QStringList folders;
  const QString platform_path =
      QString::fromLocal8Bit(qgetenv("QT_QPA_PLATFORM_PLUGIN_PATH"));
  if (!platform_path.isEmpty()) folders << platform_path;
  const QString plugin_path = QString::fromLocal8Bit(qgetenv("QT_PLUGIN_PATH"));
  for (const QString& folder : plugin_path.split(':', Qt::SkipEmptyParts)) {
    folders << folder + "/platforms";
  }
  folders << QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms";
  const QString wanted = "libq" + name;
  for (const QString& folder : folders) {
    const QStringList files = QDir(folder).entryList({"*.so"}, QDir::Files);
    for (const QString& file : files) {
      if (file.startsWith(wanted)) return true;
    }
  }
  return false;
}

// Whether a platform of Qt's shows its windows to nobody: "offscreen" and
// "minimal" draw into memory, so a dialog on them would wait for ever for
// an answer nobody can give.
bool ShowsNobodyAnything(const QString& name) {
  return name == "offscreen" || name == "minimal";
}

// Whether one entry of a platform list ("xcb", "wayland",
// "xcb:nograb") can start here without aborting and show a window a person
// can see. Platforms whose display cannot be checked are not used, and
// neither are those that show nobody anything, whatever the environment
// asks for.
bool PlatformUsable(const QString& entry) {
  const QString name = entry.section(':', 0, 0);
  if (ShowsNobodyAnything(name)) return false;
  if (name == "xcb") {
    return NotEmpty("DISPLAY") && PlatformPluginInstalled(name) &&
           XServerAnswers();
  }
  if (name.startsWith("wayland")) {
    return NotEmpty("WAYLAND_DISPLAY") && PlatformPluginInstalled(name) &&
           CompositorAnswers();
  }
  return false;
}

// The platforms, in Qt's order of trying, that can start here: those of
// QT_QPA_PLATFORM when it is set, else Wayland and X for the displays the
// environment names.
QStringList UsablePlatforms() {
  QStringList wanted;
  const QString requested = QString::fromLocal8Bit(qgetenv("QT_QPA_PLATFORM"));
  if (!requested.isEmpty()) {
    wanted = requested.split(';', Qt::SkipEmptyParts);
  } else {
    if (NotEmpty("WAYLAND_DISPLAY")) wanted << "wayland";
    if (NotEmpty("DISPLAY")) wanted << "xcb";
  }
  QStringList usable;
  for (const QString& entry : wanted) {
    if (PlatformUsable(entry)) usable << entry;
  }
  return usable;
}

std::string CurrentLocale() {
  const char* locale = ::setlocale(LC_ALL, nullptr);
  return locale == nullptr ? std::string("C") : std::string(locale);
}

// The application this plug-in made, and what it was made with: QApplication
// keeps references to its argument count and vector for its whole life.
int g_scopes = 0;
QApplication* g_application = nullptr;
int g_argc = 0;
char* g_argv[4];
std::string g_platforms;
char g_program[] = "LoginDialog";
char g_platform_option[] = "-platform";

// Whether the host's own application object can show the plug-in's
// windows: one of Qt Widgets, on this thread, on a platform a person sees.
bool HostApplicationUsable(QCoreApplication* app) {
  return qobject_cast<QApplication*>(app) != nullptr &&
         app->thread() == QThread::currentThread() &&
         !ShowsNobodyAnything(QGuiApplication::platformName());
}

}  // namespace

bool CanShowWindows() {
  if (QCoreApplication* app = QCoreApplication::instance()) {
    return HostApplicationUsable(app);
  }
  return !UsablePlatforms().isEmpty();
}

ApplicationScope::ApplicationScope() {
  ++g_scopes;
  if (QCoreApplication* app = QCoreApplication::instance()) {
    usable_ = HostApplicationUsable(app);
    return;
  }
  // Without a platform that can start, Qt would abort the process.
  const QStringList platforms = UsablePlatforms();
  if (platforms.isEmpty()) return;
  std::string host_locale = CurrentLocale();
  g_platforms = platforms.join(';').toStdString();
  g_argc = 0;
  g_argv[g_argc++] = g_program;
  g_argv[g_argc++] = g_platform_option;
  g_argv[g_argc++] = g_platforms.data();
  g_argv[g_argc] = nullptr;
  g_application = new QApplication(g_argc, g_argv);
  ::setlocale(LC_ALL, host_locale.c_str());
  usable_ = true;
}

ApplicationScope::~ApplicationScope() {
  if (--g_scopes > 0 || g_application == nullptr) return;
  std::string host_locale = CurrentLocale();
  delete g_application;
  g_application = nullptr;
  ::setlocale(LC_ALL, host_locale.c_str());
}

QString FromHost(std::string_view text) {
  const std::string codeset = HostCodeset();
  std::string utf8;
  if (!IsUtf8Codeset(codeset)) {
    std::unique_ptr<CharsetConverter> converter = CharsetConverter::Open(
        "UTF-8", codeset, CharsetConverter::kReplacementCharacter);
    if (converter != nullptr && converter->Convert(text, &utf8)) text = utf8;
  }
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToHost(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  const std::string utf8(bytes.constData(), bytes.size());
  const std::string codeset = HostCodeset();
  if (IsUtf8Codeset(codeset)) return utf8;
  std::string host;
  std::unique_ptr<CharsetConverter> converter =
      CharsetConverter::Open(codeset, "UTF-8", CharsetConverter::kQuestionMark);
  if (converter == nullptr || !converter->Convert(utf8, &host)) return utf8;
  return host;
}

}  // namespace lm::qt
