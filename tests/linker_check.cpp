// The gtest side of the linker's-eye check (linker_faults.h): assertions over a library file or
// its bytes, and the check that run_tarn makes of every library a run writes.
#include "tests/linker_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "tests/linker_faults.h"
#include "tests/test_files.h"

namespace {

::testing::AssertionResult check(const std::string& bytes, const std::string& label) {
  std::vector<std::string> errors = linker_view::linker_check_faults(bytes);
  if (errors.empty()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  failure << label << " fails the linker check (" << errors.size() << " faults):";
  // The heading gives the full count but at most 25 faults are printed, so 30 faults show 25 lines
  // and then "...".
  for (std::size_t i = 0; i < errors.size() && i < 25; ++i) failure << "\n  " << errors[i];
  if (errors.size() > 25) failure << "\n  ...";
  return failure;
}

}  // namespace

::testing::AssertionResult library_passes_linker_check(const std::string& library_path) {
  // A missing file is reported as such here, before anything tries to read it.
  if (!file_exists(library_path))
    return ::testing::AssertionFailure() << library_path << " does not exist";
  return check(read_file(library_path), library_path);
}

::testing::AssertionResult library_bytes_pass_linker_check(const std::string& library_bytes) {
  return check(library_bytes, "library");
}

namespace {

// A rename within a file system keeps all five values, while a copy gets another inode and a
// rewrite in place changes the size or time.
std::vector<long long> file_key(const struct stat& st) {
  return {static_cast<long long>(st.st_dev), static_cast<long long>(st.st_ino),
          static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
          static_cast<long long>(st.st_mtim.tv_nsec)};
}

// Regular files of `folder` whose first byte is the library header's record type.
template <typename Visit>
void for_each_library_file(const std::string& folder, Visit visit) {
  // With the error code, a folder that cannot be opened gives an empty loop instead of an
  // exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string path = entry.path().string();
    if (path.size() >= 3 && path.compare(path.size() - 3, 3, "~~~") == 0) continue;
    struct stat st;
    // Empty files are passed over, and `st` is handed on so that the visitor can build the key
    // without a second stat.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) continue;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) continue;
    int first = std::fgetc(f);
    std::fclose(f);
    if (first == 0xF0) visit(path, st);
  }
}

}  // namespace

LibraryFilesSeen library_files_before_run(const std::string& cwd,
                                          const std::vector<std::string>& words) {
  namespace fs = std::filesystem;
  LibraryFilesSeen seen;
  std::error_code ec;
  std::string here = cwd.empty() ? fs::current_path(ec).string() : cwd;
  seen.folders.push_back(here);
  // Folders of the paths the words name: quotes and operation prefixes taken off.
  for (std::string word : words) {
    word.erase(std::remove(word.begin(), word.end(), '"'), word.end());
    std::size_t start = word.find_first_not_of("+-*@,; ");
    if (start == std::string::npos) continue;
    // With `here` as /t/sub/work, the word -+../lib/x.lib becomes ../lib/x.lib, and its folder is
    // noted as /t/sub/lib/.
    word = word.substr(start);
    std::size_t slash = word.find_last_of('/');
    if (slash == std::string::npos) continue;
    // The slash stays in the folder part, so a word whose only slash comes first, such as /nologo,
    // gives the root folder and not an empty path.
    fs::path folder = fs::path(word.substr(0, slash + 1));
    if (folder.is_relative()) folder = fs::path(here) / folder;
    // Only folders that already exist are noted, and the check after the run goes through this
    // same list.
    if (fs::is_directory(folder, ec)) {
      std::string name = folder.lexically_normal().string();
      if (std::find(seen.folders.begin(), seen.folders.end(), name) == seen.folders.end())
        seen.folders.push_back(name);
    }
  }
  for (const std::string& folder : seen.folders) {
    for_each_library_file(folder, [&](const std::string&, const struct stat& st) {
      seen.files.insert(file_key(st));
    });
  }
  return seen;
}

void expect_libraries_written_since(const LibraryFilesSeen& before) {
  // One folder can be listed under two spellings, with and without a final slash; this set keeps a
  // file from being checked twice.
  std::set<std::vector<long long>> checked;
  for (const std::string& folder : before.folders) {
    for_each_library_file(folder, [&](const std::string& path, const struct stat& st) {
      auto key = file_key(st);
      // The insert runs only for keys absent before the run and fails if this pass has already met
      // the file.
      if (before.files.count(key) || !checked.insert(key).second) return;
      auto result = library_passes_linker_check(path);
      // The failure is nonfatal, so the remaining libraries are still checked.
      if (!result) ADD_FAILURE() << "a library the program wrote: " << result.message();
    });
  }
}
