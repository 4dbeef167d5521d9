// A linker's view of a library, written independently of the engine and free of the test
// framework, so that the fuzz targets read what a run writes with the same reader as the tests:
// the header, the modules walked record by record, and the dictionary read as a linker reads it.
// The rules the linker's-eye check holds the view to are in linker_faults.h.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace linker_view {

constexpr std::uint32_t LINKER_BLOCK_BYTES = 512;

// A name as the dictionary compares it: ASCII letters folded unless the library is case-sensitive.
std::string folded_name(std::string_view name, bool case_sensitive);
// A name in a fault message: printable ASCII as it is, anything else as \xNN, in double quotes.
std::string shown_name(std::string_view name);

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
ProbeResult probe_dictionary(std::string_view dictionary, std::uint32_t blocks,
                             std::string_view name, bool case_sensitive, Probe probe);

enum class NameKind { module_name, public_name, import_name, export_name };
struct ModuleName {
  std::string name;
  NameKind kind = NameKind::public_name;
};

struct ModuleView {
  std::uint32_t offset = 0;  // of its first record
  std::uint32_t size = 0;    // first record through MODEND
  std::uint16_t page = 0;
  std::vector<ModuleName> names;              // what the module offers the dictionary, record order
  std::vector<std::string> strong_externals;  // EXTDEF, then CEXTDEF names, not made weak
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
  bool dictionary_in_file = false;  // the header's dictionary lies inside the file
  std::vector<ModuleView> modules;
  std::vector<DictionaryEntry> entries;  // block order, then bucket order
  bool has_ext_dictionary = false;
  std::string ext_dictionary;       // the whole record, when present
  std::vector<std::string> errors;  // layout faults found while reading
};

LibraryView read_library(const std::string& bytes);

// The extended dictionary's lists, module by module; empty when the library has none.
std::vector<std::vector<std::uint16_t>> ext_dictionary_lists(const LibraryView& view);

// The module's records as the library holds them.
std::string module_bytes(const std::string& library_bytes, const ModuleView& module);
// Those records without the library-module comments (class 0xA3) a library adds: what an object
// file extracted from the module holds.
std::string object_records(const std::string& module_records);
// The set a linker sees: every dictionary name with the page it leads to.
std::set<std::pair<std::string, std::uint16_t>> dictionary_entry_set(
    const std::string& library_bytes);

}  // namespace linker_view
