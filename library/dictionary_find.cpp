// Finding a stored module through the library's own dictionary.
//
// A run that only extracts needs the modules it names, not the whole library. The header gives
// the dictionary's offset and block count; every entry of a module name (the ones ending in "!")
// gives a page. The extended dictionary behind it lists the page of every module. Only where
// the two agree entry for module (every module named once, no other name ending in "!") does
// the dictionary show which module comes first of a name, as the scan of the whole library
// decides it: each earlier module's name is then its entry, and no earlier entry may be one that
// the scan's naming rule could turn into the name asked for (a folder or an extension dropped or
// kept, as NO_DEFAULT_EXT or another librarian may have chosen). That each earlier module does
// carry its entry's name is read from its first records (a librarian that names modules after
// their object files leaves headers that say otherwise). The module found is then
// scanned as the walk scans it: it must start with a header record on its page, read whole to
// its end record, end where the next module begins, and carry the name asked for under the
// scan's rule. Anything else, and every name the dictionary cannot settle (an import module's,
// one that is not there), leaves the choice to the scan.
#include "library/dictionary_find.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/file_names.h"
#include "base/little_endian.h"
#include "base/run_settings.h"
#include "library/format.h"
#include "library/scan.h"
#include "text/ascii.h"
#include "text/dbcs.h"

namespace {

// An entry whose name the rule may have cut to fit (254 bytes and the marker) may stand for a
// longer name: its module could be named anything that begins alike.
constexpr std::size_t NAME_CUT_RISK = 250;

struct ModuleNameEntry {
  std::string_view name;  // with its marker, inside the dictionary's bytes
  std::uint16_t page;
};

// What the dictionary and the extended dictionary say, read and checked against the file.
struct StoredIndex {
  std::vector<std::uint8_t> blocks;
  std::vector<ModuleNameEntry> entries;  // in library order, one per module
  std::uint32_t dictionary_offset = 0;
};

bool read_exactly(HostHandle handle, std::uint32_t offset, std::uint8_t* into, std::uint32_t size) {
  std::uint32_t read = 0;
  return host_read_at(handle, offset, into, size, &read) == HostError::OK && read == size;
}

// The module pages the extended dictionary lists, in library order: from the first page behind
// the header, each beyond the one before and before the dictionary.
bool read_module_pages(HostHandle handle, std::uint32_t offset, std::uint32_t page_size,
                       std::uint32_t dictionary_offset, std::vector<std::uint16_t>* pages) {
  std::uint8_t head[5];
  if (!read_exactly(handle, offset, head, sizeof head) || head[0] != OMF_EXT_DICTIONARY)
    return false;
  const std::uint32_t length = read_u16(head + 1);
  const std::uint32_t count = read_u16(head + 3);
  // N, then the table of 2N + 2 words, all inside what a file offset can reach.
  if (count == 0 || length < 2 + 4 * count + 4 ||
      static_cast<std::uint64_t>(offset) + sizeof head + 4 * count > UINT32_MAX)
    return false;
  std::vector<std::uint8_t> table(4 * count);
  if (!read_exactly(handle, offset + sizeof head, table.data(), 4 * count)) return false;
  pages->resize(count);
  std::uint32_t previous = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t page = read_u16(table.data() + 4 * i);
    if (page <= previous || (i == 0 && page != 1) ||
        static_cast<std::uint64_t>(page) * page_size >= dictionary_offset)
      return false;
    (*pages)[i] = static_cast<std::uint16_t>(page);
    previous = page;
  }
  return true;
}

// Every entry of every block, each within its block; the module names kept.
bool read_entries(StoredIndex* index) {
  const std::size_t blocks = index->blocks.size() / DICTIONARY_BLOCK_SIZE;
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::uint8_t* block = index->blocks.data() + b * DICTIONARY_BLOCK_SIZE;
    for (std::size_t bucket = 0; bucket < DICTIONARY_BUCKETS; ++bucket) {
      const std::size_t at = 2 * static_cast<std::size_t>(block[bucket]);
      if (at == 0) continue;
      if (at < DICTIONARY_FIRST_ENTRY || at >= DICTIONARY_BLOCK_SIZE) return false;
      const std::size_t length = block[at];
      if (length == 0 || at + 1 + length + 2 > DICTIONARY_BLOCK_SIZE) return false;
      const char* name = reinterpret_cast<const char*>(block + at + 1);
      if (name[length - 1] != MODULE_NAME_MARKER) continue;
      index->entries.push_back({{name, length}, read_u16(block + at + 1 + length)});
    }
  }
  return true;
}

bool read_stored_index(const LibraryContext* context, HostHandle handle, StoredIndex* index) {
  const std::uint8_t* header = context->header_image;
  const std::uint32_t page_size = context->page_size;
  const std::uint32_t offset = read_u32(header + HEADER_OFFSET_DICTIONARY);
  const std::uint32_t blocks = read_u16(header + HEADER_OFFSET_DICTIONARY_BLOCKS);
  if (!page_size_valid(page_size) || read_u16(header + HEADER_OFFSET_LENGTH) + 3u != page_size ||
      blocks == 0 || blocks > DICTIONARY_BLOCKS_MAX || offset % END_RECORD_ALIGNMENT != 0 ||
      offset < 2 * page_size ||
      static_cast<std::uint64_t>(offset) + blocks * DICTIONARY_BLOCK_SIZE > UINT32_MAX)
    return false;
  index->dictionary_offset = offset;
  index->blocks.resize(blocks * DICTIONARY_BLOCK_SIZE);
  std::vector<std::uint16_t> pages;
  if (!read_exactly(handle, offset, index->blocks.data(),
                    static_cast<std::uint32_t>(index->blocks.size())) ||
      !read_module_pages(handle, offset + static_cast<std::uint32_t>(index->blocks.size()),
                         page_size, offset, &pages) ||
      !read_entries(index))
    return false;
  // One module name for every module the extended dictionary lists, and no other.
  std::vector<ModuleNameEntry>& entries = index->entries;
  if (entries.size() != pages.size()) return false;
  std::sort(entries.begin(), entries.end(),
            [](const ModuleNameEntry& a, const ModuleNameEntry& b) { return a.page < b.page; });
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (entries[i].page != pages[i]) return false;
  }
  return true;
}

std::string folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

// What every spelling of one header's name that the naming rule may give has in common: the
// bytes after its last folder separator up to its first dot (a leading one aside), letters
// folded. Two names with different stems cannot come from one header.
std::string name_stem(std::string_view name) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (dbcs_active && dbcs_is_lead(c) && i + 1 < name.size()) {
      ++i;
    } else if (c == '\\' || c == '/' || c == ':') {
      start = i + 1;
    }
  }
  std::size_t end = name.size();
  for (std::size_t i = start; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (dbcs_active && dbcs_is_lead(c) && i + 1 < name.size()) {
      ++i;
    } else if (c == '.' && i > start) {
      end = i;
      break;
    }
  }
  return folded(name.substr(start, end - start));
}

// The entries by name (letters folded) and by stem, each with its entries in library order.
struct EntryLookup {
  std::unordered_map<std::string, std::vector<std::uint32_t>> by_name;
  std::unordered_map<std::string, std::uint32_t> first_by_stem;
  std::uint32_t first_cut = UINT32_MAX;  // the first entry that may have been cut

  explicit EntryLookup(const std::vector<ModuleNameEntry>& entries) {
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
      const std::string_view bare = entries[i].name.substr(0, entries[i].name.size() - 1);
      by_name[folded(entries[i].name)].push_back(i);
      first_by_stem.try_emplace(name_stem(bare), i);
      if (bare.size() >= NAME_CUT_RISK) first_cut = std::min(first_cut, i);
    }
  }
};

// The entry the scan's look-up would take for the operand (a case-sensitive library's exact
// name first, else the first of the name in any letter case), when the dictionary proves it;
// UINT32_MAX otherwise.
std::uint32_t entry_for(const LibraryContext* context, const StoredIndex& index,
                        const EntryLookup& lookup, const char* operand) {
  char name[NAME_BUFFER_SIZE + 2];
  const std::size_t length = module_name_of_file(name, operand);
  if (length == 0 || length >= NAME_CUT_RISK) return UINT32_MAX;
  name[length] = MODULE_NAME_MARKER;
  const std::string_view wanted(name, length + 1);
  const auto found = lookup.by_name.find(folded(wanted));
  if (found == lookup.by_name.end()) return UINT32_MAX;
  std::uint32_t chosen = found->second.front();
  if (library_case_sensitive(context)) {
    for (std::uint32_t i : found->second) {
      if (index.entries[i].name == wanted) {
        chosen = i;
        break;
      }
    }
  }
  const auto stem = lookup.first_by_stem.find(name_stem(wanted.substr(0, length)));
  if (stem == lookup.first_by_stem.end() || stem->second < chosen || lookup.first_cut < chosen)
    return UINT32_MAX;
  return chosen;
}

// The name the scan gives a stored module whose first records settle it: a library-module
// comment right behind the header record, else the header's (THEADR or LHEADR) text under the
// naming rule. False where those records do not settle it (an import's definition, records cut
// short); `bytes` are the module's first `size` bytes.
bool head_module_name(const std::uint8_t* bytes, std::size_t size, char* out,
                      std::size_t* length) {
  if (size < 4 || (bytes[0] != OMF_THEADR && bytes[0] != OMF_LHEADR)) return false;
  const std::size_t header_end = 3 + static_cast<std::size_t>(read_u16(bytes + 1));
  const std::size_t header_name = bytes[3];
  if (header_end > size || 4 + header_name + 1 > header_end) return false;
  const std::uint8_t* next = bytes + header_end;
  const std::size_t left = size - header_end;
  if (left < 3) return false;
  if (next[0] == OMF_COMENT) {
    const std::size_t next_end = 3 + static_cast<std::size_t>(read_u16(next + 1));
    if (next_end > left || next_end < 6) return false;
    if (next[4] == COMENT_CLASS_OMF_EXTENSION) return false;
    if (next[4] == COMENT_CLASS_LIBRARY_MODULE) {
      const std::size_t name = next[5];
      if (6 + name + 1 > next_end) return false;
      std::memcpy(out, next + 6, name);
      *length = name;
      return true;
    }
  }
  *length = header_module_name(reinterpret_cast<const char*>(bytes + 4), header_name, out);
  return true;
}

// Each module before entry `before` carries the name its entry gives, as far as its first
// records tell. A library whose dictionary names its modules otherwise (after their object
// files, say) cannot show which module comes first of a name: two modules that the scan names
// alike may stand there under different entries. Only the first records of each module are
// read: small modules in shared reads, a large one's head alone.
bool earlier_names_agree(HostHandle handle, const StoredIndex& index, std::uint32_t page_size,
                         std::uint32_t before) {
  constexpr std::uint32_t HEAD = 600;  // a header record and a library-module comment
  constexpr std::uint32_t SHARED_READ = 64 * 1024;
  constexpr std::uint32_t ALONE_FROM = 4096;  // a module this long has its head read alone
  std::vector<std::uint8_t> chunk(SHARED_READ);
  std::uint32_t chunk_at = 0;
  std::uint32_t chunk_size = 0;
  for (std::uint32_t i = 0; i < before; ++i) {
    const std::uint32_t offset = index.entries[i].page * page_size;
    const std::uint32_t next = i + 1 < index.entries.size()
                                   ? index.entries[i + 1].page * page_size
                                   : index.dictionary_offset;
    const std::uint32_t wanted = std::min(HEAD, next - offset);
    if (offset < chunk_at || offset + wanted > chunk_at + chunk_size) {
      chunk_at = offset;
      chunk_size = next - offset > ALONE_FROM ? wanted
                                              : std::min(SHARED_READ, index.dictionary_offset - offset);
      if (!read_exactly(handle, chunk_at, chunk.data(), chunk_size)) return false;
    }
    char name[NAME_BUFFER_SIZE];
    std::size_t length = 0;
    if (!head_module_name(chunk.data() + (offset - chunk_at), wanted, name, &length)) return false;
    const std::string_view entry = index.entries[i].name;
    if (std::string_view(name, length) != entry.substr(0, entry.size() - 1)) return false;
  }
  return true;
}

// The module on the entry's page, scanned as the walk of the library scans it; null unless it
// is a whole module of the entry's name that ends where the next one begins.
ModuleEntry* scan_module_at(LibraryContext* context, const StoredIndex& index, std::uint32_t entry,
                            HostHandle handle, SourceFile* source) {
  const std::uint32_t page_size = context->page_size;
  const std::uint32_t offset = index.entries[entry].page * page_size;
  const bool last = entry + 1 == index.entries.size();
  const std::uint32_t next =
      last ? index.dictionary_offset - static_cast<std::uint32_t>(OMF_RECORD_OVERHEAD)
           : index.entries[entry + 1].page * page_size;
  std::uint32_t position = 0;
  if (host_seek(handle, offset, &position) != HostError::OK || position != offset) return nullptr;
  RecordReadBuffer* buffer = context->read_buffer;
  read_buffer_reset(buffer);
  (void)read_buffer_refill(handle, buffer);
  if (read_buffer_available(buffer) == 0 ||
      (record_at(buffer)[0] != OMF_THEADR && record_at(buffer)[0] != OMF_LHEADR))
    return nullptr;
  ModuleEntry* module = module_create(context);
  if (module == nullptr) return nullptr;
  module->source_offset = offset;
  module->page = index.entries[entry].page;
  module->source = source;
  module->ordinal = static_cast<std::uint16_t>(entry);
  const Result scanned = module_scan(context, handle, buffer, module);
  name_records_free(context);
  read_buffer_reset(buffer);
  const std::uint64_t end =
      (static_cast<std::uint64_t>(offset) + module->size + page_size - 1) / page_size * page_size;
  const SymbolEntry* name = module->name_symbol;
  const bool whole = scanned == Result::OK && module_drop_empty_names(module) == 0 &&
                     (last ? end <= next : end == next);
  if (!whole || name == nullptr ||
      std::string_view(name->name(), name->name_length) != index.entries[entry].name) {
    module_discard_staged(module);
    return nullptr;
  }
  return module;
}

bool find_modules(LibraryContext* context, HostHandle handle, const OperationItem* items,
                  DictionaryFound* found) {
  StoredIndex index;
  if (!read_stored_index(context, handle, &index)) return false;
  const EntryLookup lookup(index.entries);
  std::vector<std::uint32_t> chosen;
  for (const OperationItem* item = items; item != nullptr; item = item->next) {
    const std::uint32_t entry = entry_for(context, index, lookup, item->name());
    if (entry == UINT32_MAX) return false;
    chosen.push_back(entry);
  }
  if (!chosen.empty() &&
      !earlier_names_agree(handle, index, context->page_size,
                           *std::max_element(chosen.begin(), chosen.end())))
    return false;
  std::unordered_map<std::uint32_t, ModuleEntry*> scanned;
  std::size_t at = 0;
  for (const OperationItem* item = items; item != nullptr; item = item->next, ++at) {
    ModuleEntry*& module = scanned[chosen[at]];
    if (module == nullptr) {
      module = scan_module_at(context, index, chosen[at], handle, found->source);
      if (module == nullptr) return false;
      found->modules.push_back(module);
    }
    found->items.push_back({item->name(), module});
  }
  return true;
}

}  // namespace

bool dictionary_find_modules(LibraryContext* context, const char* library_name,
                             const OperationItem* items, DictionaryFound* found) {
  // The library is opened as the scan opens it, and read through that one handle.
  char full_path[NAME_BUFFER_SIZE];
  if (make_full_path(full_path, library_name) != HostError::OK) return false;
  SourceFile* source = source_file_create(context, full_path);
  if (source == nullptr) return false;
  source->kind = FileKind::LIBRARY;
  HostHandle handle = 0;
  if (host_open(full_path, HOST_OPEN_READ, &handle, nullptr) != HostError::OK) {
    source_file_release(context, source);
    return false;
  }
  found->source = source;
  if (!find_modules(context, handle, items, found)) {
    host_close_quietly(handle);
    dictionary_found_release(context, found);
    return false;
  }
  // Held as the scan holds the library it read, for the copies.
  source_file_keep(context, source, handle);
  return true;
}

void dictionary_found_release(LibraryContext* context, DictionaryFound* found) {
  for (ModuleEntry* module : found->modules) module_discard_staged(module);
  found->modules.clear();
  found->items.clear();
  if (found->source != nullptr) source_file_release(context, found->source);
  found->source = nullptr;
}
