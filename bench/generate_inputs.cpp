// Makes the benchmark's input objects with the tests' NASM module generator, so that the objects
// timed are the ones the tests check: tarn_bench_inputs FOLDER COUNT [DATA_BYTES]. It writes
// FOLDER/NAME.obj for every module and FOLDER/modules.txt, the module names in order.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/module_generator.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tarn_bench_inputs FOLDER COUNT [DATA_BYTES]\n");
    return 2;
  }
  std::string folder = argv[1];
  std::size_t count = std::strtoul(argv[2], nullptr, 10);
  std::size_t data_bytes = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 0;
  std::filesystem::create_directories(folder);
  std::string failure = generate_modules(folder, count, data_bytes);
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    return 1;
  }
  std::ofstream names(folder + "/modules.txt");
  for (std::size_t i = 0; i < count; ++i) {
    std::filesystem::remove(folder + "/" + generated_module_name(i) + ".asm");
    names << generated_module_name(i) << "\n";
  }
  return names ? 0 : 1;
}
