// Where the build put the source tree and the demangler module (compiled in by
// tests/CMakeLists.txt), and a Shift-JIS locale compiled on demand.
#include "tests/test_machine.h"

#include <cstdlib>

std::string source_dir() { return TARN_SOURCE_DIR; }
std::string kestral_module() { return TARN_KESTRAL_MODULE; }

::testing::AssertionResult kestral_module_built() {
  if (TARN_KESTRAL_LLVM) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the demangler module libkestral.so was built without LLVM's Demangle library "
            "(apt-get install llvm-14-dev, which .ci/run installs; then configure again)";
}

::testing::AssertionResult make_shift_jis_locale(const ScratchDir& dir) {
  std::string command = "localedef -f SHIFT_JIS -i ja_JP " + dir.file("sjis") + " >/dev/null 2>&1";
  int status = std::system(command.c_str());
  // localedef may end with a warning status and still write a usable locale.
  if (file_exists(dir.file("sjis") + "/LC_CTYPE")) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "cannot compile a Shift-JIS locale (localedef status " << status
         << "): the tests need localedef with the ja_JP and SHIFT_JIS sources "
            "(apt-get install locales, which .ci/run installs)";
}
