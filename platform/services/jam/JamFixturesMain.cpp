// jam_fixtures MODULE FOLDER: writes the module's JAD/JAR fixtures (run when the module is built,
// so the loader copies them into the module's sandbox folder).
#include <cstdio>

#include "JamFixtures.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: jam_fixtures MODULE FOLDER\n");
    return 2;
  }
  int n = pelk::jam::WriteFixtures(argv[2], argv[1]);
  if (n <= 0) {
    std::fprintf(stderr, "jam_fixtures: no fixtures written for %s\n", argv[1]);
    return 1;
  }
  return 0;
}
