// A linker's view of a library, written independently of the engine: it reads the header and the
// dictionary as a linker does, and checks that every name of every module leads to that module's
// page, that the block count is a prime, the end record, and the extended dictionary against the
// modules' external references. Every end-to-end test that writes a library calls it.
//
// The reader below is exposed as well, so that round-trip tests can compare libraries by what a
// linker sees: the modules (page and bytes) and the dictionary entries (name and page).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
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
LibraryFilesSeen library_files_before_run(const std::string& cwd, const std::vector<std::string>& words);
void expect_libraries_written_since(const LibraryFilesSeen& before);

namespace linker_view {

// The standard OMF library hash: block and bucket index with their steps, for `blocks` blocks.
struct NameHash {
  std::uint16_t block = 0;
  std::uint16_t bucket = 0;
  std::uint16_t block_step = 0;
  std::uint16_t bucket_step = 0;
};
NameHash hash_name(std::string_view name, std::uint32_t blocks);

// Two ways linkers walk the dictionary. Standard: in every block the walk starts again at the
// name's bucket index. Continuing (the Watcom family): on leaving a block it goes on in the next
// block from the bucket where it stopped.
enum class Probe { standard, continuing };

struct ProbeResult {
  bool found = false;
  std::uint16_t page = 0;
  std::string stored_name;  // the entry's name as stored (may differ in case)
};
// Looks `name` up in the dictionary blocks `dictionary` (512 * blocks bytes).
ProbeResult probe_dictionary(std::string_view dictionary, std::uint32_t blocks, std::string_view name,
                             bool case_sensitive, Probe probe);

enum class NameKind { module_name, public_name, import_name, export_name };
struct ModuleName {
  std::string name;
  NameKind kind = NameKind::public_name;
};

struct ModuleView {
  std::uint32_t offset = 0;   // of its first record
  std::uint32_t size = 0;     // first record through MODEND
  std::uint16_t page = 0;
  std::vector<ModuleName> names;           // what the module offers the dictionary, record order
  std::vector<std::string> strong_externals;  // EXTDEF names not made weak, then CEXTDEF names
  bool browse = false;
};

struct DictionaryEntry {
  std::string name;
  std::uint16_t page = 0;
  std::uint32_t block = 0;
  std::uint32_t bucket = 0;
};

struct LibraryView {
  std::uint32_t page_size = 0;
  std::uint8_t flags = 0;
  std::uint32_t dictionary_offset = 0;
  std::uint32_t dictionary_blocks = 0;
  std::uint32_t end_record_offset = 0;
  bool dictionary_in_file = false;        // the header's dictionary lies inside the file
  std::vector<ModuleView> modules;
  std::vector<DictionaryEntry> entries;   // block order, then bucket order
  bool has_ext_dictionary = false;
  std::string ext_dictionary;             // the whole record, when present
  std::vector<std::string> errors;        // layout faults found while reading
};

LibraryView read_library(const std::string& bytes);

// The extended dictionary's lists, module by module; empty when the library has none.
std::vector<std::vector<std::uint16_t>> ext_dictionary_lists(const LibraryView& view);

// The module's records as the library holds them.
std::string module_bytes(const std::string& library_bytes, const ModuleView& module);
// The set a linker sees: every dictionary name with the page it leads to.
std::set<std::pair<std::string, std::uint16_t>> dictionary_entry_set(const std::string& library_bytes);

}  // namespace linker_view
