// The in-memory library: one LibraryContext per run, its modules, the names that go into the
// dictionary (chained in a hash table that grows with them), the external names of each module, and
// the source files whose bytes the modules are copied from. library/README.md explains the rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/arena.h"
#include "base/file_names.h"
#include "base/result.h"
#include "library/early_write.h"
#include "library/held_bytes.h"
#include "library/name_set.h"
#include "library/record_buffers.h"
#include "platform/host.h"

struct MessageSink;
struct ModuleEntry;

// Where a context stands: its page size still open, a new file, the page size settled, or the
// run to be abandoned.
enum class ContextStatus : std::uint8_t {
  OPEN = 0,
  FRESH = 1,
  SETTLED = 0x80,
  FAILED = 0xFF,
};

// Kind of an input file by its first bytes.
enum class FileKind : std::uint8_t {
  NONE = 0,
  LIBRARY = 1,
  OBJECT = 3,
  NE_DLL = 4,
  LE_DLL = 5,
  OTHER = 6,
};

// Kinds of symbol: the pair (record_type, comment_class).
inline constexpr std::uint8_t SYM_RECORD_PUBLIC = 0x90;
inline constexpr std::uint8_t SYM_RECORD_MODULE_HEADER = 0x80;
inline constexpr std::uint8_t SYM_RECORD_COMMENT = 0x88;
inline constexpr std::uint8_t SYM_CLASS_NONE = 0x00;
inline constexpr std::uint8_t SYM_CLASS_MODULE_COMMENT = 0xA3;
inline constexpr std::uint8_t SYM_CLASS_IMPORT = 0x01;
inline constexpr std::uint8_t SYM_CLASS_EXPORT = 0x02;
inline constexpr std::uint8_t SYM_CLASS_COMDAT = 0xC2;

struct SymbolKind {
  std::uint8_t record_type;
  std::uint8_t comment_class;
};
inline constexpr SymbolKind SYM_PUBLIC{SYM_RECORD_PUBLIC, SYM_CLASS_NONE};
inline constexpr SymbolKind SYM_MODULE_HEADER{SYM_RECORD_MODULE_HEADER, SYM_CLASS_NONE};
inline constexpr SymbolKind SYM_MODULE_COMMENT{SYM_RECORD_COMMENT, SYM_CLASS_MODULE_COMMENT};
inline constexpr SymbolKind SYM_IMPORT{SYM_RECORD_COMMENT, SYM_CLASS_IMPORT};
inline constexpr SymbolKind SYM_EXPORT{SYM_RECORD_COMMENT, SYM_CLASS_EXPORT};
// A public that a COMDAT defines: many modules may hold it, and the first counts.
inline constexpr SymbolKind SYM_COMDAT{SYM_RECORD_PUBLIC, SYM_CLASS_COMDAT};

// Whether a symbol, or a name the scanner holds before it becomes one, is of `kind`.
template <typename Named>
constexpr bool symbol_is(const Named& named, SymbolKind kind) {
  return named.record_type == kind.record_type && named.comment_class == kind.comment_class;
}

// The marker that ends every module name in the symbol table and the dictionary.
inline constexpr char MODULE_NAME_MARKER = '!';

// The symbol table starts with this many buckets and doubles whenever it holds more names than
// buckets, so that a lookup meets about one name however large the library grows.
inline constexpr std::uint32_t SYMBOL_BUCKETS = 512;

// Open modes of the context's own file; NONE while it has none.
enum class OpenMode : std::uint8_t {
  NONE = 0,
  READ = 0x01,
  WRITE = 0x02,  // the library being written
};

// A source file stays open (with its shared lock) from its scan to the last copy of its bytes, so
// that what is copied is what was scanned even when another run renames a new file over its name.
// Where the run may not hold that many files, it is closed after the scan and its identity kept:
// a copy re-opens it by name and refuses a file that is not the one scanned.
// A HostFileIdentity in less room (a run may keep one for each module the format allows): a
// timestamp's nanoseconds fit in 32 bits.
struct SourceIdentity {
  std::uint64_t device;
  std::uint64_t inode;
  std::uint64_t size;
  std::int64_t modified_seconds;
  std::int64_t changed_seconds;
  std::uint32_t modified_nanoseconds;
  std::uint32_t changed_nanoseconds;
  friend bool operator==(const SourceIdentity&, const SourceIdentity&) = default;
};

// The folder part of a source's path, up to its last '/': kept once, in the context's arena, for
// the sources of one folder made one after another. Its `length` bytes and a zero byte follow it.
struct SourceFolder {
  std::uint32_t length;
  const char* text() const { return reinterpret_cast<const char*>(this + 1); }
};

// A run may keep one for each module the format allows, most of them open: the identity, which
// only a closed source needs, is a piece of its own, and the rest of the path lies behind it.
struct SourceFile {
  // The full path is the two together (source_file_path): the folder, and the name, the rest,
  // behind the record in its piece of the context's arena. The context's own_file has the whole
  // path as its folder (library_file_name) and the empty name that follows it in the context.
  const SourceFolder* folder;
  SourceFile* next_source;    // the context's list of the source files it keeps
  SourceIdentity* identity;   // of the file scanned, when it was closed after the scan; or null
  HostHandle handle;          // 0 once closed
  std::uint16_t use_count;
  FileKind kind;
  OpenMode open_mode;  // only for the context's own_file
  const char* name() const { return reinterpret_cast<const char*>(this + 1); }
};

struct SymbolEntry {
  SymbolEntry* bucket_prev;  // the newest of the bucket for its oldest name, which heads it
  SymbolEntry* bucket_next;  // null for the newest
  ModuleEntry* module;
  SymbolEntry* next_in_module;
  std::uint32_t hash;  // symbol_hash of the name
  std::uint8_t record_type;
  std::uint8_t comment_class;
  std::uint8_t name_length;
  // name_length bytes and a zero byte, just after the entry in the same allocation
  char* name() { return reinterpret_cast<char*>(this + 1); }
  const char* name() const { return reinterpret_cast<const char*>(this + 1); }
};

struct ExternalEntry {
  ModuleEntry* module;
  ExternalEntry* prev;  // the module's last for its first
  ExternalEntry* next;  // null for the last
  std::uint8_t kind;  // 0x8C, or 0x88 once a weak-external comment names it
  std::uint16_t type_index;
  std::uint8_t name_length;
  // name_length bytes and a zero byte, just after the entry in the same allocation
  char* name() { return reinterpret_cast<char*>(this + 1); }
  const char* name() const { return reinterpret_cast<const char*>(this + 1); }
};

inline constexpr std::uint8_t EXTERNAL_KIND_STRONG = 0x8C;
inline constexpr std::uint8_t EXTERNAL_KIND_WEAK = 0x88;

inline constexpr std::uint8_t MODULE_FLAG_BROWSE = 0x01;
// An object module holding library-module comments of its own, which the writer leaves out: its
// records cannot be copied as one run of bytes.
inline constexpr std::uint8_t MODULE_FLAG_OWN_NAME_COMMENT = 0x02;
// The name symbol is the module's own and in no table: the name was there for an earlier module.
inline constexpr std::uint8_t MODULE_FLAG_NAME_DETACHED = 0x04;
// Its bytes were written into the new file as they were scanned (early_write.h).
inline constexpr std::uint8_t MODULE_FLAG_WRITTEN_EARLY = 0x08;

struct ModuleEntry {
  ModuleEntry* prev;
  ModuleEntry* next;
  SymbolEntry* first_symbol;  // newest first, through next_in_module
  SymbolEntry* name_symbol;
  ExternalEntry* first_external;  // on through next, in record order; its prev is the last
  std::uint16_t ordinal;
  std::uint16_t page;
  std::uint32_t source_offset;
  std::uint32_t size;  // in its source, as scanned
  // The bytes of the library-module comments of an object module, which the writer leaves out.
  std::uint32_t own_name_comment_size;
  std::uint64_t digest;  // byte_digest of the `size` bytes scanned, which the copy must meet
  const std::uint8_t* held;  // the `size` bytes scanned, in the context's held_bytes; or null
  SourceFile* source;
  std::uint8_t flags;
  std::uint32_t early_offset;  // where it lies in the new file when MODULE_FLAG_WRITTEN_EARLY
  // COMDATs of the module that an earlier module holds in the table: in no bucket, chained
  // through next_in_module, each waiting to take the name over should that module go.
  SymbolEntry* held_comdats;
};

// Whole COMDEF records kept while one module is scanned.
inline constexpr std::size_t NAME_RECORD_CHUNK_DATA = 4090;
struct NameRecordChunk {
  NameRecordChunk* next;
  std::uint16_t used;
  std::uint32_t capacity;  // NAME_RECORD_CHUNK_DATA, or more for one long record
  std::uint8_t* data;      // `capacity` bytes just after the chunk, in the same allocation
};
struct NameRecordStore {
  NameRecordChunk* first_chunk;
  NameRecordChunk* last_chunk;
};

struct LibraryContext {
  HostHandle file_handle;
  std::uint16_t page_size;
  ContextStatus status;
  std::uint8_t header_flags;
  std::uint32_t ext_dictionary;
  std::uint16_t dictionary_blocks;
  std::uint32_t module_count;  // 32 bits, so that what the format cannot hold is seen
  std::uint32_t symbol_count;
  std::uint8_t* header_image;  // 16 bytes
  std::uint32_t module_area_size;
  std::uint8_t* ext_dictionary_image;  // EXT_DICTIONARY_IMAGE_SIZE bytes once built (std::malloc)
  ModuleEntry* first_module;
  ModuleEntry* last_module;
  SymbolEntry** bucket_head;  // bucket_count entries (std::malloc), null while empty
  std::uint32_t bucket_count;  // 0, or a power of two from SYMBOL_BUCKETS up
  // Every COMDAT kept aside (ModuleEntry::held_comdats), in buckets of its own by the same hash,
  // in the order the modules kept them: the one to take a name over is found in its bucket.
  SymbolEntry** held_head;
  std::uint32_t held_bucket_count;
  std::uint32_t held_count;
  RecordWriteBuffer* write_buffer;
  RecordReadBuffer* read_buffer;
  MessageSink* message_sink;
  NameRecordStore* name_records;
  HeldBytes held_bytes;  // of the small modules scanned in a run that writes a library
  EarlyWrite early_write;  // of the modules written into the new file as they are scanned
  SourceFile own_file;
  char own_file_name;  // zero: the name behind own_file, whose folder is its whole path
  SourceFile* sources;                // every SourceFile the context has made, released at the end
  Arena records;  // the modules, their symbols and externals, the SourceFiles and their names
  std::uint8_t library_written;       // library_write ran to its end in this run
  // An open of the operation under way was refused because another run holds the file: the run
  // ends as "busy" (32), which a makefile may retry, not as failed.
  std::uint8_t lock_refused;
  std::uint32_t source_handles_left;  // how many more source files may stay open
  // The object file an extraction is writing, for the fatal exit to discard: its handle while it
  // is open, and its temporary name (as spelt on disk) until it has been renamed into place.
  volatile HostHandle extract_handle;
  const char* volatile extract_temporary;
  // Every object file the run's extractions wrote, by the name the directory gives it: a later
  // extraction's letter-case search never takes one of them for its own target.
  NameSet extracted_files;
};
// own_file's name is the zero byte behind it.
static_assert(offsetof(LibraryContext, own_file_name) ==
              offsetof(LibraryContext, own_file) + sizeof(SourceFile));

// A hash of the name in which names that differ only in the case of ASCII letters agree.
std::uint32_t symbol_hash(const char* name, std::size_t length);
// The oldest symbol of the bucket that holds every name equal to `name` (ignoring case), then on
// along bucket_next; null when there is none.
SymbolEntry* symbol_bucket_first(const LibraryContext* context, const char* name,
                                 std::size_t length);
SymbolEntry* symbol_insert(LibraryContext* context, ModuleEntry* module, const char* name,
                           std::size_t length, std::uint8_t record_type,
                           std::uint8_t comment_class);
inline SymbolEntry* symbol_insert(LibraryContext* context, ModuleEntry* module, const char* name,
                                  std::size_t length, SymbolKind kind) {
  return symbol_insert(context, module, name, length, kind.record_type, kind.comment_class);
}
SymbolEntry* symbol_lookup(LibraryContext* context, const char* name, bool case_sensitive);
// The same for a name of `length` bytes, which may hold NUL bytes.
SymbolEntry* symbol_lookup(LibraryContext* context, const char* name, std::size_t length,
                           bool case_sensitive);
// Whether the library's names are told apart by letter case: a header flag set makes them so.
inline bool library_case_sensitive(const LibraryContext* context) {
  return context->header_flags != 0;
}
// Two names of `length` bytes alike: byte for byte, or with the ASCII letters folded.
bool symbol_names_equal(const char* a, const char* b, std::size_t length, bool case_sensitive);

// The module's name as messages and the listing show it: its name symbol without the "!" marker
// (an import module's name carries none); empty while the module has no name.
std::string_view module_shown_name(const ModuleEntry* module);

// A cleared module (every pointer null, size 0, flags clear); null when memory is short.
ModuleEntry* module_create(LibraryContext* context);
// Releases the module with its symbols and externals, takes 1 from its source's use_count and
// 1 from module_count. When the module held its name in the table, the next module of that name
// in the list (one whose name is detached) takes the name into the table; each COMDAT
// name it held goes to the first other module holding that COMDAT in held_comdats. The module
// must not be in the list: unlink it first (a module that never joined the list is discarded by
// adding 1 to module_count before the call). Cannot fail: Result::OK.
Result module_delete(LibraryContext* context, ModuleEntry* module);
// Appends at the end of the list and adds 1 to module_count.
void module_list_append(LibraryContext* context, ModuleEntry* module);
// Takes the module out of the list; module_count is left for module_delete.
void module_list_unlink(LibraryContext* context, ModuleEntry* module);

// A symbol of the module on its chain only, in no table: the scan stages every name so, and
// module_enter then takes them into the table.
SymbolEntry* symbol_stage(LibraryContext* context, ModuleEntry* module, const char* name,
                          std::size_t length, SymbolKind kind);
// Takes the staged names of a scanned module into the table, in the order they were staged, as
// the table then stands: a COMDAT the table holds already is kept aside (held_comdats), and a
// module name other than an import that the table holds already becomes the module's detached
// name. False, with nothing entered, when there is no table and no memory for one.
[[nodiscard]] bool module_enter(LibraryContext* context, ModuleEntry* module);
// Takes the staged names of no length off the module's chain: in the dictionary such a name would
// be an entry that readers take for damage. Returns how many there were.
std::uint32_t module_drop_empty_names(ModuleEntry* module);
// Releases a module whose names were never entered (module_enter was not called or failed) and
// which never joined the list; its source's use_count and module_count are left as they are.
void module_discard_staged(ModuleEntry* module);
// The module that would take the name of `leaving` into the table once `leaving` goes (the first
// later module of that name whose name is detached); null when none would.
ModuleEntry* module_name_successor(const LibraryContext* context, const ModuleEntry* leaving);

ExternalEntry* external_append(LibraryContext* context, ModuleEntry* module, const char* name,
                               std::size_t length, std::uint16_t type_index);
// The module's last external; null when it has none.
inline ExternalEntry* module_last_external(const ModuleEntry* module) {
  return module->first_external == nullptr ? nullptr : module->first_external->prev;
}
// Appends a chain of externals made for the module (first to last through next, the first's prev
// the last, as a module holds them) behind those it has.
void externals_join(ModuleEntry* module, ExternalEntry* first);
// Gives back an external that is on no module's list.
void external_release(ExternalEntry* entry);

// A SourceFile for the full path, kept by the context; null when memory is short.
SourceFile* source_file_create(LibraryContext* context, const char* full_path);
// A folder record (std::malloc) holding the whole of `path`, for the context's own file; null
// when memory is short.
SourceFolder* source_folder_for_path(const char* path);
// The full path of the context's own file; null before it has one.
inline const char* library_file_name(const LibraryContext* context) {
  return context->own_file.folder == nullptr ? nullptr : context->own_file.folder->text();
}
// The source's full path, made in `out`, which it returns.
const char* source_file_path(const SourceFile* source, NameBuffer& out);
// The same made on the spot, for a message or a call: SourcePath(source).text lives to the end
// of the statement that makes it.
struct SourcePath {
  NameBuffer text;
  explicit SourcePath(const SourceFile* source) { source_file_path(source, text); }
};
// Releases a SourceFile no module refers to (closing it when it is still open).
void source_file_release(LibraryContext* context, SourceFile* source);
// After the scan of a source that modules refer to: keeps `handle` open in the source while the
// context may hold more files, otherwise notes the file's identity and closes it.
void source_file_keep(LibraryContext* context, SourceFile* source, HostHandle handle);
// Makes room for one more open file by closing a kept source (its identity noted); false when
// none is open.
bool source_file_close_one(LibraryContext* context);
// A handle on the bytes the source's modules were scanned from: the kept one, or the file
// re-opened by name (*opened set; the caller closes it) when it is still the file scanned.
// Result::OPEN_FAILED when it cannot be opened, Result::READ_FAILED when it is another file now.
[[nodiscard]] Result source_file_handle(SourceFile* source, HostHandle* handle, bool* opened);
// Closes every kept source: after the last copy of their bytes.
void source_files_close(LibraryContext* context);

void name_records_free(LibraryContext* context);
// Everything the context holds was allocated with std::malloc/calloc or from its arena and is
// released; a null context is accepted; the caller's pointer becomes null. The caller clears
// run_settings.open_library first when it is this context. Cannot fail: Result::OK.
Result library_free(LibraryContext** context);
// The end of a run: its files are closed and the caller's pointer cleared. The memory goes back
// with library_free in the builds that look for leaks (every invariant checked); elsewhere it is
// left to the process's end, which takes it back at once, where freeing it piece by piece costs
// a walk over every module and symbol.
void library_close_at_run_end(LibraryContext** context);
