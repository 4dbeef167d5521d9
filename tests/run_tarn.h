// Running the real program from a test: arguments, standard input, working directory and extra
// environment in; exit code, standard output and standard error bytes out. Also scratch folders,
// whole-file helpers, the catalogue texts the program prints, and the optional pieces of the test
// machine (the demangler module, a Shift-JIS locale) that a test needs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

struct RunResult {
  int exit_code = -1;  // the process's exit code, or 128 + signal number
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string stdin_text;              // fed to standard input, then closed
  std::string cwd;                     // empty: the test's current directory
  std::vector<std::string> env;        // extra NAME=VALUE entries
  std::vector<std::string> unset_env;  // names removed from the environment
  std::string program;                 // empty: the built tarn
  long file_size_limit = -1;           // RLIMIT_FSIZE in bytes, -1 for none
  long open_file_limit = -1;           // RLIMIT_NOFILE, soft and hard, -1 for none
  std::string signal_when_written;     // once this file exists and is not empty, send
  int signal_number = 0;               // signal_number to the program (once)
  bool check_libraries = true;         // every library the run writes must pass the linker check
};

// The words are handed to the program as a shell would after removing its quotes.
RunResult run_tarn(const std::vector<std::string>& words, const RunOptions& options = {});

class ScratchDir;
// run_tarn with the scratch folder as the working directory.
RunResult run_tarn_in(const ScratchDir& dir, const std::vector<std::string>& words,
                      RunOptions options = {});

// A fresh folder below the system's temporary folder, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
// Names of the entries of a folder, sorted.
std::vector<std::string> list_dir(const std::string& path);

std::string tarn_binary();
std::string source_dir();

// A catalogue message as the catalogue holds it (CR LF line ends), with at most one insertion.
std::string message_text(std::uint32_t number, const char* insertion = nullptr);
// Text as the program writes it to standard output and standard error: every CR LF of the
// catalogue's texts becomes LF, a lone CR or LF stays. Every comparison of console output passes
// the expected catalogue text through this one translation.
std::string console_text(const std::string& text);
// The program's banner line (message 20), which the logo and the listing's head show.
std::string banner();
std::string replace_all(std::string text, const std::string& from, const std::string& to);

// The demangler module the build made beside the program; empty when it was not built.
std::string kestral_module();
// Tests of readable names assert this: a build without the module fails them, naming the package,
// rather than passing over them.
::testing::AssertionResult kestral_module_built();

// Compiles a Shift-JIS locale named "sjis" into `dir` (use it with LOCPATH=dir and LC_ALL=sjis);
// fails, naming the package, where localedef or the locale sources are missing.
::testing::AssertionResult make_shift_jis_locale(const ScratchDir& dir);
