// A program of another project on the installed Qt backend: starts Qt with the components'
// forms backend and asks it which face draws the form font.
#include <kvmail/gui/qt/qtbackend.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  std::string error;
  if (!StartQtBackend(argc, argv, error)) {
    std::fprintf(stderr, "gui_consumer: %s\n", error.c_str());
    return 1;
  }
  std::printf("MS Sans Serif is drawn with %s\n", QtFontFamilyFor("MS Sans Serif").c_str());
  return 0;
}
