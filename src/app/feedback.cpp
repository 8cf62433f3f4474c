// The feedback program's entry point: starts the window system, then runs the program.
#include <cstdio>
#include <string>

#include "app/feedbackprogram.h"
#include "gui/qt/qtbackend.h"

int main(int argc, char** argv) {
  std::string error;
  if (!StartQtBackend(argc, argv, error)) {
    std::fprintf(stderr, "feedback: %s\n", error.c_str());
    return 1;
  }
  return RunFeedbackProgram();
}
