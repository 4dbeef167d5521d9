// The whole run on a library given as bytes: each input is the library lib.lib, on which the
// program adds a module, lists at level 3, extracts a module, removes it and rewrites the library
// with another page size, each run from the input's bytes. Every run must end with a message when
// it fails and leave no temporary file; a run that stops leaves the old library byte for byte;
// a library a run writes passes the linker's-eye check; a listing or an extraction leaves the
// library as it was, and an extraction that succeeds holds the module's records.
#include <strings.h>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/support.h"
#include "tests/linker_view.h"

namespace {

// A module of the input to extract and remove: the first whose name is a plain file name.
std::string module_to_take(const std::string& library) {
  linker_view::LibraryView view = linker_view::read_library(library);
  for (const linker_view::ModuleView& module : view.modules) {
    for (const linker_view::ModuleName& name : module.names) {
      if (name.kind != linker_view::NameKind::module_name || name.name.size() < 2) continue;
      std::string text = name.name.substr(0, name.name.size() - 1);
      bool plain = text.size() <= 64;
      for (char c : text) {
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '_');
      }
      if (plain) return text;
    }
  }
  return "arith";
}

// Runs `words` on a fresh copy of the input beside the example object arith.obj.
FuzzRun run_on(const std::string& library, const std::vector<std::string>& words,
               const std::string& title) {
  fuzz_clear_work_dir();
  fuzz_write("lib.lib", library);
  fuzz_write("arith.obj", fuzz_example_object("arith"));
  const auto before = fuzz_files();
  FuzzRun run = fuzz_run_program(words);
  fuzz_check_run(title, run, before, COPIED_RECORDS);
  return run;
}

void expect_unchanged(const std::string& library, const std::string& title, const FuzzRun& run) {
  if (!fuzz_exists("lib.lib") || fuzz_read("lib.lib") != library) {
    fuzz_fail(title + " changed the library", &run);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 262144) return 0;
  const std::string library(reinterpret_cast<const char*>(data), size);
  const std::string name = module_to_take(library);

  run_on(library, {"/q", "lib.lib", "+arith", ";"}, "adding a module");

  FuzzRun listed =
      run_on(library, {"/q", "/l:3", "lib.lib", ",", "lib.lst", ";"}, "listing at level 3");
  expect_unchanged(library, "a listing", listed);

  FuzzRun extracted = run_on(library, {"/q", "lib.lib", "*" + name, ";"}, "extracting " + name);
  expect_unchanged(library, "an extraction", extracted);
  if (extracted.exit_code == 0 && name != "arith") {
    // The copy holds the records of the module of that name, without the library's comment.
    std::string copy;
    for (const auto& [file, bytes] : fuzz_files()) {
      if (strcasecmp(file.c_str(), (name + ".obj").c_str()) == 0) copy = bytes;
    }
    linker_view::LibraryView view = linker_view::read_library(library);
    bool matches = false;
    for (const linker_view::ModuleView& module : view.modules) {
      for (const linker_view::ModuleName& module_name : module.names) {
        if (module_name.kind == linker_view::NameKind::module_name &&
            module_name.name == name + "!" &&
            linker_view::object_records(linker_view::module_bytes(library, module)) == copy) {
          matches = true;
        }
      }
    }
    if (!matches) fuzz_fail("the extracted object holds other bytes than its module", &extracted);
  }

  run_on(library, {"/q", "lib.lib", "-" + name, ";"}, "removing " + name);

  const bool small_pages = size > 3 && static_cast<unsigned char>(data[1]) == 0x0D && data[2] == 0;
  run_on(library, {"/q", small_pages ? "/p:32" : "/p:16", "lib.lib", ";"},
         "rewriting with another page size");
  return 0;
}
