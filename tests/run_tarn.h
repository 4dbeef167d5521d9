// Running the real program from a test: arguments, standard input, working directory and extra
// environment in; exit code, standard output and standard error bytes out. Also scratch folders
// and whole-file helpers.
#pragma once

#include <string>
#include <vector>

struct RunResult {
  int exit_code = -1;     // the process's exit code, or 128 + signal number
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string stdin_text;                 // fed to standard input, then closed
  std::string cwd;                        // empty: the test's current directory
  std::vector<std::string> env;           // extra NAME=VALUE entries
  std::vector<std::string> unset_env;     // names removed from the environment
  std::string program;                    // empty: the built tarn
  long file_size_limit = -1;              // RLIMIT_FSIZE in bytes, -1 for none
  std::string signal_when_written;        // once this file exists and is not empty, send
  int signal_number = 0;                  // signal_number to the program (once)
  bool check_libraries = true;            // every library the run writes must pass the linker check
};

// The words are handed to the program as a shell would after removing its quotes.
RunResult run_tarn(const std::vector<std::string>& words, const RunOptions& options = {});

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
