// Adding one operand to the model: an object file becomes one module, named by its file name; a
// library gives each of its modules in file order. The file is opened once and read front to back
// through the read buffer (its kind is told from the first block); a library's header page and
// the padding between its modules are skipped inside the buffer. A file that gives modules stays
// open in its SourceFile for the copies. A module only records where its
// bytes are. An object file whose module name is present already is refused (message 3, result
// 99); every module of a library is kept, also when its name repeats one already present.
#include "library/add.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "base/file_names.h"
#include "base/messages.h"
#include "base/run_settings.h"
#include "library/format.h"
#include "library/invariants.h"
#include "library/scan.h"

namespace {

void message(LibraryContext* context, std::uint32_t number, const char* first = nullptr,
             const char* second = nullptr) {
  const char* insertions[] = {first, second};
  std::uint32_t count = second ? 2 : first ? 1 : 0;
  engine_message(context->message_sink, number, count, insertions);
}

void out_of_memory(LibraryContext* context) {
  message(context, 10);
  context->status = STATUS_FAILED;
}

// Message 1: the library's path and the module's offset as "0x" and lower-case hex digits.
void invalid_object(LibraryContext* context, const SourceFile* source, std::uint32_t offset) {
  char hex[16] = {'0', 'x'};
  *std::to_chars(hex + 2, hex + sizeof hex - 1, offset, 16).ptr = '\0';
  message(context, 1, source->file_name, hex);
}

// A page size the walk cannot use: message 1 at the offset the second page would have.
bool page_size_refused(LibraryContext* context, const SourceFile* source, std::uint32_t page_size) {
  if (page_size_valid(page_size)) return false;
  invalid_object(context, source, page_size);
  return true;
}

// A module more than a library can number: its page would lie past the last page number, or the
// module count would wrap. Reported as the writer reports a library of too many pages.
bool beyond_library_limits(LibraryContext* context, std::uint32_t page) {
  if (page <= PAGE_NUMBER_MAX && context->module_count < UINT16_MAX) return false;
  message(context, 12);
  return true;
}

// Discards a module that is not in the list: the count it never got is given and taken back, so
// the module count keeps matching the list.
void discard(LibraryContext* context, ModuleEntry* module) {
  ++context->module_count;
  (void)module_delete(context, module);
}

// Whether a module other than `replaced` holds the name (with its marker), in any letter case:
// the redefinition rule as it will stand once `replaced` is removed. A later module of a name
// that repeats in the library is not in the table, but takes the name over when the first goes.
bool name_taken(LibraryContext* context, const char* name, std::size_t length,
                const ModuleEntry* replaced) {
  for (const SymbolEntry* s = symbol_bucket_first(context, name, length); s != nullptr;
       s = s->bucket_next) {
    if (s->module != replaced && s->name_length == length &&
        symbol_names_equal(s->name, name, length, false))
      return true;
  }
  for (const ModuleEntry* m = context->first_module; m != nullptr; m = m->next) {
    const SymbolEntry* s = m->name_symbol;
    if (m != replaced && (m->flags & MODULE_FLAG_NAME_DETACHED) != 0 && s != nullptr &&
        s->name_length == length && symbol_names_equal(s->name, name, length, false))
      return true;
  }
  return false;
}

// With `check_only` the module is scanned and discarded: only whether the file would be taken
// once `replaced` is gone is found out, with the message a refusal gives.
[[nodiscard]] Result object_add(LibraryContext* context, HostHandle handle, SourceFile* source,
                                const char* operand, bool check_only, const ModuleEntry* replaced) {
  RecordReadBuffer* buffer = context->read_buffer;
  char name[NAME_BUFFER_SIZE + 2];  // the name, its marker and a zero byte
  std::size_t length = module_name_of_file(name, operand);
  if (length > 254) {
    // The name and its marker would not fit the one-byte name length.
    message(context, 15, source->file_name);
    return Result::BAD_INPUT;
  }
  name[length] = MODULE_NAME_MARKER;
  name[length + 1] = '\0';
  if (check_only ? name_taken(context, name, length + 1, replaced)
                 : symbol_lookup(context, name, false) != nullptr) {
    name[length] = '\0';
    message(context, 3, name, source->file_name);
    return Result::WARNING;
  }
  // The source counts its module only once the module exists; a failed allocation leaves the
  // source unused, to be released with its file.
  ModuleEntry* module = module_create();
  if (module != nullptr) source->use_count = 1;
  SymbolEntry* symbol =
      module ? symbol_insert(context, module, name, length + 1, SYM_MODULE_COMMENT) : nullptr;
  if (symbol == nullptr) {
    if (module != nullptr) {
      module->source = source;
      discard(context, module);
    }
    out_of_memory(context);
    return Result::NO_MEMORY;
  }
  module->name_symbol = symbol;
  module->source_offset = 0;
  module->source = source;
  Result result = module_scan(context, handle, buffer, module);
  name_records_free(context);
  if (result == Result::OK && !check_only && beyond_library_limits(context, 0)) {
    discard(context, module);
    return Result::TOO_MANY_PAGES;
  }
  if (result == Result::OK && !check_only) {
    module_list_append(context, module);
    return Result::OK;
  }
  if (result == Result::OK) {
    discard(context, module);
    return Result::OK;
  }
  if (result == Result::NO_MEMORY)
    out_of_memory(context);
  else
    message(context, 15, source->file_name);
  discard(context, module);
  return result == Result::NO_MEMORY ? Result::NO_MEMORY : Result::BAD_INPUT;
}

// The modules of a library whose header page has been read, walked page by page from the
// buffer, which stands on the second page. With `check_only` every module is scanned and
// discarded: the walk only finds out whether the library reads to its end, reporting what would
// stop it.
[[nodiscard]] Result library_modules_add(LibraryContext* context, HostHandle handle,
                                         SourceFile* source, std::uint32_t page_size,
                                         RecordReadBuffer* buffer, bool check_only) {
  std::uint32_t offset = page_size;
  for (;;) {
    if (read_buffer_available(buffer) == 0) (void)read_buffer_refill(handle, buffer);
    if (read_buffer_available(buffer) != 0 && record_at(buffer)[0] == OMF_LIBRARY_END)
      return Result::OK;
    if (!record_ensure(handle, buffer)) {
      invalid_object(context, source, offset);
      return Result::BAD_INPUT;
    }
    if (check_only ? offset / page_size > PAGE_NUMBER_MAX
                   : beyond_library_limits(context, offset / page_size)) {
      if (check_only) message(context, 12);
      return Result::TOO_MANY_PAGES;
    }
    ModuleEntry* module = module_create();
    if (module == nullptr) {
      out_of_memory(context);
      return Result::NO_MEMORY;
    }
    module->source_offset = offset;
    module->page = static_cast<std::uint16_t>(offset / page_size);
    module->source = source;
    module->ordinal = source->use_count;
    ++source->use_count;

    Result scanned = module_scan(context, handle, buffer, module);
    name_records_free(context);
    std::uint32_t size = module->size;
    if (scanned == Result::OK && !check_only) {
      module_list_append(context, module);
    } else if (scanned == Result::OK) {
      discard(context, module);
      module = nullptr;
    } else {
      if (scanned == Result::NO_MEMORY)
        out_of_memory(context);
      else
        invalid_object(context, source, offset);
      discard(context, module);
      return scanned == Result::NO_MEMORY ? Result::NO_MEMORY : Result::BAD_INPUT;
    }

    // Behind the MODEND record (complete in the buffer) the padding runs to the next page; with
    // the largest pages it may reach past what one refill holds, so it is skipped piece by piece.
    std::uint32_t padding = size % page_size == 0 ? 0 : page_size - size % page_size;
    record_advance(buffer);
    for (std::uint32_t left = padding; left != 0;) {
      if (read_buffer_available(buffer) == 0) (void)read_buffer_refill(handle, buffer);
      std::uint32_t piece = read_buffer_available(buffer);
      if (piece == 0) {
        invalid_object(context, source, offset);
        if (module != nullptr) {  // null when the walk only checks
          module_list_unlink(context, module);
          (void)module_delete(context, module);
        }
        return Result::BAD_INPUT;
      }
      if (piece > left) piece = left;
      buffer->position = static_cast<std::uint16_t>(buffer->position + piece);
      left -= piece;
    }
    offset += size + padding;
  }
}

[[nodiscard]] Result library_add(LibraryContext* context, HostHandle handle, SourceFile* source,
                                 bool check_only) {
  RecordReadBuffer* buffer = context->read_buffer;
  source->use_count = 0;
  // The header fills the first page; its length field gives the page size. Bytes the file does
  // not have count as zero.
  std::uint8_t length_field[2] = {0, 0};
  for (std::uint32_t i = 0; i < 2 && HEADER_OFFSET_LENGTH + i < buffer->fill; ++i)
    length_field[i] = buffer->data[HEADER_OFFSET_LENGTH + i];
  std::uint32_t page_size = read_u16(length_field) + 3u;
  if (page_size_refused(context, source, page_size)) return Result::BAD_INPUT;
  // The buffer holds at least the largest page, so a fill short of the page size means the file
  // ended inside its first page.
  static_assert(RECORD_BUFFER_CAPACITY >= PAGE_SIZE_MAX);
  buffer->position =
      static_cast<std::uint16_t>(page_size < buffer->fill ? page_size : buffer->fill);
  if (check_only) return library_modules_add(context, handle, source, page_size, buffer, true);
  if (context->status == STATUS_OPEN) {
    context->page_size = static_cast<std::uint16_t>(page_size);
    context->status = STATUS_SETTLED;
  }
  if (buffer->fill > HEADER_OFFSET_FLAGS &&
      (buffer->data[HEADER_OFFSET_FLAGS] & LIBRARY_FLAG_CASE_SENSITIVE) != 0)
    context->header_flags |= LIBRARY_FLAG_CASE_SENSITIVE;
  return library_modules_add(context, handle, source, page_size, buffer, false);
}

}  // namespace

namespace {

[[nodiscard]] Result operand_add(LibraryContext* context, const char* operand, bool check_only,
                                 const ModuleEntry* replaced) {
  char full_path[NAME_BUFFER_SIZE];
  if (make_full_path(full_path, operand) != HostError::OK) {
    message(context, 7, operand);
    return Result::OPEN_FAILED;
  }
  SourceFile* source = source_file_create(context, full_path);
  if (source == nullptr) {
    out_of_memory(context);
    return Result::NO_MEMORY;
  }
  // The file is opened once: its kind comes from the first block read into the buffer, which
  // the walk of a library or the scan of an object then goes on with.
  HostHandle handle = 0;
  HostError opened = host_open(full_path, HOST_OPEN_READ, &handle, nullptr);
  // Every kept source counts against the open files; when the system's limit comes first, a
  // kept file is closed (and checked again by its identity when it is copied).
  if (opened == HostError::TOO_MANY_OPEN_FILES && source_file_close_one(context))
    opened = host_open(full_path, HOST_OPEN_READ, &handle, nullptr);
  if (opened != HostError::OK) {
    source_file_release(context, source);
    message(context, 7, full_path);
    return Result::BAD_INPUT;
  }
  RecordReadBuffer* buffer = context->read_buffer;
  read_buffer_reset(buffer);
  // A failed read leaves the buffer empty, like an empty file.
  (void)read_buffer_refill(handle, buffer);
  FileKind kind = file_kind_of(context, handle, full_path, buffer->data, buffer->fill);
  source->kind = kind;
  Result result;
  if (kind == FILE_KIND_NONE) {
    result = Result::BAD_INPUT;  // reported, or an MZ file of another kind, which is not
  } else if (kind == FILE_KIND_LIBRARY) {
    result = library_add(context, handle, source, check_only);
  } else if (kind == FILE_KIND_OBJECT) {
    result = object_add(context, handle, source, operand, check_only, replaced);
  } else {
    message(context, 15, full_path);
    result = Result::BAD_INPUT;
  }
  read_buffer_reset(buffer);
  if (source->use_count == 0) {
    source_file_release(context, source);
    host_close_quietly(handle);
  } else {
    // The modules are copied from this very file later, not from whatever bears its name then.
    source_file_keep(context, source, handle);
  }
  return result;
}

}  // namespace

Result module_add(LibraryContext* context, const char* operand) {
  const InvariantsCheckedOnReturn checked{context};
  return operand_add(context, operand, false, nullptr);
}

Result module_add_check(LibraryContext* context, const char* operand, const ModuleEntry* replaced) {
  const InvariantsCheckedOnReturn checked{context};
  return operand_add(context, operand, true, replaced);
}
