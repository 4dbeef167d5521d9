// The walk of a library being added, on arbitrary bytes: the input is a library whose modules the
// program adds to a new library. Besides never failing, a run that stops leaves no file behind;
// a library the program writes passes the linker's-eye check; and that library, added in turn to
// a new one, gives the same library again (the walk reads back exactly what the writer wrote).
// The input may as well be an object file, which the program tells by its bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 262144) return 0;
  fuzz_clear_work_dir();
  const std::string input(reinterpret_cast<const char*>(data), size);
  fuzz_write("in.lib", input);
  const auto before = fuzz_files();
  FuzzRun walked = fuzz_run_program({"/q", "out.lib", "+in.lib", ";"});
  fuzz_check_run("adding the library", walked, before, COPIED_RECORDS);
  if (walked.exit_code != 0 || !fuzz_exists("out.lib")) return 0;

  const std::string out = fuzz_read("out.lib");
  const auto written = fuzz_files();
  FuzzRun again = fuzz_run_program({"/q", "again.lib", "+out.lib", ";"});
  fuzz_check_run("adding the library written", again, written, COPIED_RECORDS);
  if (again.exit_code != 0) fuzz_fail("a library the program wrote cannot be added again", &again);
  if (!fuzz_same_to_a_linker(fuzz_read("again.lib"), out)) {
    fuzz_fail("a library added to a new one gives another library", &again);
  }
  return 0;
}
