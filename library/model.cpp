// The in-memory library. Names live in a hash table whose buckets are doubly linked lists in
// insertion order, each held by its oldest name (whose back link is the newest), so inserting is
// constant time, a lookup walks one bucket (the oldest of equal names comes first) and deleting a
// module costs only its own symbols. The table doubles when it holds more names than buckets: a
// bucket then splits into two by one more bit of the hash, each keeping its names in their order,
// so a lookup meets about one name at 200 modules and at 20,000. Every symbol is also on its
// module's chain (newest first), which is how a module takes its names away when it is deleted
// and how the dictionary sees the names in library order. Symbols and external names are single
// allocations holding their name just after the entry (standard C++ has no flexible array
// member), reached through `name()`. The context keeps every SourceFile it made on one list and
// releases them in library_free.
#include "library/model.h"

#include <cstdlib>
#include <cstring>

#include "library/invariants.h"
#include "text/ascii.h"

std::uint32_t symbol_hash(const char* name, std::size_t length) {
  // FNV-1a over the bytes with 0x20 set (which folds the ASCII letters), then mixed so that the
  // low bits, which choose the bucket, depend on every byte.
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < length; ++i) {
    h ^= static_cast<std::uint8_t>(name[i]) | 0x20u;
    h *= 16777619u;
  }
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

SymbolEntry* symbol_bucket_first(const LibraryContext* context, const char* name,
                                 std::size_t length) {
  if (context->bucket_count == 0) return nullptr;
  return context->bucket_head[symbol_hash(name, length) & (context->bucket_count - 1)];
}

namespace {

// Modules are a doubly linked list held by its first and last entries.
template <typename Entry>
void list_append(Entry*& first, Entry*& last, Entry* entry) {
  entry->next = nullptr;
  entry->prev = last;
  if (last == nullptr)
    first = entry;
  else
    last->next = entry;
  last = entry;
}

// One allocation holds a symbol and its name (NUL-terminated for the C-string routines), every
// other field zero.
SymbolEntry* symbol_entry_new(LibraryContext* context, ModuleEntry* module, const char* name,
                              std::size_t length, SymbolKind kind) {
  if (length > 255) return nullptr;  // the name length is one byte; callers cut names first
  auto* entry = arena_new<SymbolEntry>(&context->records, length + 1);
  if (entry == nullptr) return nullptr;
  std::memcpy(entry->name(), name, length);
  entry->name_length = static_cast<std::uint8_t>(length);
  entry->record_type = kind.record_type;
  entry->comment_class = kind.comment_class;
  entry->module = module;
  return entry;
}

// Its memory comes back with the context's arena; until then the sanitizer build sees any use.
void symbol_release(SymbolEntry* entry) {
  arena_release(entry, sizeof(SymbolEntry) + entry->name_length + 1);
}

// A bucket is held by its oldest name alone: bucket_next runs oldest to newest and ends in null,
// and the oldest name's bucket_prev is the newest, so that appending needs no tail of its own.
void bucket_append(SymbolEntry** head, SymbolEntry* entry) {
  entry->bucket_next = nullptr;
  if (*head == nullptr) {
    entry->bucket_prev = entry;
    *head = entry;
    return;
  }
  SymbolEntry* newest = (*head)->bucket_prev;
  newest->bucket_next = entry;
  entry->bucket_prev = newest;
  (*head)->bucket_prev = entry;
}

// The symbol table and the table of held COMDATs share their bucket handling.
struct Buckets {
  SymbolEntry**& head;
  std::uint32_t& count;
  std::uint32_t& entries;
};

Buckets symbol_buckets(LibraryContext* context) {
  return {context->bucket_head, context->bucket_count, context->symbol_count};
}

Buckets held_buckets(LibraryContext* context) {
  return {context->held_head, context->held_bucket_count, context->held_count};
}

// Twice the buckets, each old bucket split in its order; false (the table as it was) when memory
// is short, which costs only speed.
bool buckets_grow(Buckets table) {
  std::uint32_t count = table.count == 0 ? SYMBOL_BUCKETS : table.count * 2;
  auto* heads = static_cast<SymbolEntry**>(std::calloc(count, sizeof(SymbolEntry*)));
  if (heads == nullptr) return false;
  for (std::uint32_t b = 0; b < table.count; ++b) {
    for (SymbolEntry* s = table.head[b]; s != nullptr;) {
      SymbolEntry* next = s->bucket_next;
      bucket_append(&heads[s->hash & (count - 1)], s);
      s = next;
    }
  }
  std::free(table.head);
  table.head = heads;
  table.count = count;
  return true;
}

bool symbol_table_grow(LibraryContext* context) { return buckets_grow(symbol_buckets(context)); }

// Appends the entry to its bucket, growing the table first when it is full; false when there is
// no table and no memory for one.
bool buckets_add(Buckets table, SymbolEntry* entry) {
  if (table.entries >= table.count && !buckets_grow(table) && table.count == 0) return false;
  entry->hash = symbol_hash(entry->name(), entry->name_length);
  std::uint32_t bucket = entry->hash & (table.count - 1);
  bucket_append(&table.head[bucket], entry);
  ++table.entries;
  return true;
}

bool symbol_table_add(LibraryContext* context, SymbolEntry* entry) {
  return buckets_add(symbol_buckets(context), entry);
}

void buckets_remove(Buckets table, SymbolEntry* s) {
  SymbolEntry*& head = table.head[s->hash & (table.count - 1)];
  if (s == head) {
    head = s->bucket_next;
    if (head != nullptr) head->bucket_prev = s->bucket_prev;  // the newest, as before
  } else {
    s->bucket_prev->bucket_next = s->bucket_next;
    (s->bucket_next == nullptr ? head : s->bucket_next)->bucket_prev = s->bucket_prev;
  }
  s->bucket_prev = nullptr;
  s->bucket_next = nullptr;
  --table.entries;
}

// Enters a symbol of the module into the table and onto the module's chain; false when there is
// no table and no memory for one.
bool symbol_enter(LibraryContext* context, ModuleEntry* module, SymbolEntry* entry) {
  if (!symbol_table_add(context, entry)) return false;
  entry->next_in_module = module->first_symbol;
  module->first_symbol = entry;
  return true;
}

}  // namespace

SymbolEntry* symbol_insert(LibraryContext* context, ModuleEntry* module, const char* name,
                           std::size_t length, std::uint8_t record_type,
                           std::uint8_t comment_class) {
  SymbolEntry* entry =
      symbol_entry_new(context, module, name, length, {record_type, comment_class});
  if (entry == nullptr) return nullptr;
  if (!symbol_enter(context, module, entry)) {
    symbol_release(entry);
    return nullptr;
  }
  return entry;
}

bool symbol_names_equal(const char* a, const char* b, std::size_t length, bool case_sensitive) {
  // Names that match are mostly spelt alike: the byte-wise test settles those at once.
  if (std::memcmp(a, b, length) == 0) return true;
  if (case_sensitive) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (ascii_upper(static_cast<std::uint8_t>(a[i])) !=
        ascii_upper(static_cast<std::uint8_t>(b[i])))
      return false;
  }
  return true;
}

SymbolEntry* symbol_lookup(LibraryContext* context, const char* name, bool case_sensitive) {
  return symbol_lookup(context, name, std::strlen(name), case_sensitive);
}

SymbolEntry* symbol_lookup(LibraryContext* context, const char* name, std::size_t length,
                           bool case_sensitive) {
  if (length > 255 || context->bucket_count == 0) return nullptr;
  std::uint32_t hash = symbol_hash(name, length);
  for (SymbolEntry* s = context->bucket_head[hash & (context->bucket_count - 1)]; s != nullptr;
       s = s->bucket_next) {
    if (s->hash == hash && s->name_length == length &&
        symbol_names_equal(s->name(), name, length, case_sensitive))
      return s;
  }
  return nullptr;
}

static void module_release(ModuleEntry* module);

ModuleEntry* module_create(LibraryContext* context) {
  return arena_new<ModuleEntry>(&context->records);
}

SymbolEntry* symbol_stage(LibraryContext* context, ModuleEntry* module, const char* name,
                          std::size_t length,
                          SymbolKind kind) {
  SymbolEntry* entry = symbol_entry_new(context, module, name, length, kind);
  if (entry == nullptr) return nullptr;
  entry->next_in_module = module->first_symbol;
  module->first_symbol = entry;
  return entry;
}

namespace {

// Whether the table holds a COMDAT of that name, of this module or another.
bool comdat_in_table(const LibraryContext* context, const SymbolEntry* comdat) {
  bool case_sensitive = library_case_sensitive(context);
  for (const SymbolEntry* s = symbol_bucket_first(context, comdat->name(), comdat->name_length);
       s != nullptr; s = s->bucket_next) {
    if (symbol_is(*s, SYM_COMDAT) && s->name_length == comdat->name_length &&
        symbol_names_equal(s->name(), comdat->name(), comdat->name_length, case_sensitive))
      return true;
  }
  return false;
}

}  // namespace

bool module_enter(LibraryContext* context, ModuleEntry* module) {
  // With a table in place no entry can fail: a table that cannot grow only costs speed.
  if (context->bucket_count == 0 && !symbol_table_grow(context)) return false;
  if (context->held_bucket_count == 0 && !buckets_grow(held_buckets(context))) return false;
  // The chain is newest first; the names go in oldest first, as the scan met them, so that the
  // buckets keep their insertion order.
  SymbolEntry* oldest_first = nullptr;
  for (SymbolEntry* s = module->first_symbol; s != nullptr;) {
    SymbolEntry* next = s->next_in_module;
    s->next_in_module = oldest_first;
    oldest_first = s;
    s = next;
  }
  module->first_symbol = nullptr;
  bool case_sensitive = library_case_sensitive(context);
  for (SymbolEntry* s = oldest_first; s != nullptr;) {
    SymbolEntry* next = s->next_in_module;
    // The same COMDAT in many modules is what COMDATs are for: the first one counts, and the
    // others keep the name aside in case it goes.
    if (symbol_is(*s, SYM_COMDAT) && comdat_in_table(context, s)) {
      s->next_in_module = module->held_comdats;
      module->held_comdats = s;
      (void)buckets_add(held_buckets(context), s);  // a table is in place: it cannot fail
    } else if (s == module->name_symbol && !symbol_is(*s, SYM_IMPORT) &&
               symbol_lookup(context, s->name(), s->name_length, case_sensitive) != nullptr) {
      // Modules of one library often share a name (one source split into many modules): each
      // is kept, and the table holds the first.
      s->next_in_module = nullptr;
      module->flags |= MODULE_FLAG_NAME_DETACHED;
    } else {
      (void)symbol_enter(context, module, s);
    }
    s = next;
  }
  return true;
}

std::uint32_t module_drop_empty_names(ModuleEntry* module) {
  std::uint32_t dropped = 0;
  for (SymbolEntry** link = &module->first_symbol; *link != nullptr;) {
    SymbolEntry* s = *link;
    if (s->name_length != 0) {
      link = &s->next_in_module;
      continue;
    }
    *link = s->next_in_module;
    if (module->name_symbol == s) module->name_symbol = nullptr;
    symbol_release(s);
    ++dropped;
  }
  return dropped;
}

void module_discard_staged(ModuleEntry* module) { module_release(module); }

static void symbols_free(SymbolEntry* s) {
  while (s != nullptr) {
    SymbolEntry* next = s->next_in_module;
    symbol_release(s);
    s = next;
  }
}

static void module_release(ModuleEntry* module) {
  for (ExternalEntry* e = module->first_external; e != nullptr;) {
    ExternalEntry* next = e->next;
    external_release(e);
    e = next;
  }
  symbols_free(module->first_symbol);
  symbols_free(module->held_comdats);
  if (module->flags & MODULE_FLAG_NAME_DETACHED) symbol_release(module->name_symbol);
  arena_release(module, sizeof(ModuleEntry));
}

ModuleEntry* module_name_successor(const LibraryContext* context, const ModuleEntry* leaving) {
  const SymbolEntry* name = leaving->name_symbol;
  // An import module's name is its import, which names no other module.
  if (name == nullptr || (leaving->flags & MODULE_FLAG_NAME_DETACHED) != 0 ||
      symbol_is(*name, SYM_IMPORT))
    return nullptr;
  bool case_sensitive = library_case_sensitive(context);
  for (ModuleEntry* m = context->first_module; m != nullptr; m = m->next) {
    if ((m->flags & MODULE_FLAG_NAME_DETACHED) == 0 || m == leaving) continue;
    const SymbolEntry* entry = m->name_symbol;
    if (entry->name_length == name->name_length &&
        symbol_names_equal(entry->name(), name->name(), name->name_length, case_sensitive))
      return m;
  }
  return nullptr;
}

// When the module that held a name in the table goes, the next module of that name in library
// order takes it over, so that the table keeps naming the first module of every name.
static void module_name_hand_over(LibraryContext* context, const ModuleEntry* leaving) {
  ModuleEntry* m = module_name_successor(context, leaving);
  // The leaving name is still in the table, so there is one to add to.
  if (m == nullptr || !symbol_enter(context, m, m->name_symbol)) return;
  m->flags &= static_cast<std::uint8_t>(~MODULE_FLAG_NAME_DETACHED);
}

namespace {

bool same_name(const SymbolEntry* a, const SymbolEntry* b, bool case_sensitive) {
  return a->name_length == b->name_length &&
         symbol_names_equal(a->name(), b->name(), a->name_length, case_sensitive);
}

// The held COMDAT to take `comdat` over: of the first module in library order, other than
// `leaving`, that keeps it aside (modules keep theirs in list order, so the bucket holds them in
// that order), and of that module's copies the one it kept last.
SymbolEntry* held_successor(LibraryContext* context, const SymbolEntry* comdat,
                            const ModuleEntry* leaving) {
  if (context->held_bucket_count == 0) return nullptr;
  const bool case_sensitive = library_case_sensitive(context);
  SymbolEntry* s = context->held_head[comdat->hash & (context->held_bucket_count - 1)];
  while (s != nullptr && (s->module == leaving || !same_name(s, comdat, case_sensitive)))
    s = s->bucket_next;
  if (s == nullptr) return nullptr;
  // A module keeps its copies one after another: the walk ends at the first of another module.
  SymbolEntry* chosen = s;
  for (SymbolEntry* t = s->bucket_next; t != nullptr && t->module == s->module; t = t->bucket_next)
    if (same_name(t, comdat, case_sensitive)) chosen = t;
  return chosen;
}

}  // namespace

// Likewise for every COMDAT the leaving module held in the table: the first other module that
// keeps the same COMDAT aside takes it in.
static void comdat_hand_over(LibraryContext* context, const ModuleEntry* leaving) {
  for (const SymbolEntry* s = leaving->first_symbol; s != nullptr; s = s->next_in_module) {
    if (!symbol_is(*s, SYM_COMDAT)) continue;
    SymbolEntry* held = held_successor(context, s, leaving);
    if (held == nullptr) continue;
    ModuleEntry* m = held->module;
    SymbolEntry** link = &m->held_comdats;
    while (*link != held) link = &(*link)->next_in_module;
    buckets_remove(held_buckets(context), held);
    *link = held->next_in_module;
    // The leaving name is still in the table, so there is one to add to.
    (void)symbol_enter(context, m, held);
  }
}

Result module_delete(LibraryContext* context, ModuleEntry* module) {
  module_name_hand_over(context, module);
  comdat_hand_over(context, module);
  for (SymbolEntry* s = module->held_comdats; s != nullptr; s = s->next_in_module)
    buckets_remove(held_buckets(context), s);
  if (module->source != nullptr && module->source->use_count != 0) --module->source->use_count;
  for (SymbolEntry* s = module->first_symbol; s != nullptr; s = s->next_in_module)
    buckets_remove(symbol_buckets(context), s);
  module_release(module);
  --context->module_count;
  return Result::OK;
}

std::string_view module_shown_name(const ModuleEntry* module) {
  const SymbolEntry* symbol = module->name_symbol;
  if (symbol == nullptr) return {};
  std::size_t length = symbol->name_length;
  bool marked = !symbol_is(*symbol, SYM_IMPORT);
  if (marked && length > 0 && symbol->name()[length - 1] == MODULE_NAME_MARKER) --length;
  return {symbol->name(), length};
}

void module_list_append(LibraryContext* context, ModuleEntry* module) {
  list_append(context->first_module, context->last_module, module);
  ++context->module_count;
}

void module_list_unlink(LibraryContext* context, ModuleEntry* module) {
  if (module->prev == nullptr)
    context->first_module = module->next;
  else
    module->prev->next = module->next;
  if (module->next == nullptr)
    context->last_module = module->prev;
  else
    module->next->prev = module->prev;
  module->prev = nullptr;
  module->next = nullptr;
}

ExternalEntry* external_append(LibraryContext* context, ModuleEntry* module, const char* name,
                               std::size_t length, std::uint16_t type_index) {
  if (length > 255) return nullptr;
  auto* entry = arena_new<ExternalEntry>(&context->records, length + 1);
  if (entry == nullptr) return nullptr;
  entry->module = module;
  entry->kind = EXTERNAL_KIND_STRONG;
  entry->type_index = type_index;
  entry->name_length = static_cast<std::uint8_t>(length);
  std::memcpy(entry->name(), name, length);
  entry->name()[length] = '\0';
  entry->prev = entry;
  externals_join(module, entry);
  return entry;
}

void externals_join(ModuleEntry* module, ExternalEntry* first) {
  if (first == nullptr) return;
  ExternalEntry* head = module->first_external;
  if (head == nullptr) {
    module->first_external = first;
    return;
  }
  ExternalEntry* last = first->prev;
  head->prev->next = first;
  first->prev = head->prev;
  head->prev = last;
}

void external_release(ExternalEntry* entry) {
  arena_release(entry, sizeof(ExternalEntry) + entry->name_length + 1);
}

SourceFile* source_file_create(LibraryContext* context, const char* full_path) {
  const char* slash = std::strrchr(full_path, '/');
  const std::size_t folder_length =
      slash == nullptr ? 0 : static_cast<std::size_t>(slash - full_path) + 1;
  const char* rest = full_path + folder_length;
  const std::size_t length = std::strlen(rest);
  // The objects of one command mostly come from one folder, one after another.
  const SourceFolder* folder = context->sources == nullptr ? nullptr : context->sources->folder;
  if (folder == nullptr || folder->length != folder_length ||
      std::memcmp(folder->text(), full_path, folder_length) != 0) {
    auto* made = arena_new<SourceFolder>(&context->records, folder_length + 1);
    if (made == nullptr) return nullptr;
    made->length = static_cast<std::uint32_t>(folder_length);
    std::memcpy(reinterpret_cast<char*>(made + 1), full_path, folder_length);
    folder = made;
  }
  auto* source = arena_new<SourceFile>(&context->records, length + 1);
  if (source == nullptr) return nullptr;
  source->folder = folder;
  std::memcpy(reinterpret_cast<char*>(source + 1), rest, length + 1);
  source->next_source = context->sources;
  context->sources = source;
  return source;
}

SourceFolder* source_folder_for_path(const char* path) {
  const std::size_t length = std::strlen(path);
  auto* folder = static_cast<SourceFolder*>(std::malloc(sizeof(SourceFolder) + length + 1));
  if (folder == nullptr) return nullptr;
  folder->length = static_cast<std::uint32_t>(length);
  std::memcpy(reinterpret_cast<char*>(folder + 1), path, length + 1);
  return folder;
}

const char* source_file_path(const SourceFile* source, NameBuffer& out) {
  // Both parts come from one path of at most NAME_BUFFER_SIZE - 1 bytes.
  std::size_t at = 0;
  if (source->folder != nullptr) {
    at = source->folder->length;
    std::memcpy(out, source->folder->text(), at);
  }
  const char* name = source->name();
  std::memcpy(out + at, name, std::strlen(name) + 1);
  return out;
}

void source_file_release(LibraryContext* context, SourceFile* source) {
  if (source == nullptr) return;
  if (source->handle != 0) {
    host_close_quietly(source->handle);
    source->handle = 0;
    ++context->source_handles_left;
  }
  for (SourceFile** link = &context->sources; *link != nullptr; link = &(*link)->next_source) {
    if (*link == source) {
      *link = source->next_source;
      break;
    }
  }
  arena_release(source, sizeof(SourceFile) + std::strlen(source->name()) + 1);
}

namespace {

// A timestamp's nanoseconds are below 10^9: the narrowing loses nothing.
bool source_identity_of(HostHandle handle, SourceIdentity* identity) {
  HostFileIdentity full{};
  if (host_file_identity(handle, &full) != HostError::OK) return false;
  *identity = {full.device,
               full.inode,
               full.size,
               full.modified_seconds,
               full.changed_seconds,
               static_cast<std::uint32_t>(full.modified_nanoseconds),
               static_cast<std::uint32_t>(full.changed_nanoseconds)};
  return true;
}

// Without an identity (the file cannot say, or there is no memory for it) a re-open is not
// checked by it; the digest of each module's bytes still is.
void close_noting_identity(LibraryContext* context, SourceFile* source, HostHandle handle) {
  SourceIdentity identity{};
  if (source->identity == nullptr && source_identity_of(handle, &identity)) {
    source->identity = arena_new<SourceIdentity>(&context->records);
    if (source->identity != nullptr) *source->identity = identity;
  }
  host_close_quietly(handle);
}

}  // namespace

void source_file_keep(LibraryContext* context, SourceFile* source, HostHandle handle) {
  if (context->source_handles_left > 0) {
    --context->source_handles_left;
    source->handle = handle;
    return;
  }
  close_noting_identity(context, source, handle);
}

bool source_file_close_one(LibraryContext* context) {
  for (SourceFile* s = context->sources; s != nullptr; s = s->next_source) {
    if (s->handle == 0) continue;
    close_noting_identity(context, s, s->handle);
    s->handle = 0;
    // The limit was met below the budget: the files this run holds are as many as it may hold.
    context->source_handles_left = 0;
    return true;
  }
  return false;
}

Result source_file_handle(SourceFile* source, HostHandle* handle, bool* opened) {
  *opened = false;
  *handle = source->handle;
  if (*handle != 0) return Result::OK;
  HostHandle reopened = 0;
  NameBuffer path;
  const HostError error = host_open(source_file_path(source, path), HOST_OPEN_READ, &reopened,
                                    nullptr);
  if (error != HostError::OK) return result_of_failed_open(error);
  if (source->identity != nullptr) {
    SourceIdentity now{};
    if (!source_identity_of(reopened, &now) || now != *source->identity) {
      host_close_quietly(reopened);
      return Result::READ_FAILED;
    }
  }
  *handle = reopened;
  *opened = true;
  return Result::OK;
}

void source_files_close(LibraryContext* context) {
  for (SourceFile* s = context->sources; s != nullptr; s = s->next_source) {
    if (s->handle == 0) continue;
    host_close_quietly(s->handle);
    s->handle = 0;
    ++context->source_handles_left;
  }
}

void name_records_free(LibraryContext* context) {
  NameRecordStore* store = context->name_records;
  if (store == nullptr) return;
  for (NameRecordChunk* chunk = store->first_chunk; chunk != nullptr;) {
    NameRecordChunk* next = chunk->next;
    std::free(chunk);
    chunk = next;
  }
  std::free(store);
  context->name_records = nullptr;
}

void library_close_at_run_end(LibraryContext** context_pointer) {
#if TARN_ASSERTIONS_LEVEL >= 2
  library_free(context_pointer);
#else
  LibraryContext* context = *context_pointer;
  if (context == nullptr) return;
  if (context->file_handle != 0) host_close_quietly(context->file_handle);
  context->file_handle = 0;
  for (SourceFile* s = context->sources; s != nullptr; s = s->next_source) {
    if (s->handle != 0) host_close_quietly(s->handle);
    s->handle = 0;
  }
  *context_pointer = nullptr;
#endif
}

Result library_free(LibraryContext** context_pointer) {
  if (context_pointer == nullptr || *context_pointer == nullptr) return Result::OK;
  LibraryContext* context = *context_pointer;
  if (context->file_handle != 0) {
    host_close_quietly(context->file_handle);
    context->file_handle = 0;
  }
  // The modules, their names and the sources go back with the arena they were cut from.
  for (SourceFile* s = context->sources; s != nullptr;) {
    SourceFile* next = s->next_source;
    if (s->handle != 0) host_close_quietly(s->handle);
    s = next;
  }
  arena_free(&context->records);
  name_set_free(&context->extracted_files);
  name_records_free(context);
  held_bytes_release(&context->held_bytes);
  early_write_release(&context->early_write);
  std::free(context->bucket_head);
  std::free(context->held_head);
  std::free(const_cast<SourceFolder*>(context->own_file.folder));
  std::free(context->header_image);
  std::free(context->ext_dictionary_image);
  read_buffer_free(context->read_buffer);
  write_buffer_free(context->write_buffer);
  std::free(context);
  *context_pointer = nullptr;
  return Result::OK;
}
