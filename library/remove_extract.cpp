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

#include <cstdlib>
#include <cstring>

#include "base/file_names.h"
#include "base/messages.h"
#include "library/format.h"
#include "library/invariants.h"
#include "platform/host_temporary.h"
#include "text/dbcs.h"

namespace {

constexpr char EXTRACT_TEMP_SUFFIX[] = "~";

// ".obj" and this host's ".o" kept, any other extension replaced by ".obj", or ".obj" appended
// when there is none.
bool output_file_name(char* destination, const char* operand) {
  std::size_t length = std::strlen(operand);
  if (length >= NAME_BUFFER_SIZE) return false;
  std::memcpy(destination, operand, length + 1);
  char* last = dbcs_find_last_of(destination, ".\\/:");
  std::size_t keep = length;
  if (last && *last == '.') {
    if (dbcs_stricmp(last, ".obj") == 0 || dbcs_stricmp(last, ".o") == 0) return true;
    keep = static_cast<std::size_t>(last - destination);
  }
  if (keep + 4 >= NAME_BUFFER_SIZE) return false;
  std::memcpy(destination + keep, ".obj", 5);
  return true;
}

// The names one extraction uses: the output as written, which messages show; its full name (the
// current directory is taken once per run), where the link leads when it is one; and the
// temporary file beside it, also as the directory spells it.
struct ExtractNames {
  char output[NAME_BUFFER_SIZE];
  char output_path[NAME_BUFFER_SIZE];
  bool output_named;  // output_path could be formed and followed
  bool replaces_link;  // output_path is a link that the copy replaces
  bool through_link;   // output_path is where the link named link_name leads
  char link_name[NAME_BUFFER_SIZE];  // the full name as written, before the link is followed
  char temporary[NAME_BUFFER_SIZE];
  char temporary_on_disk[NAME_BUFFER_SIZE];
};

bool extracted_earlier(const LibraryContext* context, const char* name) {
  return name_set_has(context->extracted_files, name, false);
}

// An output name that is a symbolic link is written where the link leads, as a library is, so
// that the link stays a link; a link that cannot be followed is refused. A link to a file that
// an extraction of this run wrote is not followed, or that module's file would be lost: the
// link is replaced by a file of its own (unless the run wrote through that same link before).
void find_output_path(const LibraryContext* context, ExtractNames& names) {
  names.output_named = make_full_path(names.output_path, names.output) == HostError::OK;
  char linked_output[NAME_BUFFER_SIZE];
  bool output_linked = false;
  if (names.output_named) {
    names.output_named = host_link_target(names.output_path, linked_output, sizeof linked_output,
                                          &output_linked) == HostError::OK;
    if (names.output_named && output_linked) {
      char linked_on_disk[NAME_BUFFER_SIZE];
      name_on_disk(linked_output, linked_on_disk, sizeof linked_on_disk);
      std::memcpy(names.link_name, names.output_path, std::strlen(names.output_path) + 1);
      names.replaces_link = extracted_earlier(context, linked_on_disk) &&
                            !extracted_earlier(context, names.link_name);
      names.through_link = !names.replaces_link;
      if (names.through_link)
        std::memcpy(names.output_path, linked_output, std::strlen(linked_output) + 1);
    }
  }
}

// The file the module's bytes come from, open for the copy; a handle opened for this copy, not
// the source's kept one, is closed with it.
struct ExtractSource {
  HostHandle handle = 0;
  bool opened = false;

  ExtractSource() = default;
  ExtractSource(const ExtractSource&) = delete;
  ExtractSource& operator=(const ExtractSource&) = delete;
  ~ExtractSource() {
    if (opened && handle != 0) host_close_quietly(handle);
  }
};

// The bytes come from the file the module was scanned from, not from a file renamed over its
// name since.
[[nodiscard]] Result open_module_source(LibraryContext* context, const ModuleEntry* module,
                                        ExtractSource& source) {
  Result reached = source_file_handle(module->source, &source.handle, &source.opened);
  if (reached == Result::SHARING) context->lock_refused = 1;
  if (reached != Result::OK) {
    engine_message_named(
        context->message_sink,
        reached == Result::READ_FAILED ? MessageId::CANNOT_READ : MessageId::CANNOT_OPEN,
        SourcePath(module->source).text);
  }
  return reached;
}

// The fatal exit deletes the temporary file by the name the directory gives it, so an interrupt
// at any moment of the copy leaves no partial file behind. Synced before the rename (which
// replaces the older file, so the new bytes must be on disk by then), and only then: once per
// file. An older file's permission bits pass to the copy that replaces it.
HostError create_temporary(ExtractNames& names, HostTemporaryFile& copy, std::uint32_t mode) {
  name_on_disk(names.temporary, names.temporary_on_disk, sizeof names.temporary_on_disk);
  return copy.create(names.temporary_on_disk, mode, names.output_path);
}

// The temporary name is the program's own, taken exactly as made: a file of the user's that
// differs from it only in letter case is neither deleted nor written.
HostError create_exact_temporary(ExtractNames& names, HostTemporaryFile& copy) {
  host_delete_made_quietly(names.temporary);
  std::memcpy(names.temporary_on_disk, names.temporary, std::strlen(names.temporary) + 1);
  return copy.create(names.temporary_on_disk, HOST_OPEN_CREATE_WRITE | HOST_OPEN_EXACT_NAME,
                     names.output_path);
}

// An output name of the longest length a path may have leaves no room for the "~": the copy is
// made under a name of the same length instead, its last bytes "~" or "~" and a digit. Such a name
// may be a file of the user's, so it is never deleted or truncated: the first that is free is
// created, exclusively.
bool create_temporary_in_place_of_suffix(ExtractNames& names, HostTemporaryFile& copy) {
  const std::size_t length = std::strlen(names.output_path);
  const char* separator = dbcs_find_last_of(names.output_path, "\\/");
  const std::size_t component =
      separator ? length - 1 - static_cast<std::size_t>(separator - names.output_path) : length;
  if (component < 2) return false;
  std::memcpy(names.temporary, names.output_path, length + 1);
  for (int attempt = 0; attempt <= 10; ++attempt) {
    if (attempt == 0) {
      names.temporary[length - 1] = '~';
    } else {
      names.temporary[length - 2] = '~';
      names.temporary[length - 1] = static_cast<char>('0' + attempt - 1);
    }
    HostError created = create_temporary(names, copy, HOST_OPEN_CREATE_WRITE | HOST_OPEN_NEW);
    if (created != HostError::FILE_EXISTS) return created == HostError::OK;
  }
  return false;
}

// A file of the output name that may not be written is refused as the direct create would
// refuse it; opening it without truncation tests that and leaves its bytes alone. Otherwise the
// copy is created under the temporary name. OK, or why either cannot be done (a sharing
// violation when another run holds the file).
HostError create_temporary_output(ExtractNames& names, HostTemporaryFile& copy) {
  std::size_t output_length = std::strlen(names.output_path);
  if (!names.output_named) return HostError::GENERAL_FAILURE;
  // An older file that may or may not be there is not replaced blindly.
  const HostPresence older = host_path_presence(names.output_path);
  if (older == HostPresence::unknown) return HostError::GENERAL_FAILURE;
  if (older == HostPresence::present && !names.replaces_link) {
    HostHandle existing = 0;
    if (HostError opened =
            host_open(names.output_path, HOST_OPEN_CREATE_READ_WRITE, &existing, nullptr);
        opened != HostError::OK)
      return opened;
    host_close_quietly(existing);
  }
  if (output_length + 1 >= NAME_BUFFER_SIZE) {
    return create_temporary_in_place_of_suffix(names, copy) ? HostError::OK
                                                            : HostError::GENERAL_FAILURE;
  }
  std::memcpy(names.temporary, names.output_path, output_length);
  std::memcpy(names.temporary + output_length, EXTRACT_TEMP_SUFFIX, sizeof EXTRACT_TEMP_SUFFIX);
  return create_exact_temporary(names, copy);
}

enum class CopyFault { NONE, SOURCE_UNREADABLE, OUTPUT_UNWRITABLE };

// The module's records up to its module end record, without the library-module comments that
// the library added.
CopyFault copy_module_records(LibraryContext* context, const ModuleEntry* module, HostHandle source,
                              HostHandle output_handle) {
  std::uint32_t position = 0;
  if (host_seek(source, module->source_offset, &position) != HostError::OK ||
      position != module->source_offset)
    return CopyFault::SOURCE_UNREADABLE;
  RecordReadBuffer* buffer = context->read_buffer;
  RecordWriteBuffer* out = context->write_buffer;
  read_buffer_reset(buffer);
  out->used = 0;
  (void)read_buffer_refill(source, buffer);  // a failed read shows as an incomplete record

  for (;;) {
    if (!record_ensure(source, buffer)) return CopyFault::SOURCE_UNREADABLE;
    const std::uint8_t* record = record_at(buffer);
    bool last = omf_is_modend(record[0]);
    if (!is_library_module_comment(record)) {
      if (!write_buffer_put_record(output_handle, out, record)) return CopyFault::OUTPUT_UNWRITABLE;
    }
    record_advance(buffer);
    if (last) break;
  }
  if (write_buffer_flush(output_handle, out) != HostError::OK) return CopyFault::OUTPUT_UNWRITABLE;
  read_buffer_reset(buffer);
  return CopyFault::NONE;
}

// An extraction that fails leaves neither the temporary file nor an older file's loss behind.
[[nodiscard]] Result abandon_extraction(LibraryContext* context, HostTemporaryFile& copy,
                                        MessageId message, const char* name) {
  copy.discard();
  engine_message_named(context->message_sink, message, name);
  return Result::BAD_INPUT;
}

// The module name an operand stands for, as module_lookup looks for it and message 4 shows it.
struct OperandModuleName {
  char text[NAME_BUFFER_SIZE + 1];
  std::size_t length;
};

OperandModuleName operand_module_name(const char* operand) {
  OperandModuleName name;
  name.length = module_name_of_file(name.text, operand);
  if (name.length >= NAME_BUFFER_SIZE) name.length = NAME_BUFFER_SIZE - 1;
  name.text[name.length] = '\0';
  return name;
}

SymbolEntry* module_lookup_named(LibraryContext* context, OperandModuleName& operand_name) {
  char* name = operand_name.text;
  const std::size_t length = operand_name.length;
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
  return nullptr;
}

}  // namespace

SymbolEntry* module_lookup(LibraryContext* context, const char* operand) {
  OperandModuleName name = operand_module_name(operand);
  return module_lookup_named(context, name);
}

SymbolEntry* module_find(LibraryContext* context, const char* operand) {
  OperandModuleName name = operand_module_name(operand);
  SymbolEntry* symbol = module_lookup_named(context, name);
  if (symbol == nullptr)
    engine_message_named(context->message_sink, MessageId::MODULE_NOT_FOUND, name.text);
  return symbol;
}

Result module_remove(LibraryContext* context, const char* operand) {
  const InvariantsCheckedOnReturn checked{context};
  SymbolEntry* symbol = module_find(context, operand);
  if (!symbol) return Result::NOT_FOUND;
  ModuleEntry* module = symbol->module;
  module_list_unlink(context, module);
  module_delete(context, module);
  return Result::OK;
}

namespace {

// A file the run could not note is only at risk of being the target of a later letter-case
// search; the copy itself is complete, so a short memory does not fail it.
void note_extracted(LibraryContext* context, const char* name) {
  (void)name_set_add(&context->extracted_files, name);
}

// The module's records into the temporary file, created here; the source is closed on return.
Result copy_to_temporary(LibraryContext* context, const ModuleEntry* module, ExtractNames& names,
                         HostTemporaryFile& copy) {
  ExtractSource source;
  if (Result reached = open_module_source(context, module, source); reached != Result::OK)
    return reached;
  if (HostError created = create_temporary_output(names, copy); created != HostError::OK) {
    if (created == HostError::SHARING_VIOLATION) context->lock_refused = 1;
    engine_message_named(context->message_sink, MessageId::CANNOT_OPEN, names.output);
    return Result::OPEN_FAILED;
  }
  switch (copy_module_records(context, module, source.handle, copy.handle())) {
    case CopyFault::SOURCE_UNREADABLE:
      return abandon_extraction(context, copy, MessageId::CANNOT_READ,
                                SourcePath(module->source).text);
    case CopyFault::OUTPUT_UNWRITABLE:
      return abandon_extraction(context, copy, MessageId::FILE_WRITE_FAILED, names.output);
    case CopyFault::NONE:
      break;
  }
  return Result::OK;
}

Result extract_module(LibraryContext* context, const ModuleEntry* module, ExtractNames& names) {
  HostTemporaryFile copy(names.temporary, context->extract_handle, &context->extract_temporary);
  if (Result copied = copy_to_temporary(context, module, names, copy); copied != Result::OK)
    return copied;

  // An existing object file of the name keeps its spelling on disk (names ignore letter case),
  // unless that file is one this run wrote for another name: `*foo *FOO` gives two files, as
  // two names of modules must, not one holding the second module.
  char output_on_disk[NAME_BUFFER_SIZE];
  name_on_disk(names.output_path, output_on_disk, sizeof output_on_disk);
  const bool exact = std::strcmp(output_on_disk, names.output_path) != 0 &&
                     extracted_earlier(context, output_on_disk);
  // The copy replaces an older file in one rename, so a failure leaves the older file as it was;
  // it is held (with its lock) until it stands under its name, so another run extracting to the
  // same name can neither delete the finished copy nor write its own under the temporary name.
  if (copy.commit(exact ? names.output_path : output_on_disk, exact) != HostError::OK)
    return abandon_extraction(context, copy, MessageId::FILE_WRITE_FAILED, names.output);
  char written[NAME_BUFFER_SIZE];
  name_on_disk(exact ? names.output_path : output_on_disk, written, sizeof written);
  note_extracted(context, written);
  if (names.through_link) note_extracted(context, names.link_name);
  return Result::OK;
}

}  // namespace

Result module_extract(LibraryContext* context, const char* operand) {
  return module_extract_found(context, operand, nullptr);
}

Result module_extract_found(LibraryContext* context, const char* operand,
                            const ModuleEntry* module) {
  ExtractNames names{};
  if (!output_file_name(names.output, operand)) {
    engine_message_named(context->message_sink, MessageId::CANNOT_OPEN, operand);
    return Result::OPEN_FAILED;
  }
  find_output_path(context, names);
  if (module == nullptr) {
    SymbolEntry* symbol = module_find(context, operand);
    if (!symbol) return Result::NOT_FOUND;
    module = symbol->module;
  }
  return extract_module(context, module, names);
}

Result module_extract_to(LibraryContext* context, const ModuleEntry* module, const char* output) {
  ExtractNames names{};
  const std::size_t length = std::strlen(output);
  if (length >= sizeof names.output) {
    engine_message_named(context->message_sink, MessageId::CANNOT_OPEN, output);
    return Result::OPEN_FAILED;
  }
  std::memcpy(names.output, output, length + 1);
  find_output_path(context, names);
  return extract_module(context, module, names);
}

bool module_extract_output_name(char* destination, const char* operand) {
  return output_file_name(destination, operand);
}
