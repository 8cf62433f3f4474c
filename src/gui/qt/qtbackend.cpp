// Starting Qt and installing its event loop, forms backend and message boxes.
#include "gui/qt/qtbackend.h"

#include <QApplication>
#include <QStyleFactory>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "classlib/eventloop.h"
#include "gui/qt/qteventloop.h"
#include "gui/qt/qtforms.h"
#include "os/windows.h"

using namespace kvcl;
using namespace kvwin;

namespace {

std::string g_program = "feedback";
std::string g_first_complaint;  // the first thing Qt said while it started

bool NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Whether there is anything to show windows on: a platform named for Qt, or a display.
bool WindowSystemNamed(int argc, char** argv) {
  if (NonEmptyEnv("QT_QPA_PLATFORM") || NonEmptyEnv("DISPLAY") || NonEmptyEnv("WAYLAND_DISPLAY"))
    return true;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
      return true;
  return false;
}

// While Qt starts, its complaints are kept; if it cannot go on, one line says why.
void StartupMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
  std::string text = message.toStdString();
  text = text.substr(0, text.find('\n'));
  if (g_first_complaint.empty() && type != QtDebugMsg && type != QtInfoMsg)
    g_first_complaint = text;
  if (type != QtFatalMsg) return;
  std::fprintf(stderr, "%s: cannot open the window system: %s\n", g_program.c_str(),
               (g_first_complaint.empty() ? text : g_first_complaint).c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

// Qt's platform plugins without a real screen say that they cannot do what a window system
// does (raise a window, size hints); that is no news.
void RuntimeMessageHandler(QtMsgType type, const QMessageLogContext& context,
                           const QString& message) {
  if (type == QtWarningMsg && message.contains("This plugin does not support")) return;
  if (type == QtFatalMsg) {
    std::fprintf(stderr, "%s: %s\n", g_program.c_str(), message.toLocal8Bit().constData());
    std::abort();
  }
  std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData());
}

}  // namespace

bool StartQtBackend(int& argc, char** argv, std::string& error) {
  static bool installed = false;
  if (installed) return true;
  if (argc > 0 && argv != nullptr && argv[0] != nullptr) {
    const char* slash = std::strrchr(argv[0], '/');
    g_program = slash != nullptr ? slash + 1 : argv[0];
  }
  if (QApplication::instance() == nullptr) {
    if (!WindowSystemNamed(argc, argv)) {
      error =
          "no display to show the window on: DISPLAY is not set (QT_QPA_PLATFORM=offscreen runs "
          "without a screen)";
      return false;
    }
    qInstallMessageHandler(StartupMessageHandler);
    // The application lives until the process ends: widgets and fonts are Qt's to clean up.
    new QApplication(argc, argv);
    qInstallMessageHandler(RuntimeMessageHandler);
  }
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  QApplication::setQuitOnLastWindowClosed(false);
  QObject::connect(qApp, &QApplication::focusChanged,
                   [](QWidget*, QWidget* now) { TrackQtFocus(now); });
  // The poll loop that was current may hold nothing yet; it is kept, never freed under a user.
  static std::unique_ptr<EventLoop> previous_loop = SetEventLoop(NewQtEventLoop());
  InstallQtFormsBackend();
  installed = true;
  return true;
}

void InstallQtFormsBackend() {
  SetFormsBackend(NewQtFormsBackend());
  SetMessageBoxPresenter([](HWND, const std::string& text, const std::string& caption,
                            unsigned type) { return ShowQtMessageBox(text, caption, type); });
}
