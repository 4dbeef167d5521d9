// The linker's-eye check as the tests assert it: a library must pass every rule of
// linker_faults.h, which reads it independently of the engine (linker_view.h) and checks that
// every name of every module leads to that module's page, the block count, the end record, and
// the extended dictionary against the modules' external references. Every end-to-end test that
// writes a library meets it through run_tarn; engine tests through the engine fixture.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

::testing::AssertionResult library_passes_linker_check(const std::string& library_path);
::testing::AssertionResult library_bytes_pass_linker_check(const std::string& library_bytes);

// Convenience for tests: EXPECT_LIBRARY_OK(path).
#define EXPECT_LIBRARY_OK(path) EXPECT_TRUE(library_passes_linker_check(path))

// The same check, made by run_tarn on every library a run writes, so that no end-to-end test can
// leave one unchecked: before the run it notes the library files (files that begin with a library
// header) in the run's folder and in the folders its words name; afterwards every such file that
// is new or changed (a renamed old library, the backup, is neither) must pass. A program's
// temporary files (extension "~~~") are left out.
struct LibraryFilesSeen {
  std::vector<std::string> folders;
  std::set<std::vector<long long>> files;  // device, inode, size, modification time
};
LibraryFilesSeen library_files_before_run(const std::string& cwd,
                                          const std::vector<std::string>& words);
void expect_libraries_written_since(const LibraryFilesSeen& before);
