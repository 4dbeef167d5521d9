// What the fuzz targets share: one scratch folder per process (on tmpfs where there is one), the
// program's whole flow run inside the process with its fatal stops turned into a return, and the
// checks a target makes of what a run left behind. A failed check prints what it found and aborts,
// so libFuzzer keeps the input.
#pragma once

#include <map>
#include <string>
#include <vector>

struct FuzzRun {
  int exit_code = 0;
  bool stopped = false;  // the run ended through the fatal stop (or a failed open)
  std::string messages;  // everything it wrote to standard output and standard error
};

// The folder runs work in (their current folder); made at the first call.
const std::string& fuzz_work_dir();
// Removes every file of the work folder.
void fuzz_clear_work_dir();

void fuzz_write(const std::string& name, const std::string& bytes);
std::string fuzz_read(const std::string& name);
bool fuzz_exists(const std::string& name);
// The files of the work folder with their bytes.
std::map<std::string, std::string> fuzz_files();

// Runs the program as `tarn WORDS...` in the work folder, with standard input reading `input`,
// under a Shift-JIS locale when `dbcs` is set (where one can be compiled), and resets every
// process-wide record afterwards.
FuzzRun fuzz_run_program(const std::vector<std::string>& words, const std::string& input = "",
                         bool dbcs = false);

// Prints the failure (with the run's messages, if given) and aborts.
[[noreturn]] void fuzz_fail(const std::string& what, const FuzzRun* run = nullptr);

// How strictly a library is checked. The records of modules copied from an input library are
// copied unchanged, checksums included, so with COPIED_RECORDS a library-module comment that came
// with a copied module may carry a wrong checksum, which the program never looks at.
enum FuzzCheck { ALL_RECORDS, COPIED_RECORDS };

// The library file `name` must pass the linker's-eye check.
void fuzz_expect_library_passes(const std::string& name, const std::string& after,
                                const FuzzRun* run, FuzzCheck check = ALL_RECORDS);

// After a run: a run that failed must have printed a message; no temporary file of the program
// may be left (a name that occurs in `command_text` is the user's own); a run that stopped must
// leave every file of `before` byte for byte; a library a run wrote must pass the check.
void fuzz_check_run(const std::string& title, const FuzzRun& run,
                    const std::map<std::string, std::string>& before, FuzzCheck check = ALL_RECORDS,
                    const std::string& command_text = "");

// Whether two libraries are the same to a linker: the same modules, byte for byte and in order,
// and the same dictionary entries (name and page). Where names fall in the dictionary depends on
// the order they were entered in, which differs between an object file and a library.
bool fuzz_same_to_a_linker(const std::string& first, const std::string& second);

// An example object (examples/NAME.obj), read once.
const std::string& fuzz_example_object(const std::string& name);
