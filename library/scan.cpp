// Classifying an input file by its first bytes, and reading one object module.
//
// The scan walks a module record by record in the read buffer, from its first record to its
// MODEND, and keeps what the library needs: the module's size, the symbol that names it, its
// public names (PUBDEF, ALIAS, COMDAT and communals made public), its external names (EXTDEF and
// CEXTDEF, numbered with the local and communal ones for the weak-external comments) and the
// browse flag. Records are looked at in place; the only copies are the symbols
// and externals kept, whole COMDEF records, which a later comment of class 0xC0 may refer to by
// entry number, and the module's LNAMES and LLNAMES names, which COMDAT and CEXTDEF records name
// by index.
//
// Every field of a record is outside input. A Reader walks the bytes between a record's header
// and its checksum and fails instead of reading past them; a record whose fields run past its
// checksum makes the module invalid (100).
//
// A library module is named by its library-module comment (class 0xA3), else by an import
// definition, else by its THEADR (or LHEADR) record, cut to a file's name without folder and
// extension; the name gets the marker "!" except for an import. Every name is staged on the
// module's chain only; module_enter takes them into the table, and settles there what depends on
// other modules (a name or COMDAT an earlier module holds).
// Names longer than 254 bytes are cut to 254 before the marker (a THEADR's after its folder is
// dropped), so the name with "!" still fits the one-byte name length.
#include "library/scan.h"

#include <cstdlib>
#include <cstring>

#include "base/file_names.h"
#include "base/messages.h"
#include "library/byte_digest.h"
#include "library/format.h"
#include "text/dbcs.h"

namespace {

// The bytes of one record between its length field and its checksum.
struct Reader {
  const std::uint8_t* p;
  const std::uint8_t* end;
  bool failed = false;

  static Reader body_of(const std::uint8_t* record) {
    std::uint32_t length = record_size(record) - static_cast<std::uint32_t>(OMF_RECORD_OVERHEAD);
    // The last byte of the length is the checksum; a record of length 0 has none.
    return Reader{record + OMF_RECORD_OVERHEAD,
                  record + OMF_RECORD_OVERHEAD + (length == 0 ? 0 : length - 1)};
  }
  std::size_t left() const { return static_cast<std::size_t>(end - p); }
  // True while an entry may follow: at least one byte before the checksum (two of the record).
  bool more() const { return !failed && p < end; }

  std::uint8_t byte() {
    if (failed || p >= end) {
      failed = true;
      return 0;
    }
    return *p++;
  }
  void skip(std::size_t count) {
    if (failed || left() < count) {
      failed = true;
      return;
    }
    p += count;
  }
  std::uint16_t index() {
    std::uint8_t first = byte();
    if ((first & 0x80) == 0) return first;
    std::uint8_t second = byte();
    return static_cast<std::uint16_t>(((first & 0x7F) << 8) | second);
  }
  // A length byte and that many bytes; returns the first of them.
  const char* name(std::size_t* length) {
    *length = byte();
    const std::uint8_t* start = p;
    skip(*length);
    if (failed) *length = 0;
    return reinterpret_cast<const char*>(start);
  }
  void communal_length() {
    std::uint8_t prefix = byte();
    if (prefix == 0x81)
      skip(2);
    else if (prefix == 0x84)
      skip(3);
    else if (prefix == 0x88)
      skip(4);
  }
};

// One COMDEF entry: name, type index, data type, one communal length (two for a far one).
void communal_entry(Reader& r, const char** name, std::size_t* length) {
  *name = r.name(length);
  r.index();
  std::uint8_t data_type = r.byte();
  r.communal_length();
  if (data_type == 0x61) r.communal_length();
}

// The module's LNAMES and LLNAMES names in record order, which COMDAT and CEXTDEF records name
// by index from 1. Each name is kept as its length byte and bytes in one growing pool.
struct NameList {
  std::uint8_t* pool = nullptr;
  std::uint32_t pool_used = 0;
  std::uint32_t pool_capacity = 0;
  std::uint32_t* starts = nullptr;
  std::uint32_t count = 0;
  std::uint32_t starts_capacity = 0;

  NameList() = default;
  NameList(const NameList&) = delete;
  NameList& operator=(const NameList&) = delete;
  ~NameList() {
    std::free(pool);
    std::free(starts);
  }

  bool add(const char* name, std::size_t length) {
    if (pool_capacity - pool_used < length + 1) {
      std::uint32_t capacity = pool_capacity == 0 ? 4096 : pool_capacity * 2;
      while (capacity - pool_used < length + 1) capacity *= 2;
      auto* grown = static_cast<std::uint8_t*>(std::realloc(pool, capacity));
      if (grown == nullptr) return false;
      pool = grown;
      pool_capacity = capacity;
    }
    if (count == starts_capacity) {
      std::uint32_t capacity = starts_capacity == 0 ? 256 : starts_capacity * 2;
      auto* grown = static_cast<std::uint32_t*>(std::realloc(starts, capacity * sizeof *starts));
      if (grown == nullptr) return false;
      starts = grown;
      starts_capacity = capacity;
    }
    starts[count++] = pool_used;
    pool[pool_used] = static_cast<std::uint8_t>(length);
    std::memcpy(pool + pool_used + 1, name, length);
    pool_used += static_cast<std::uint32_t>(length + 1);
    return true;
  }
  // The name with that index; false when the index names none.
  bool at(std::uint32_t index, const char** name, std::size_t* length) const {
    if (index == 0 || index > count) return false;
    const std::uint8_t* entry = pool + starts[index - 1];
    *length = entry[0];
    *name = reinterpret_cast<const char*>(entry + 1);
    return true;
  }
};

// Every external the module declares, numbered from 1 in record order over EXTDEF, LEXTDEF,
// COMDEF, LCOMDEF and CEXTDEF as OMF numbers them, which is how a weak-external comment names
// one. Kinds the library does not list (local and communal ones) hold no entry.
struct ExternalNumbers {
  ExternalEntry** entries = nullptr;
  std::uint32_t count = 0;
  std::uint32_t capacity = 0;

  ExternalNumbers() = default;
  ExternalNumbers(const ExternalNumbers&) = delete;
  ExternalNumbers& operator=(const ExternalNumbers&) = delete;
  ~ExternalNumbers() { std::free(entries); }

  bool add(ExternalEntry* entry) {
    if (count == capacity) {
      std::uint32_t grown_capacity = capacity == 0 ? 64 : capacity * 2;
      auto* grown = static_cast<ExternalEntry**>(
          std::realloc(entries, grown_capacity * sizeof *entries));
      if (grown == nullptr) return false;
      entries = grown;
      capacity = grown_capacity;
    }
    entries[count++] = entry;
    return true;
  }
  // The entry an index names; 0 is taken for the first. Null when it names none, or one the
  // library does not list.
  ExternalEntry* at(std::uint32_t index) const {
    if (index == 0) index = 1;
    return index <= count ? entries[index - 1] : nullptr;
  }
};

// The module name being settled: up to 254 name bytes, the marker, and where it came from. A
// THEADR's text is kept whole (up to 255 bytes) until its folder is dropped, so that only a name
// still too long after that loses a byte.
struct PendingName {
  char text[257];
  std::size_t length = 0;  // including the marker; 0 = none
  std::uint8_t record_type = 0;
  std::uint8_t comment_class = 0;

  void set(const char* name, std::size_t name_length, SymbolKind kind,
           std::size_t limit = 254) {
    if (name_length > limit) name_length = limit;
    std::memcpy(text, name, name_length);
    text[name_length] = MODULE_NAME_MARKER;
    text[name_length + 1] = '\0';
    length = name_length + 1;
    set_kind(kind);
  }
  void set_kind(SymbolKind kind) {
    record_type = kind.record_type;
    comment_class = kind.comment_class;
  }
  SymbolKind kind() const { return {record_type, comment_class}; }
  bool none() const { return record_type == 0 && comment_class == 0; }
};

}  // namespace

FileKindSeen file_kind_seen(HostHandle handle, const std::uint8_t* head, std::uint32_t count) {
  if (count == 0) return {FileKind::NONE, true};
  if (head[0] == OMF_THEADR || head[0] == OMF_LHEADR) return {FileKind::OBJECT, false};
  if (head[0] == OMF_LIBRARY_HEADER) return {FileKind::LIBRARY, false};
  if (count < 2 || head[0] != 'M' || head[1] != 'Z') return {FileKind::OTHER, false};
  // The MZ header's field at 60 holds the offset of the new header.
  std::uint8_t signature[2];
  std::uint32_t got = 0;
  std::uint32_t position = 0;
  if (count >= 64) {
    std::uint32_t offset = read_u32(head + 60);
    if (host_seek(handle, offset, &position) == HostError::OK && position == offset) {
      while (got < 2) {
        std::uint32_t part = 0;
        if (host_read(handle, signature + got, 2 - got, &part) != HostError::OK || part == 0) break;
        got += part;
      }
    }
  }
  if (got < 2) return {FileKind::NONE, true};
  if ((signature[0] == 'N' || signature[0] == 'S') && signature[1] == 'E') {
    return {FileKind::NE_DLL, false};
  }
  if (signature[0] == 'L' && signature[1] == 'E') return {FileKind::LE_DLL, false};
  return {FileKind::NONE, false};  // LX, PE and anything else: unusable, and not reported
}

FileKind file_kind_of(LibraryContext* context, HostHandle handle, const char* file_name,
                      const std::uint8_t* head, std::uint32_t count) {
  const FileKindSeen seen = file_kind_seen(handle, head, count);
  if (seen.unreadable)
    engine_message_named(context->message_sink, MessageId::CANNOT_READ, file_name);
  return seen.kind;
}

FileKind file_classify(LibraryContext* context, const char* file_name) {
  HostHandle handle = 0;
  if (host_open(file_name, HOST_OPEN_READ, &handle, nullptr) != HostError::OK) {
    engine_message_named(context->message_sink, MessageId::CANNOT_OPEN, file_name);
    return FileKind::NONE;
  }
  std::uint8_t head[64];
  std::uint32_t got = 0;
  while (got < sizeof head) {
    std::uint32_t part = 0;
    if (host_read(handle, head + got, static_cast<std::uint32_t>(sizeof head - got), &part) !=
        HostError::OK) {
      got = 0;  // a read error is reported like an empty file
      break;
    }
    if (part == 0) break;
    got += part;
  }
  FileKind kind = file_kind_of(context, handle, file_name, head, got);
  host_close_quietly(handle);
  return kind;
}

Result name_records_add(LibraryContext* context, const std::uint8_t* record) {
  std::uint32_t size = record_size(record);
  NameRecordStore* store = context->name_records;
  if (store == nullptr) {
    store = static_cast<NameRecordStore*>(std::calloc(1, sizeof(NameRecordStore)));
    if (store == nullptr) return Result::NO_MEMORY;
    context->name_records = store;
  }
  NameRecordChunk* chunk = store->last_chunk;
  if (chunk == nullptr || chunk->used + size > chunk->capacity) {
    // A record longer than a chunk's data area gets a chunk of its own size.
    std::uint32_t capacity = size > NAME_RECORD_CHUNK_DATA ? size : NAME_RECORD_CHUNK_DATA;
    chunk = static_cast<NameRecordChunk*>(std::malloc(sizeof(NameRecordChunk) + capacity));
    if (chunk == nullptr) return Result::NO_MEMORY;
    chunk->data = reinterpret_cast<std::uint8_t*>(chunk + 1);
    chunk->next = nullptr;
    chunk->used = 0;
    chunk->capacity = capacity;
    if (store->last_chunk == nullptr)
      store->first_chunk = chunk;
    else
      store->last_chunk->next = chunk;
    store->last_chunk = chunk;
  }
  std::memcpy(chunk->data + chunk->used, record, size);
  chunk->used = static_cast<std::uint16_t>(chunk->used + size);
  return Result::OK;
}

namespace {

// Steps over the COMDEF entries kept in the name-record store, in record and entry order.
struct CommunalWalk {
  const NameRecordChunk* chunk;
  std::uint32_t record_offset = 0;  // of the current record within the chunk
  Reader entries{nullptr, nullptr};
  bool started = false;

  // Moves to the next entry; false when the stored entries are used up.
  bool next(const char** name, std::size_t* length) {
    for (;;) {
      if (started && entries.more()) {
        communal_entry(entries, name, length);
        return !entries.failed;  // entries were checked when stored; this only guards
      }
      if (chunk == nullptr) return false;
      if (started) record_offset += record_size(chunk->data + record_offset);
      started = true;
      while (chunk != nullptr && record_offset >= chunk->used) {
        chunk = chunk->next;
        record_offset = 0;
      }
      if (chunk == nullptr) return false;
      entries = Reader::body_of(chunk->data + record_offset);
    }
  }
};

}  // namespace

Result communal_publics_add(LibraryContext* context, ModuleEntry* module,
                            const std::uint8_t* record) {
  if (context->name_records == nullptr) return Result::OK;
  Reader indices = Reader::body_of(record);
  indices.skip(2);  // comment type and class
  CommunalWalk walk{context->name_records->first_chunk};
  const char* name = nullptr;
  std::size_t length = 0;
  std::uint32_t number = 0;  // of the entry the walk stands on; 0 before the first
  while (indices.more()) {
    std::uint32_t wanted = indices.index();
    if (indices.failed) return Result::BAD_INPUT;
    if (number == 0 || wanted > number) {
      do {
        if (!walk.next(&name, &length)) return Result::OK;  // the rest of the list is ignored
        ++number;
      } while (number < wanted);
    }
    if (symbol_stage(context, module, name, length, SYM_PUBLIC) == nullptr) return Result::NO_MEMORY;
  }
  return Result::OK;
}

namespace {

// Handles one record of a module; Result::OK to go on, or the scan's result.
// An object file's module is named after its file beforehand (`object_file`). Its records go
// into a library, so it is held to what the library reader will ask of them there: the first
// THEADR and every library-module comment must hold their names, and records no reader takes
// (library records, records without a checksum, public names of no length) refuse the object.
struct Scan {
  LibraryContext* context;
  ModuleEntry* module;
  PendingName pending;
  SymbolEntry* import_symbol = nullptr;
  bool object_file = false;
  bool theadr_seen = false;
  // After a comment of class 0xAA reading "80386" (the Easy OMF-386 convention), 16-bit PUBDEF
  // records carry 4-byte offsets.
  bool easy_omf = false;
  NameList names;
  ExternalNumbers numbers;
  // CEXTDEF names, joined to the module's externals behind its EXTDEF names by `finish`, so that
  // the module lists its externals in the order it always has.
  ModuleEntry comdat_externals{};

  Scan(LibraryContext* scan_context, ModuleEntry* scanned)
      : context(scan_context), module(scanned) {}
  Scan(const Scan&) = delete;
  Scan& operator=(const Scan&) = delete;
  // Only what `finish` did not hand to the module is left to release.
  ~Scan() {
    for (ExternalEntry* e = comdat_externals.first_external; e != nullptr;) {
      ExternalEntry* next = e->next;
      external_release(e);
      e = next;
    }
  }

  // The CEXTDEF names join the module's externals, whatever the scan's result: the module owns
  // them from here.
  void finish() {
    ExternalEntry* first = comdat_externals.first_external;
    comdat_externals.first_external = nullptr;
    if (first == nullptr) return;
    for (ExternalEntry* e = first; e != nullptr; e = e->next) e->module = module;
    externals_join(module, first);
  }

  [[nodiscard]] Result theadr(const std::uint8_t* record) {
    bool first = !theadr_seen;
    theadr_seen = true;
    if (!pending.none() && !(object_file && first)) return Result::OK;
    Reader r = Reader::body_of(record);
    std::size_t length = 0;
    const char* name = r.name(&length);
    if (r.failed) return Result::BAD_INPUT;
    if (pending.none()) pending.set(name, length, SYM_MODULE_HEADER, 255);
    return Result::OK;
  }

  [[nodiscard]] Result import_or_export(Reader& r) {
    std::uint8_t subtype = r.byte();
    if (subtype == COMENT_SUBTYPE_EXPORT) {
      r.byte();  // exported flag
      std::size_t exported_length = 0, internal_length = 0;
      const char* exported = r.name(&exported_length);
      r.name(&internal_length);
      if (r.failed) return Result::BAD_INPUT;
      if (internal_length != 0 &&
          symbol_stage(context, module, exported, exported_length, SYM_EXPORT) == nullptr)
        return Result::NO_MEMORY;
    } else if (subtype == COMENT_SUBTYPE_IMPORT) {
      r.byte();  // ordinal flag
      std::size_t length = 0;
      const char* internal = r.name(&length);
      if (r.failed) return Result::BAD_INPUT;
      const void* bell = std::memchr(internal, 0x07, length);
      if (bell != nullptr)
        length = static_cast<std::size_t>(static_cast<const char*>(bell) - internal);
      // An empty name names nothing, so it neither enters a symbol nor names the module.
      if (length == 0) return Result::OK;
      SymbolEntry* symbol = symbol_stage(context, module, internal, length, SYM_IMPORT);
      if (symbol == nullptr) return Result::NO_MEMORY;
      if (!symbol_is(pending, SYM_MODULE_COMMENT)) {
        pending.set_kind(SYM_IMPORT);
        import_symbol = symbol;
      }
    }
    return Result::OK;
  }

  [[nodiscard]] Result library_module(Reader& r, std::uint32_t size) {
    if (module->name_symbol != nullptr && !object_file) return Result::OK;
    std::size_t length = 0;
    const char* name = r.name(&length);
    if (r.failed) return Result::BAD_INPUT;
    if (object_file) {
      // The writer names the module after its file and leaves this comment out.
      module->flags |= MODULE_FLAG_OWN_NAME_COMMENT;
      module->own_name_comment_size += size;
      return Result::OK;
    }
    pending.set(name, length, SYM_MODULE_COMMENT);
    return Result::OK;
  }

  // Weak (0xA8) and lazy (0xA9) externals alike: a lazy external is a weak one that a linker
  // resolves later, so neither makes the module depend on the module defining it.
  [[nodiscard]] Result weak_externals(Reader& r) {
    while (r.more()) {
      std::uint32_t weak = r.index();
      r.index();  // default resolution
      if (r.failed) return Result::BAD_INPUT;
      if (ExternalEntry* e = numbers.at(weak); e != nullptr) e->kind = EXTERNAL_KIND_WEAK;
    }
    return Result::OK;
  }

  [[nodiscard]] Result coment(const std::uint8_t* record) {
    Reader r = Reader::body_of(record);
    r.byte();  // comment type, never looked at
    std::uint8_t comment_class = r.byte();
    if (r.failed) return Result::OK;  // no class: nothing to act on
    switch (comment_class) {
      case COMENT_CLASS_OMF_EXTENSION:
        return import_or_export(r);
      case COMENT_CLASS_LIBRARY_MODULE:
        return library_module(r, record_size(record));
      case COMENT_CLASS_WEAK_EXTERNAL:
      case COMENT_CLASS_LAZY_EXTERNAL:
        return weak_externals(r);
      case COMENT_CLASS_BROWSE:
        module->flags |= MODULE_FLAG_BROWSE;
        if (r.left() == sizeof EASY_OMF_MARK &&
            std::memcmp(r.p, EASY_OMF_MARK, sizeof EASY_OMF_MARK) == 0)
          easy_omf = true;
        return Result::OK;
      case COMENT_CLASS_COMMUNAL_PUBLIC:
        return communal_publics_add(context, module, record);
      default:
        return Result::OK;
    }
  }

  [[nodiscard]] Result extdef(const std::uint8_t* record) {
    Reader r = Reader::body_of(record);
    while (r.more()) {
      std::size_t length = 0;
      const char* name = r.name(&length);
      std::uint16_t type_index = r.index();
      if (r.failed) return Result::BAD_INPUT;
      ExternalEntry* e = external_append(context, module, name, length, type_index);
      if (e == nullptr || !numbers.add(e)) return Result::NO_MEMORY;
    }
    return Result::OK;
  }

  // LEXTDEF and LCOMDEF only take their numbers: they were never read, so an entry that runs
  // past its record ends the numbering of that record rather than the module.
  [[nodiscard]] Result local_externals(const std::uint8_t* record, bool communal) {
    Reader r = Reader::body_of(record);
    while (r.more()) {
      const char* name = nullptr;
      std::size_t length = 0;
      if (communal) {
        communal_entry(r, &name, &length);
      } else {
        r.name(&length);
        r.index();
      }
      if (r.failed) break;
      if (!numbers.add(nullptr)) return Result::NO_MEMORY;
    }
    return Result::OK;
  }

  [[nodiscard]] Result pubdef(const std::uint8_t* record, bool wide) {
    Reader r = Reader::body_of(record);
    r.index();  // base group
    std::uint8_t segment_first = r.byte();
    if ((segment_first & 0x80) != 0)
      r.byte();
    else if (segment_first == 0)
      r.skip(2);  // base frame
    while (r.more()) {
      std::size_t length = 0;
      const char* name = r.name(&length);
      r.skip(wide ? 4 : 2);
      r.index();
      if (r.failed) return Result::BAD_INPUT;
      if (symbol_stage(context, module, name, length, SYM_PUBLIC) == nullptr) return Result::NO_MEMORY;
    }
    return r.failed ? Result::BAD_INPUT : Result::OK;
  }

  [[nodiscard]] Result comdef(const std::uint8_t* record) {
    // Checked now, so that the walk of a later 0xC0 comment can trust the stored entries.
    Reader r = Reader::body_of(record);
    while (r.more()) {
      const char* name = nullptr;
      std::size_t length = 0;
      communal_entry(r, &name, &length);
      if (!r.failed && !numbers.add(nullptr)) return Result::NO_MEMORY;
    }
    if (r.failed) return Result::BAD_INPUT;
    return name_records_add(context, record);
  }

  [[nodiscard]] Result name_list(const std::uint8_t* record) {
    Reader r = Reader::body_of(record);
    while (r.more()) {
      std::size_t length = 0;
      const char* name = r.name(&length);
      if (r.failed) return Result::BAD_INPUT;
      if (!names.add(name, length)) return Result::NO_MEMORY;
    }
    return Result::OK;
  }

  // Flags, attributes, align, data offset, type index, the public base when the allocation is
  // explicit, the name index, then data, which is not looked at.
  [[nodiscard]] Result comdat(const std::uint8_t* record, bool wide) {
    Reader r = Reader::body_of(record);
    std::uint8_t flags = r.byte();
    std::uint8_t attributes = r.byte();
    r.byte();  // align
    r.skip(wide ? 4 : 2);
    r.index();  // type
    if ((attributes & COMDAT_ALLOCATION_MASK) == 0) {
      std::uint16_t group = r.index();
      std::uint16_t segment = r.index();
      if (group == 0 && segment == 0) r.skip(2);  // frame
    }
    std::uint16_t name_index = r.index();
    if (r.failed) return Result::BAD_INPUT;
    if ((flags & (COMDAT_FLAG_CONTINUATION | COMDAT_FLAG_LOCAL)) != 0) return Result::OK;
    const char* name = nullptr;
    std::size_t length = 0;
    if (!names.at(name_index, &name, &length)) return Result::BAD_INPUT;
    // Whether another module holds it already is settled when the names enter the table.
    if (symbol_stage(context, module, name, length, SYM_COMDAT) == nullptr) return Result::NO_MEMORY;
    return Result::OK;
  }

  [[nodiscard]] Result cextdef(const std::uint8_t* record) {
    Reader r = Reader::body_of(record);
    while (r.more()) {
      std::uint16_t name_index = r.index();
      std::uint16_t type_index = r.index();
      if (r.failed) return Result::BAD_INPUT;
      const char* name = nullptr;
      std::size_t length = 0;
      if (!names.at(name_index, &name, &length)) return Result::BAD_INPUT;
      ExternalEntry* e = external_append(context, &comdat_externals, name, length, type_index);
      if (e == nullptr || !numbers.add(e)) return Result::NO_MEMORY;
    }
    return Result::OK;
  }

  // Pairs of an alias and its substitute; the module defines the alias.
  [[nodiscard]] Result alias(const std::uint8_t* record) {
    Reader r = Reader::body_of(record);
    while (r.more()) {
      std::size_t length = 0, substitute_length = 0;
      const char* name = r.name(&length);
      r.name(&substitute_length);
      if (r.failed) return Result::BAD_INPUT;
      if (symbol_stage(context, module, name, length, SYM_PUBLIC) == nullptr) return Result::NO_MEMORY;
    }
    return Result::OK;
  }

  [[nodiscard]] Result handle(const std::uint8_t* record) {
    switch (record[0]) {
      case OMF_THEADR:
      case OMF_LHEADR:
        return theadr(record);
      case OMF_COMENT:
        return coment(record);
      case OMF_EXTDEF:
        return extdef(record);
      case OMF_PUBDEF:
        return pubdef(record, easy_omf);
      case OMF_PUBDEF32:
        return pubdef(record, true);
      case OMF_COMDEF:
        return comdef(record);
      case OMF_LEXTDEF:
      case OMF_LEXTDEF32:
        return local_externals(record, false);
      case OMF_LCOMDEF:
        return local_externals(record, true);
      case OMF_LNAMES:
      case OMF_LLNAMES:
        return name_list(record);
      case OMF_COMDAT:
        return comdat(record, false);
      case OMF_COMDAT32:
        return comdat(record, true);
      case OMF_CEXTDEF:
        return cextdef(record);
      case OMF_ALIAS:
        return alias(record);
      default:
        return Result::OK;
    }
  }

  [[nodiscard]] Result settle() {
    if (pending.none()) return Result::BAD_INPUT;
    if (symbol_is(pending, SYM_IMPORT)) {
      module->name_symbol = import_symbol;
      return Result::OK;
    }
    if (pending.length == 0) return Result::OK;  // an object file, named beforehand
    if (symbol_is(pending, SYM_MODULE_HEADER)) header_name_to_module_name();
    // A name another module holds already is settled when the names enter the table.
    SymbolEntry* symbol = symbol_stage(context, module, pending.text, pending.length, pending.kind());
    if (symbol == nullptr) return Result::NO_MEMORY;
    module->name_symbol = symbol;
    return Result::OK;
  }

  void header_name_to_module_name() {
    char name[sizeof pending.text];
    const std::size_t length = header_module_name(pending.text, pending.length - 1, name);
    pending.set(name, length, SYM_MODULE_HEADER);
  }
};

}  // namespace

// Compilers write the source file's path into THEADR; the module is named by the file's name
// without folder and extension, so that it can be extracted and removed, and no stored name
// becomes a path: the bytes after the last '\\', '/' or ':', up to the last '.' behind that
// (a dot that begins them is no extension's: ".profile" stays whole). NO_DEFAULT_EXT keeps the
// extension, as it does for an operand. One rule in every locale, so that a library lists and
// rewrites alike everywhere; the double-byte walk only decides that a trail byte is no
// separator or dot. Every byte counts, a NUL too: a linker names the module by all of them.
std::size_t header_module_name(const char* text, std::size_t length, char* out) {
  std::size_t start = 0;
  std::size_t dot = length;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (dbcs_active && dbcs_is_lead(c) && i + 1 < length) {
      ++i;
    } else if (c == '\\' || c == '/' || c == ':') {
      start = i + 1;
      dot = length;
    } else if (c == '.' && i > start) {
      dot = i;
    }
  }
  const std::size_t end = no_default_ext() ? length : dot;
  std::memmove(out, text + start, end - start);
  return end - start;
}

namespace {

// The module's records to its MODEND, through `scan`.
Result scan_records(Scan& scan, HostHandle handle, RecordReadBuffer* buffer) {
  LibraryContext* const context = scan.context;
  ModuleEntry* const module = scan.module;
  if (module->name_symbol != nullptr) {
    scan.pending.set_kind(SYM_MODULE_COMMENT);
    scan.object_file = true;
  }
  // Library records inside a module, and records too short for their checksum: no linker reads
  // them, so a module holding one is invalid whether it comes from an object file or a library
  // (copied on, it would make a library that linkers refuse).
  auto unreadable = [&](const std::uint8_t* record) {
    return (record[0] >= OMF_LIBRARY_HEADER && record[0] <= OMF_EXT_DICTIONARY) ||
           record_size(record) == OMF_RECORD_OVERHEAD;
  };
  module->size = 0;
  // Only a run that writes a library copies modules: a small one from the bytes kept here, a
  // larger one from its file, where the copy must meet the digest.
  const bool copied = context->own_file.open_mode == OpenMode::WRITE;
  HeldBytes* held = &context->held_bytes;
  // A module read through the block of the early writes goes into the new file from there:
  // its bytes are not kept a second time.
  const bool holding = copied && buffer->block == nullptr && held_bytes_begin(held);
  ByteDigest digest = byte_digest_start();
  if (!record_ensure(handle, buffer)) return Result::BAD_INPUT;
  while (!omf_is_modend(record_at(buffer)[0])) {
    const std::uint8_t* record = record_at(buffer);
    module->size += record_size(record);
    if (copied) byte_digest_add(&digest, record, record_size(record));
    if (holding) held_bytes_add(held, record, record_size(record));
    if (record[0] < 0x80 || unreadable(record)) return Result::BAD_INPUT;
    Result result = scan.handle(record);
    if (result != Result::OK) return result;
    record_advance(buffer);
    if (!record_ensure(handle, buffer)) return Result::BAD_INPUT;
  }
  if (unreadable(record_at(buffer))) return Result::BAD_INPUT;
  module->size += record_size(record_at(buffer));
  if (copied) byte_digest_add(&digest, record_at(buffer), record_size(record_at(buffer)));
  module->digest = byte_digest_value(&digest);
  if (holding) {
    held_bytes_add(held, record_at(buffer), record_size(record_at(buffer)));
    module->held = held_bytes_finish(held);
  }
  // A name of no length, from whichever record (an alias, a communal made public), would be an
  // empty dictionary entry.
  if (scan.object_file) {
    for (const SymbolEntry* s = module->first_symbol; s != nullptr; s = s->next_in_module)
      if (s->name_length == 0) return Result::BAD_INPUT;
  }
  return scan.settle();
}

}  // namespace

Result module_scan(LibraryContext* context, HostHandle handle, RecordReadBuffer* buffer,
                   ModuleEntry* module) {
  Scan scan(context, module);
  const Result result = scan_records(scan, handle, buffer);
  scan.finish();
  return result;
}
