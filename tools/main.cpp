// Writes the default show into the directory named on the command line.
#include <exception>
#include <iostream>

#include "default_show.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: showgen DIRECTORY\n";
    return 2;
  }
  try {
    showgen::writeShow(argv[1]);
  } catch (const std::exception& e) {
    std::cerr << "showgen: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
