// Adding one operand to the model: an object file becomes one module, named by its file name; a
// library gives each of its modules in file order. The file is opened once and read front to back
// through the read buffer (its kind is told from the first block); a library's header page and
// the padding between its modules are skipped inside the buffer. A file that gives modules stays
// open in its SourceFile for the copies. A module only records where its
// bytes are. An object file whose module name is present already is refused (message 3, result
// 99); every module of a library is kept, also when its name repeats one already present.
//
// An add is two steps: the scan stages the modules outside the model, and the commit takes them
// in. A replace stages its file before the old module goes and commits it once it has gone, so
// that a file which cannot be taken leaves the old module in place, and nothing is read twice.
#include "library/add.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/file_names.h"
#include "base/messages.h"
#include "library/early_write.h"
#include "library/format.h"
#include "library/invariants.h"
#include "library/scan.h"

namespace {

void message(LibraryContext* context, MessageId number, const char* first = nullptr,
             const char* second = nullptr) {
  const char* insertions[] = {first, second};
  std::uint32_t count = second ? 2 : first ? 1 : 0;
  engine_message(context->message_sink, number, count, insertions);
}

// A message about a module of a file: its name as shown, and the file's path.
void module_message(LibraryContext* context, MessageId number, const ModuleEntry* module,
                    const SourceFile* source) {
  std::string_view shown = module_shown_name(module);
  char text[256];  // a name of up to 255 bytes and a zero byte
  std::memcpy(text, shown.data(), shown.size());
  text[shown.size()] = '\0';
  message(context, number, text, SourcePath(source).text);
}

// Reported once: a commit after a scan that ran out of memory may run out again.
void out_of_memory(LibraryContext* context) {
  if (context->status != ContextStatus::FAILED) message(context, MessageId::OUT_OF_MEMORY);
  context->status = ContextStatus::FAILED;
}

// Message 1: the library's path and the module's offset as "0x" and lower-case hex digits.
void invalid_object(LibraryContext* context, const SourceFile* source, std::uint32_t offset) {
  char hex[16] = {'0', 'x'};
  *std::to_chars(hex + 2, hex + sizeof hex - 1, offset, 16).ptr = '\0';
  message(context, MessageId::INVALID_OBJECT_AT_OFFSET, SourcePath(source).text, hex);
}

// A page size the walk cannot use: message 1 at the offset the second page would have.
bool page_size_refused(LibraryContext* context, const SourceFile* source, std::uint32_t page_size) {
  if (page_size_valid(page_size)) return false;
  invalid_object(context, source, page_size);
  return true;
}

// A module more than a library can number: its page would lie past the last page number, or the
// module count would wrap, counting `modules` before it. Reported as the writer reports a library
// of too many pages.
bool beyond_library_limits(LibraryContext* context, std::uint32_t page, std::uint32_t modules) {
  if (page <= PAGE_NUMBER_MAX && modules < UINT16_MAX) return false;
  message(context, MessageId::TOO_MANY_PAGES);
  return true;
}

// The modules counted in the list once `leaving` (null for none) is gone.
std::uint32_t modules_without(const LibraryContext* context, const ModuleEntry* leaving) {
  return context->module_count - (leaving != nullptr ? 1u : 0u);
}

// The redefinition rule: whether a module other than `leaving` holds the name (with its
// marker), in any letter case, once `leaving` is gone. A later module of a name that repeats in
// the library is not in the table, but takes the name over when the first one goes.
bool name_refused(const LibraryContext* context, const char* name, std::size_t length,
                  const ModuleEntry* leaving) {
  for (const SymbolEntry* s = symbol_bucket_first(context, name, length); s != nullptr;
       s = s->bucket_next) {
    if (s->name_length != length || !symbol_names_equal(s->name(), name, length, false)) continue;
    if (s->module != leaving) return true;
    if (s == leaving->name_symbol && module_name_successor(context, leaving) != nullptr)
      return true;
  }
  return false;
}

void stage_append(StagedAdd* staged, ModuleEntry* module) {
  module->next = nullptr;
  module->prev = staged->last;
  if (staged->last == nullptr)
    staged->first = module;
  else
    staged->last->next = module;
  staged->last = module;
  ++staged->count;
}

ModuleEntry* stage_take_first(StagedAdd* staged) {
  ModuleEntry* module = staged->first;
  if (module == nullptr) return nullptr;
  staged->first = module->next;
  if (staged->first == nullptr)
    staged->last = nullptr;
  else
    staged->first->prev = nullptr;
  module->next = nullptr;
  --staged->count;
  return module;
}

void stage_discard_modules(StagedAdd* staged) {
  while (ModuleEntry* module = stage_take_first(staged)) module_discard_staged(module);
}

// The object's one module, named after its file.
[[nodiscard]] Result object_stage(LibraryContext* context, HostHandle handle, SourceFile* source,
                                  const char* operand, const ModuleEntry* leaving,
                                  StagedAdd* staged) {
  char name[NAME_BUFFER_SIZE + 2];  // the name, its marker and a zero byte
  std::size_t length = module_name_of_file(name, operand);
  if (length > 254) {
    // The name and its marker would not fit the one-byte name length.
    message(context, MessageId::INVALID_OBJECT_FILE, SourcePath(source).text);
    return Result::BAD_INPUT;
  }
  name[length] = MODULE_NAME_MARKER;
  name[length + 1] = '\0';
  if (name_refused(context, name, length + 1, leaving)) {
    name[length] = '\0';
    message(context, MessageId::MODULE_REDEFINITION, name, SourcePath(source).text);
    return Result::WARNING;
  }
  ModuleEntry* module = module_create(context);
  SymbolEntry* symbol =
      module ? symbol_stage(context, module, name, length + 1, SYM_MODULE_COMMENT) : nullptr;
  if (symbol == nullptr) {
    if (module != nullptr) module_discard_staged(module);
    out_of_memory(context);
    return Result::NO_MEMORY;
  }
  module->name_symbol = symbol;
  module->source_offset = 0;
  module->source = source;
  Result result = module_scan(context, handle, context->read_buffer, module);
  name_records_free(context);
  if (result == Result::OK && beyond_library_limits(context, 0, modules_without(context, leaving)))
    result = Result::TOO_MANY_PAGES;
  else if (result == Result::NO_MEMORY)
    out_of_memory(context);
  else if (result != Result::OK)
    message(context, MessageId::INVALID_OBJECT_FILE, SourcePath(source).text);
  if (result != Result::OK) {
    module_discard_staged(module);
    return result == Result::NO_MEMORY || result == Result::TOO_MANY_PAGES ? result
                                                                           : Result::BAD_INPUT;
  }
  stage_append(staged, module);
  return Result::OK;
}

// The modules of a library whose header page has been read, walked page by page from the
// buffer, which stands on the second page.
[[nodiscard]] Result library_modules_stage(LibraryContext* context, HostHandle handle,
                                           SourceFile* source, const ModuleEntry* leaving,
                                           StagedAdd* staged) {
  RecordReadBuffer* buffer = context->read_buffer;
  const std::uint32_t page_size = staged->page_size;
  std::uint32_t offset = page_size;
  for (;;) {
    if (read_buffer_available(buffer) == 0) (void)read_buffer_refill(handle, buffer);
    if (read_buffer_available(buffer) != 0 && record_at(buffer)[0] == OMF_LIBRARY_END)
      return Result::OK;
    if (!record_ensure(handle, buffer)) {
      invalid_object(context, source, offset);
      return Result::BAD_INPUT;
    }
    if (beyond_library_limits(context, offset / page_size,
                              modules_without(context, leaving) + staged->count))
      return Result::TOO_MANY_PAGES;
    ModuleEntry* module = module_create(context);
    if (module == nullptr) {
      out_of_memory(context);
      return Result::NO_MEMORY;
    }
    module->source_offset = offset;
    module->page = static_cast<std::uint16_t>(offset / page_size);
    module->source = source;
    module->ordinal = static_cast<std::uint16_t>(staged->count);

    Result scanned = module_scan(context, handle, buffer, module);
    name_records_free(context);
    if (scanned != Result::OK) {
      if (scanned == Result::NO_MEMORY)
        out_of_memory(context);
      else
        invalid_object(context, source, offset);
      module_discard_staged(module);
      return scanned == Result::NO_MEMORY ? Result::NO_MEMORY : Result::BAD_INPUT;
    }
    // A name of no length in a stored module is left out: the module keeps its bytes, and the
    // dictionary gets no entry that readers take for damage.
    if (module_drop_empty_names(module) != 0)
      module_message(context, MessageId::EMPTY_NAME_IGNORED, module, source);
    const std::uint32_t size = module->size;
    stage_append(staged, module);

    // Behind the MODEND record (complete in the buffer) the padding runs to the next page; with
    // the largest pages it may reach past what one refill holds, so it is skipped piece by piece.
    std::uint32_t padding = size % page_size == 0 ? 0 : page_size - size % page_size;
    record_advance(buffer);
    for (std::uint32_t left = padding; left != 0;) {
      if (read_buffer_available(buffer) == 0) (void)read_buffer_refill(handle, buffer);
      std::uint32_t piece = read_buffer_available(buffer);
      if (piece == 0) {
        invalid_object(context, source, offset);
        // The module ends the file inside its padding: it is not taken either.
        ModuleEntry* last = staged->last;
        staged->last = last->prev;
        if (staged->last == nullptr)
          staged->first = nullptr;
        else
          staged->last->next = nullptr;
        --staged->count;
        module_discard_staged(last);
        return Result::BAD_INPUT;
      }
      if (piece > left) piece = left;
      // Written on into the new library, the padding is zeros whatever the library held there.
      if (buffer->block != nullptr) std::memset(buffer->data + buffer->position, 0, piece);
      buffer->position = static_cast<std::uint16_t>(buffer->position + piece);
      left -= piece;
    }
    early_write_module(context, module, offset, size + padding);
    offset += size + padding;
  }
}

[[nodiscard]] Result library_stage(LibraryContext* context, HostHandle handle, SourceFile* source,
                                   const ModuleEntry* leaving, StagedAdd* staged) {
  RecordReadBuffer* buffer = context->read_buffer;
  // The header fills the first page; its length field gives the page size. Bytes the file does
  // not have count as zero.
  std::uint8_t length_field[2] = {0, 0};
  for (std::uint32_t i = 0; i < 2 && HEADER_OFFSET_LENGTH + i < buffer->fill; ++i)
    length_field[i] = buffer->data[HEADER_OFFSET_LENGTH + i];
  std::uint32_t page_size = read_u16(length_field) + 3u;
  if (page_size_refused(context, source, page_size)) return Result::BAD_INPUT;
  staged->page_size = page_size;
  staged->case_sensitive = buffer->fill > HEADER_OFFSET_FLAGS &&
                           (buffer->data[HEADER_OFFSET_FLAGS] & LIBRARY_FLAG_CASE_SENSITIVE) != 0;
  // The buffer holds at least the largest page, so a fill short of the page size means the file
  // ended inside its first page.
  static_assert(RECORD_BUFFER_CAPACITY >= PAGE_SIZE_MAX);
  buffer->position =
      static_cast<std::uint16_t>(page_size < buffer->fill ? page_size : buffer->fill);
  const bool early = early_write_library_start(context, page_size);
  const Result result = library_modules_stage(context, handle, source, leaving, staged);
  if (early) early_write_library_finish(context);
  return result;
}

// What the model says against taking the staged module now; reported, and Result::OK when
// nothing does.
[[nodiscard]] Result commit_refusal(LibraryContext* context, const StagedAdd* staged,
                                    const ModuleEntry* module) {
  const SymbolEntry* name = module->name_symbol;
  const SourceFile* source = staged->source;
  if (staged->model_changes && source->kind == FileKind::OBJECT &&
      name_refused(context, name->name(), name->name_length, nullptr)) {
    module_message(context, MessageId::MODULE_REDEFINITION, module, source);
    return Result::WARNING;
  }
  if (beyond_library_limits(context, module->page, context->module_count))
    return Result::TOO_MANY_PAGES;
  return Result::OK;
}

}  // namespace

Result module_stage(LibraryContext* context, const char* operand, const ModuleEntry* leaving,
                    StagedAdd* staged) {
  *staged = StagedAdd{};
  staged->model_changes = leaving != nullptr;
  char full_path[NAME_BUFFER_SIZE];
  if (make_full_path(full_path, operand) != HostError::OK) {
    message(context, MessageId::CANNOT_OPEN, operand);
    return staged->result = Result::OPEN_FAILED;
  }
  SourceFile* source = source_file_create(context, full_path);
  if (source == nullptr) {
    out_of_memory(context);
    return staged->result = Result::NO_MEMORY;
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
    if (opened == HostError::SHARING_VIOLATION) context->lock_refused = 1;
    source_file_release(context, source);
    message(context, MessageId::CANNOT_OPEN, full_path);
    return staged->result = Result::BAD_INPUT;
  }
  early_write_watch(context, handle, source);
  RecordReadBuffer* buffer = context->read_buffer;
  read_buffer_reset(buffer);
  // A failed read leaves the buffer empty, like an empty file.
  (void)read_buffer_refill(handle, buffer);
  const FileKindSeen seen = file_kind_seen(handle, buffer->data, buffer->fill);
  const FileKind kind = seen.kind;
  source->kind = kind;
  Result result;
  if (seen.unreadable) {
    message(context, MessageId::CANNOT_READ, full_path);
    result = Result::BAD_INPUT;
  } else if (kind == FileKind::LIBRARY) {
    result = library_stage(context, handle, source, leaving, staged);
  } else if (kind == FileKind::OBJECT) {
    early_write_stop(context);
    result = object_stage(context, handle, source, operand, leaving, staged);
  } else {
    early_write_stop(context);
    // A DLL, any other file, and an MZ file of another kind (LX, PE): a failed add is never
    // silent, so a makefile's log says which file was refused.
    message(context, MessageId::INVALID_OBJECT_FILE, full_path);
    result = Result::BAD_INPUT;
  }
  read_buffer_reset(buffer);
  if (staged->count == 0 && staged->page_size == 0) {
    source_file_release(context, source);
    host_close_quietly(handle);
  } else {
    staged->source = source;
    source_file_keep(context, source, handle);
  }
  return staged->result = result;
}

Result module_stage_commit(LibraryContext* context, StagedAdd* staged) {
  const InvariantsCheckedOnReturn checked{context};
  SourceFile* source = staged->source;
  Result result = staged->result;
  if (source == nullptr) return result;
  // The first library added while the page size is open settles it.
  if (staged->page_size != 0 && context->status == ContextStatus::OPEN) {
    context->page_size = static_cast<std::uint16_t>(staged->page_size);
    context->status = ContextStatus::SETTLED;
  }
  if (staged->case_sensitive) context->header_flags |= LIBRARY_FLAG_CASE_SENSITIVE;
  while (ModuleEntry* module = stage_take_first(staged)) {
    Result refused = commit_refusal(context, staged, module);
    if (refused == Result::OK && !module_enter(context, module)) {
      out_of_memory(context);
      refused = Result::NO_MEMORY;
    }
    if (refused != Result::OK) {
      module_discard_staged(module);
      stage_discard_modules(staged);
      result = refused;
      break;
    }
    ++source->use_count;
    module_list_append(context, module);
  }
  staged->source = nullptr;
  if (source->use_count == 0) source_file_release(context, source);
  return result;
}

void module_stage_discard(LibraryContext* context, StagedAdd* staged) {
  stage_discard_modules(staged);
  if (staged->source != nullptr && staged->source->use_count == 0)
    source_file_release(context, staged->source);
  staged->source = nullptr;
}

Result module_add(LibraryContext* context, const char* operand) {
  StagedAdd staged;
  (void)module_stage(context, operand, nullptr, &staged);
  return module_stage_commit(context, &staged);
}
