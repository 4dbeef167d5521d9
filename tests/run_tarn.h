// Running the real program from a test: arguments, standard input, working directory, extra
// environment and limits in; exit code, standard output and standard error bytes out. Every
// library a run writes must pass the linker's-eye check (see linker_check.h).
#pragma once

#include <string>
#include <vector>

#include "tests/test_files.h"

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

// run_tarn with the scratch folder as the working directory.
RunResult run_tarn_in(const ScratchDir& dir, const std::vector<std::string>& words,
                      RunOptions options = {});

// The program the build made, which run_tarn runs unless told otherwise.
std::string tarn_binary();
