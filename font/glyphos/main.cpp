// GLYPHOS: edits TARNO.FNT in the current directory; it takes no parameters.
#include "glyphos.h"
#include "screen.h"

int main() {
  ScreenInit();
  int code = RunGlyphos();
  ScreenShutdown();
  return code;
}
