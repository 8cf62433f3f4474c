// The feedback program's entry point. The window comes with the forms backend; until then the
// program says so and ends.
#include <cstdio>

int main() {
  std::fprintf(stderr, "feedback: the feedback window is not built yet\n");
  return 1;
}
