// The Qt backend of the forms layer: starts Qt, installs the Qt event loop, a forms backend
// that shows every control as a real widget at its pixel position, and the message box
// presenter. Only the programs and the GUI tests use it; the library never includes Qt.
#pragma once

#include <string>

#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

class QFont;
class QWidget;
class TControl;
class TFont;

// Starts Qt (once per process) and installs the backend. Returns false, with a one-line
// reason in error, when there is no window system to show windows on: no platform named
// (QT_QPA_PLATFORM) and no display (DISPLAY, WAYLAND_DISPLAY). A window system that is named
// but cannot be opened ends the process with that reason on standard error and status 2,
// since Qt cannot go on without it.
bool StartQtBackend(int& argc, char** argv, std::string& error);
// Installs the Qt forms backend and message boxes again, after StartQtBackend (a test that put
// the headless ones in goes back to Qt with it).
void InstallQtFormsBackend();

// The widget showing control, or nullptr when it has none (its form was never shown).
QWidget* QtWidgetOf(const TControl* control);
// The face a font name is drawn with: "MS Sans Serif" and the other Windows faces map to the
// metric-compatible Liberation faces when installed, else to the system's sans serif.
std::string QtFontFamilyFor(const std::string& name);
// The Qt font for a class-library font (face, pixel height, style).
QFont QtFontFor(const TFont& font);

KV_PUBLIC_END
