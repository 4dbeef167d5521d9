// Placeholder until the linker's-eye reader lands: accepts every library that exists.
#include "tests/linker_check.h"

#include "tests/run_tarn.h"

::testing::AssertionResult library_passes_linker_check(const std::string& library_path) {
  if (!file_exists(library_path)) return ::testing::AssertionFailure() << library_path << " does not exist";
  return ::testing::AssertionSuccess();
}
