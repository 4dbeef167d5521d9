// The shared pieces of the fuzz targets. A run of the program inside the fuzzing process must end
// like a real one and leave nothing behind for the next input: the host layer's exit handler
// turns the fatal stop into an exception that unwinds back here, the context the stop left is
// released, the run settings are reset, and standard input and the message handles are given
// back. A run works in the work folder and messages go to a file beside it, which a failure
// prints; between runs libFuzzer has its own folder and standard error back (a crash inside a
// run is reported on the real standard error by the sanitizers, and a runner gives libFuzzer
// full paths, which hold in either folder).
#include "tests/fuzz/support.h"

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <strings.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/run_settings.h"
#include "frontend/program_flow.h"
#include "library/model.h"
#include "platform/host.h"
#include "tests/linker_faults.h"
#include "tests/linker_view.h"
#include "tests/test_files.h"

namespace {

namespace fs = std::filesystem;

struct RunStopped {
  int code;
};

std::string root_dir;
std::string work_dir;
std::string locale_dir;  // holds the compiled "sjis" locale, empty when none could be made
bool locale_tried = false;
int saved_stdout = -1;
int saved_stderr = -1;
int real_stderr = -1;
std::string home_dir;  // the folder libFuzzer was started in, where its relative paths lead

void prepare() {
  if (!root_dir.empty()) return;
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  root_dir = std::string(base) + "/tarn-fuzz-" + std::to_string(getpid());
  work_dir = root_dir + "/work";
  fs::remove_all(root_dir);
  fs::create_directories(work_dir);
  // The sanitizers report on the real standard error, also while a run's messages go to a file.
  real_stderr = dup(2);
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(real_stderr)));
  std::error_code ignored;
  home_dir = fs::current_path(ignored).string();
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(root_dir, ignored);
  });
  host_set_exit_handler([](int code) { throw RunStopped{code}; });
}

void redirect_messages() {
  std::fflush(stdout);
  std::fflush(stderr);
  int file = open((root_dir + "/messages").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file < 0) std::abort();
  saved_stdout = dup(1);
  saved_stderr = dup(2);
  dup2(file, 1);
  dup2(file, 2);
  close(file);
}

void restore_messages() {
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved_stdout, 1);
  dup2(saved_stderr, 2);
  close(saved_stdout);
  close(saved_stderr);
  saved_stdout = -1;
  saved_stderr = -1;
}

}  // namespace

const std::string& fuzz_work_dir() {
  prepare();
  return work_dir;
}

void fuzz_clear_work_dir() {
  prepare();
  for (const auto& entry : fs::directory_iterator(work_dir)) fs::remove_all(entry.path());
}

void fuzz_write(const std::string& name, const std::string& bytes) {
  write_file(fuzz_work_dir() + "/" + name, bytes);
}

std::string fuzz_read(const std::string& name) { return read_file(fuzz_work_dir() + "/" + name); }

bool fuzz_exists(const std::string& name) { return file_exists(fuzz_work_dir() + "/" + name); }

std::map<std::string, std::string> fuzz_files() {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(fuzz_work_dir())) {
    if (entry.is_regular_file())
      files[entry.path().filename().string()] = read_file(entry.path().string());
  }
  return files;
}

FuzzRun fuzz_run_program(const std::vector<std::string>& words, const std::string& input,
                         bool dbcs) {
  prepare();
  write_file(root_dir + "/input", input);
  if (std::freopen((root_dir + "/input").c_str(), "rb", stdin) == nullptr) std::abort();
  if (dbcs && !locale_tried) {
    locale_tried = true;
    std::string command = "localedef -f SHIFT_JIS -i ja_JP " + root_dir + "/sjis >/dev/null 2>&1";
    if (std::system(command.c_str()) >= 0 && fs::exists(root_dir + "/sjis/LC_CTYPE"))
      locale_dir = root_dir;
    if (locale_dir.empty())
      std::fprintf(stderr, "no Shift-JIS locale (localedef): inputs run without DBCS\n");
  }
  if (dbcs && !locale_dir.empty()) {
    setenv("LOCPATH", locale_dir.c_str(), 1);
    setenv("LC_ALL", "sjis", 1);
  }
  std::vector<const char*> argv{"tarn"};
  for (const std::string& word : words) argv.push_back(word.c_str());

  FuzzRun run;
  run_settings_reset();
  if (chdir(work_dir.c_str()) != 0) std::abort();
  redirect_messages();
  try {
    run.exit_code = run_program(static_cast<int>(argv.size()), argv.data());
  } catch (const RunStopped& stop) {
    run.exit_code = stop.code;
    run.stopped = true;
  }
  restore_messages();
  if (chdir(home_dir.c_str()) != 0) std::abort();
  run.messages = read_file(root_dir + "/messages");
  // The stop closed and deleted the library being written; the context itself is still there.
  LibraryContext* context = run_settings.open_library;
  if (context != nullptr) library_free(&context);
  run_settings.open_library = nullptr;
  run_settings_reset();
  if (dbcs) {
    unsetenv("LOCPATH");
    unsetenv("LC_ALL");
  }
  return run;
}

void fuzz_fail(const std::string& what, const FuzzRun* run) {
  std::fprintf(stderr, "\nFUZZ CHECK FAILED: %s\n", what.c_str());
  if (run != nullptr) {
    std::fprintf(stderr, "return code %d%s; messages:\n%s\n", run->exit_code,
                 run->stopped ? " (fatal stop)" : "", run->messages.c_str());
  }
  std::abort();
}

void fuzz_expect_library_passes(const std::string& name, const std::string& after,
                                const FuzzRun* run, FuzzCheck check) {
  std::vector<std::string> faults;
  for (const std::string& fault : linker_view::linker_check_faults(fuzz_read(name))) {
    bool copied_checksum = fault.find("library-module comment") != std::string::npos &&
                           fault.find("has a wrong checksum") != std::string::npos;
    if (!(check == COPIED_RECORDS && copied_checksum)) faults.push_back(fault);
  }
  if (faults.empty()) return;
  std::string text = name + " written by " + after + " fails the linker check (" +
                     std::to_string(faults.size()) + " faults):";
  for (std::size_t i = 0; i < faults.size() && i < 10; ++i) text += "\n  " + faults[i];
  fuzz_fail(text, run);
}

void fuzz_check_run(const std::string& title, const FuzzRun& run,
                    const std::map<std::string, std::string>& before, FuzzCheck check,
                    const std::string& command_text) {
  if (run.exit_code != 0 && run.messages.empty())
    fuzz_fail(title + ": a failed run printed no message", &run);
  std::map<std::string, std::string> after = fuzz_files();
  for (const auto& [name, bytes] : after) {
    // The library's temporary ends in "~~~", an extraction's in "~".
    if (name.empty() || name.back() != '~' || before.count(name)) continue;
    if (!command_text.empty() && command_text.find(name) != std::string::npos) continue;
    fuzz_fail(title + ": a temporary file is left: " + name, &run);
  }
  if (run.stopped) {
    for (const auto& [name, bytes] : before) {
      auto found = after.find(name);
      if (found == after.end()) fuzz_fail(title + ": a run that stopped removed " + name, &run);
      if (found->second != bytes) fuzz_fail(title + ": a run that stopped changed " + name, &run);
    }
    return;
  }
  // Every library the run wrote or changed must read back as a linker reads it.
  for (const auto& [name, bytes] : after) {
    auto old = before.find(name);
    if (old != before.end() && old->second == bytes) continue;
    // Libraries are the files of that extension (every library name gets it) that begin with a
    // library header: a listing may have any name, an extracted object may begin like a library,
    // and the backup is the old library.
    if (name.size() < 4 || strcasecmp(name.c_str() + name.size() - 4, ".lib") != 0) continue;
    if (bytes.empty() || static_cast<unsigned char>(bytes[0]) != 0xF0) continue;
    fuzz_expect_library_passes(name, title, &run, check);
  }
}

bool fuzz_same_to_a_linker(const std::string& first, const std::string& second) {
  linker_view::LibraryView a = linker_view::read_library(first);
  linker_view::LibraryView b = linker_view::read_library(second);
  if (a.modules.size() != b.modules.size() || a.page_size != b.page_size || a.flags != b.flags)
    return false;
  for (std::size_t i = 0; i < a.modules.size(); ++i) {
    if (linker_view::module_bytes(first, a.modules[i]) !=
        linker_view::module_bytes(second, b.modules[i]))
      return false;
  }
  return linker_view::dictionary_entry_set(first) == linker_view::dictionary_entry_set(second);
}

const std::string& fuzz_example_object(const std::string& name) {
  static std::map<std::string, std::string> objects;
  auto found = objects.find(name);
  if (found != objects.end()) return found->second;
  std::string bytes = read_file(std::string(TARN_SOURCE_DIR) + "/examples/" + name + ".obj");
  if (bytes.empty()) fuzz_fail("the example object " + name + ".obj is missing");
  return objects[name] = bytes;
}
