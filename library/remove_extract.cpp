// Removing a module from the model, and extracting a copy of one into an object file.
//
// Both find the module by the name the add path would give the operand's file: its module name
// with the "!" marker, in any letter case (in a case-sensitive library the exact one first);
// failing that, a module made by an import definition
// is found by its imported name, exactly. An extraction copies the module's records as the
// library holds them, up to its module end record, leaving out the library-module comment that
// the library added and the page padding: what comes out is a single-module object file. It is
// written under a temporary name beside the target and renamed into place only once complete,
// so a failed extraction leaves no partial file and an older file of that name as it was.
#include "library/remove_extract.h"

#include <cstring>

#include "base/file_names.h"
#include "base/messages.h"
#include "base/run_settings.h"
#include "library/format.h"
#include "library/invariants.h"
#include "platform/host_temporary.h"
#include "text/dbcs.h"

namespace {

constexpr char EXTRACT_TEMP_SUFFIX[] = "~";

// ".obj" kept, any other extension replaced by it, or appended when there is none.
bool output_file_name(char* destination, const char* operand) {
  std::size_t length = std::strlen(operand);
  if (length >= NAME_BUFFER_SIZE) return false;
  std::memcpy(destination, operand, length + 1);
  char* last = dbcs_find_last_of(destination, ".\\/:");
  std::size_t keep = length;
  if (last && *last == '.') {
    if (dbcs_stricmp(last, ".obj") == 0) return true;
    keep = static_cast<std::size_t>(last - destination);
  }
  if (keep + 4 >= NAME_BUFFER_SIZE) return false;
  std::memcpy(destination + keep, ".obj", 5);
  return true;
}

bool is_library_module_comment(const std::uint8_t* record) {
  return record[0] == OMF_COMENT && record_size(record) >= 6 &&
         record[4] == COMENT_CLASS_LIBRARY_MODULE;
}

}  // namespace

SymbolEntry* module_find(LibraryContext* context, const char* operand) {
  char name[NAME_BUFFER_SIZE + 1];
  std::size_t length = module_name_of_file(name, operand);
  if (length >= NAME_BUFFER_SIZE) length = NAME_BUFFER_SIZE - 1;
  name[length] = '\0';
  // Names in the model are at most 255 bytes, a module name's "!" included.
  if (length < 255) {
    name[length] = MODULE_NAME_MARKER;
    name[length + 1] = '\0';
    // A case-sensitive library may hold modules whose names differ only in case: the one
    // named exactly as written comes first.
    if (library_case_sensitive(context)) {
      if (SymbolEntry* symbol = symbol_lookup(context, name, true)) return symbol;
    }
    if (SymbolEntry* symbol = symbol_lookup(context, name, false)) return symbol;
    name[length] = '\0';
  }
  if (length <= 255) {
    SymbolEntry* symbol = symbol_lookup(context, name, true);
    if (symbol && symbol_is(*symbol, SYM_IMPORT)) return symbol;
  }
  engine_message_named(context->message_sink, 4, name);
  return nullptr;
}

Result module_remove(LibraryContext* context, const char* operand) {
  const InvariantsCheckedOnReturn checked{context};
  SymbolEntry* symbol = module_find(context, operand);
  if (!symbol) return Result::NOT_FOUND;
  ModuleEntry* module = symbol->module;
  module_list_unlink(context, module);
  (void)module_delete(context, module);
  return Result::OK;
}

Result module_extract(LibraryContext* context, const char* operand) {
  char output[NAME_BUFFER_SIZE];
  char temporary[NAME_BUFFER_SIZE];
  char temporary_on_disk[NAME_BUFFER_SIZE];
  if (!output_file_name(output, operand)) {
    engine_message_named(context->message_sink, 7, operand);
    return Result::OPEN_FAILED;
  }
  // The files are handled by their full names (the current directory is taken once per run);
  // messages name the output as it was written.
  char output_path[NAME_BUFFER_SIZE];
  bool output_named = make_full_path(output_path, output) == HostError::OK;
  // An output name that is a symbolic link is written where the link leads, as a library is,
  // so that the link stays a link; a link that cannot be followed is refused.
  char linked_output[NAME_BUFFER_SIZE];
  bool output_linked = false;
  if (output_named) {
    output_named = host_link_target(output_path, linked_output, sizeof linked_output,
                                    &output_linked) == HostError::OK;
    if (output_named && output_linked)
      std::memcpy(output_path, linked_output, std::strlen(linked_output) + 1);
  }
  SymbolEntry* symbol = module_find(context, operand);
  if (!symbol) return Result::NOT_FOUND;
  ModuleEntry* module = symbol->module;
  const char* source_name = module->source->file_name;

  // The bytes come from the file the module was scanned from, not from a file renamed over its
  // name since.
  HostHandle source = 0;
  bool source_opened = false;
  Result reached = source_file_handle(module->source, &source, &source_opened);
  if (reached != Result::OK) {
    engine_message_named(context->message_sink, reached == Result::READ_FAILED ? 8 : 7,
                         source_name);
    return reached;
  }
  auto release_source = [&]() {
    if (source_opened && source != 0) host_close_quietly(source);
    source = 0;
  };

  // A file of the output name that may not be written is refused as the direct create would
  // refuse it; opening it without truncation tests that and leaves its bytes alone.
  std::size_t output_length = std::strlen(output_path);
  bool output_usable = output_named && output_length + 1 < NAME_BUFFER_SIZE;
  if (output_usable && host_path_exists(output_path)) {
    HostHandle existing = 0;
    output_usable =
        host_open(output_path, HOST_OPEN_CREATE_READ_WRITE, &existing, nullptr) == HostError::OK;
    if (output_usable) host_close_quietly(existing);
  }
  if (output_usable) {
    std::memcpy(temporary, output_path, output_length);
    std::memcpy(temporary + output_length, EXTRACT_TEMP_SUFFIX, sizeof EXTRACT_TEMP_SUFFIX);
  }
  // The fatal exit deletes the temporary file by the name the directory gives it, so an
  // interrupt at any moment of the copy leaves no partial file behind.
  HostTemporaryFile copy(temporary, context->extract_handle, &context->extract_temporary);
  if (output_usable) {
    host_delete_quietly(temporary);
    name_on_disk(temporary, temporary_on_disk, sizeof temporary_on_disk);
    // Synced before the rename (which replaces the older file, so the new bytes must be on disk
    // by then), and only then: once per file. An older file's permission bits pass to the copy
    // that replaces it.
    output_usable =
        copy.create(temporary_on_disk, HOST_OPEN_CREATE_WRITE, output_path) == HostError::OK;
  }
  if (!output_usable) {
    release_source();
    engine_message_named(context->message_sink, 7, output);
    return Result::OPEN_FAILED;
  }
  const HostHandle output_handle = copy.handle();

  auto abandon = [&](std::uint32_t message, const char* name) {
    copy.discard();
    release_source();
    engine_message_named(context->message_sink, message, name);
    return Result::BAD_INPUT;
  };

  std::uint32_t position = 0;
  if (host_seek(source, module->source_offset, &position) != HostError::OK ||
      position != module->source_offset)
    return abandon(8, source_name);
  RecordReadBuffer* buffer = context->read_buffer;
  RecordWriteBuffer* out = context->write_buffer;
  read_buffer_reset(buffer);
  out->used = 0;
  read_buffer_refill(source, buffer);

  for (;;) {
    if (!record_ensure(source, buffer)) return abandon(8, source_name);
    const std::uint8_t* record = record_at(buffer);
    bool last = omf_is_modend(record[0]);
    if (!is_library_module_comment(record)) {
      if (write_buffer_put_record(output_handle, out, record) == 0) return abandon(16, output);
    }
    record_advance(buffer);
    if (last) break;
  }
  if (write_buffer_flush(output_handle, out) != 0) return abandon(16, output);
  read_buffer_reset(buffer);

  release_source();
  // An existing object file of the name keeps its spelling on disk (names ignore letter case).
  char output_on_disk[NAME_BUFFER_SIZE];
  name_on_disk(output_path, output_on_disk, sizeof output_on_disk);
  // The copy replaces an older file in one rename, so a failure leaves the older file as it was;
  // it is held (with its lock) until it stands under its name, so another run extracting to the
  // same name can neither delete the finished copy nor write its own under the temporary name.
  if (copy.commit(output_on_disk) != HostError::OK) return abandon(16, output);
  return Result::OK;
}
