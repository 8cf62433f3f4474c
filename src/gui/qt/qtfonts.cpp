// Fonts for the Qt backend: Windows face names mapped to installed faces, heights in pixels.
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>
#include <QFontMetrics>

#include <cmath>
#include <map>

#include "classlib/graphics.h"
#include "classlib/sysutils.h"
#include "gui/qt/qtbackend.h"

using namespace kvcl;

namespace {

// Windows faces and the Liberation faces that share their metrics (fonts-liberation2).
const std::map<std::string, std::string>& MetricTwins() {
  static const std::map<std::string, std::string> twins = {
      {"MS SANS SERIF", "Liberation Sans"},
      {"MICROSOFT SANS SERIF", "Liberation Sans"},
      {"ARIAL", "Liberation Sans"},
      {"HELVETICA", "Liberation Sans"},
      {"TAHOMA", "Liberation Sans"},
      {"MS SERIF", "Liberation Serif"},
      {"TIMES NEW ROMAN", "Liberation Serif"},
      {"COURIER NEW", "Liberation Mono"},
      {"COURIER", "Liberation Mono"},
  };
  return twins;
}

bool FamilyInstalled(const QString& family) {
  return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

}  // namespace

std::string QtFontFamilyFor(const std::string& name) {
  auto twin = MetricTwins().find(UpperCase(name));
  if (twin != MetricTwins().end() && FamilyInstalled(QString::fromStdString(twin->second)))
    return twin->second;
  if (!name.empty() && FamilyInstalled(QString::fromStdString(name))) return name;
  QFont fallback;
  fallback.setStyleHint(twin != MetricTwins().end() && twin->second == "Liberation Mono"
                            ? QFont::Monospace
                            : QFont::SansSerif);
  return QFontInfo(fallback).family().toStdString();
}

QFont QtFontFor(const TFont& font) {
  QFont qfont(QString::fromStdString(QtFontFamilyFor(font.Name())));
  qfont.setStyleHint(QFont::SansSerif);
  qfont.setBold(font.HasStyle(fsBold));
  qfont.setItalic(font.HasStyle(fsItalic));
  qfont.setUnderline(font.HasStyle(fsUnderline));
  qfont.setStrikeOut(font.HasStyle(fsStrikeOut));
  int height = font.Height();
  if (height == 0) height = -11;
  if (height < 0) {
    // The character height is the em, which is what a pixel size is.
    qfont.setPixelSize(-height);
  } else {
    // A cell height includes the internal leading: scale the em to make the cell fit.
    qfont.setPixelSize(height);
    int cell = QFontMetrics(qfont).height();
    if (cell > 0)
      qfont.setPixelSize(std::max(1, static_cast<int>(std::lround(height * 1.0 * height / cell))));
  }
  return qfont;
}
