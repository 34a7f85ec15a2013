/*
 * Copies the arguments after the program name into strings and starts the run.
 */
#include <string>
#include <vector>

#include "startup.h"

int main(int argc, char** argv) {
  std::vector<std::string> params(argv + 1, argv + argc);
  StartUp(params);
}
