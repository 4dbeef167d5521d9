// The object scan on arbitrary bytes: the input is an object file added to a new library by the
// program. Besides never failing, a run that stops leaves no file behind; an object the program
// accepts gives a library that a linker reads, and its extracted copy, added again, gives the
// same library byte for byte (what the scan took is what the writer and the extraction copy).
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 65536) return 0;
  const std::string object(reinterpret_cast<const char*>(data), size);
  fuzz_clear_work_dir();
  fuzz_write("in.obj", object);
  const auto before = fuzz_files();
  FuzzRun added = fuzz_run_program({"/q", "lib.lib", "+in.obj", ";"});
  fuzz_check_run("adding the object", added, before, COPIED_RECORDS);
  if (added.exit_code != 0) return 0;
  if (!fuzz_exists("lib.lib"))
    fuzz_fail("the object was added, but no library was written", &added);
  const std::string library = fuzz_read("lib.lib");

  // The library is complete: the extraction reads back the module the scan found.
  const auto written = fuzz_files();
  FuzzRun extracted = fuzz_run_program({"/q", "lib.lib", "*in", ";"});
  fuzz_check_run("extracting the module", extracted, written);
  if (fuzz_read("lib.lib") != library) fuzz_fail("an extraction changed the library", &extracted);
  // A module named by its own records may not be called "in"; then there is nothing to compare.
  // Nor when the input was a library.
  const unsigned first = static_cast<unsigned char>(object[0]);
  if (extracted.exit_code != 0 || (first != 0x80 && first != 0x82)) return 0;

  const std::string copy = fuzz_read("in.obj");
  fuzz_clear_work_dir();
  fuzz_write("in.obj", copy);
  FuzzRun again = fuzz_run_program({"/q", "lib.lib", "+in.obj", ";"});
  if (again.exit_code != 0)
    fuzz_fail("the extracted copy of an accepted object is refused", &again);
  if (fuzz_read("lib.lib") != library) {
    fuzz_fail("the extracted copy, added again, gives another library", &again);
  }
  return 0;
}
