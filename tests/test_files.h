// The files a test works with: a scratch folder of its own, whole files written and read in one
// call, and the folder's path put into or taken out of an expected text.
#pragma once

#include <string>
#include <vector>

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
// Whether the name itself is a symbolic link (it is not followed).
bool is_symbolic_link(const std::string& path);
// The path the descriptor `fd` of this process is open on, as /proc shows it; empty when none.
std::string descriptor_path(int fd);
// Names of the entries of a folder, sorted.
std::vector<std::string> list_dir(const std::string& path);

std::string replace_all(std::string text, const std::string& from, const std::string& to);
