// Makes the benchmark's input objects with the tests' NASM module generator, so that the objects
// timed are the ones the tests check: tarn_bench_inputs FOLDER COUNT [DATA_BYTES]. It writes
// FOLDER/NAME.obj for every module and FOLDER/modules.txt, the module names in order. With
// "minimal" in place of DATA_BYTES the modules are the smallest a library can hold (a header
// record and an end record, one name each), made with the tests' record builder.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/omf_builder.h"

#include "tests/module_generator.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tarn_bench_inputs FOLDER COUNT [DATA_BYTES]\n");
    return 2;
  }
  std::string folder = argv[1];
  std::size_t count = std::strtoul(argv[2], nullptr, 10);
  const bool minimal = argc > 3 && std::string(argv[3]) == "minimal";
  std::size_t data_bytes = argc > 3 && !minimal ? std::strtoul(argv[3], nullptr, 10) : 0;
  std::filesystem::create_directories(folder);
  if (minimal) {
    std::ofstream names(folder + "/modules.txt");
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = "m" + std::to_string(i);
      std::ofstream(folder + "/" + name + ".obj", std::ios::binary)
          << omf::theadr(name) + omf::modend();
      names << name << "\n";
    }
    return names ? 0 : 1;
  }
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
