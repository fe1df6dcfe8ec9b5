// datagen <program folder>: writes the installation's element-bearing data
// files below the folder (the source tree's data/ folder, or a program
// folder to refresh).

#include <cstdio>
#include <string>

#include "kvo/datagen/Generate.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: datagen <program folder>\n");
    return 2;
  }
  std::string error;
  if (!kvo::datagen::GenerateAll(argv[1], &error)) {
    std::fprintf(stderr, "datagen: %s\n", error.c_str());
    return 1;
  }
  for (const auto& f : kvo::datagen::GeneratedFiles()) std::printf("%s\n", (std::filesystem::path(argv[1]) / f).c_str());
  return 0;
}
