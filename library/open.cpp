// Opening the run's library context. Mode 0 opens an existing library only to take its header
// values (the file is closed again at once); mode 1 creates or opens the temporary file that the
// new library is written into and keeps it open until library_free. Either the caller gets a
// complete context or nothing at all: every failure releases what was made, closes the file and
// reports one message.
#include "library/open.h"

#include <cstdlib>
#include <cstring>

#include "base/file_names.h"
#include "base/messages.h"
#include "library/format.h"

namespace {

// A context with nothing open yet; null when memory is short.
LibraryContext* context_create(bool writing, MessageSink* sink) {
  auto* context = static_cast<LibraryContext*>(std::calloc(1, sizeof(LibraryContext)));
  if (context == nullptr) return nullptr;
  context->own_file.open_mode = writing ? OpenMode::WRITE : OpenMode::READ;
  context->message_sink = sink;
  context->source_handles_left = host_open_file_budget();
  return context;
}

// The file's name, the header image and the record buffers; false when memory is short.
bool context_take_buffers(LibraryContext* context, const char* file_name) {
  context->own_file.folder = source_folder_for_path(file_name);
  context->header_image = static_cast<std::uint8_t*>(std::calloc(1, LIBRARY_HEADER_SIZE));
  context->read_buffer = read_buffer_create(RECORD_BUFFER_CAPACITY);
  context->write_buffer = write_buffer_create(RECORD_BUFFER_CAPACITY);
  if (context->own_file.folder == nullptr || context->header_image == nullptr ||
      context->read_buffer == nullptr || context->write_buffer == nullptr)
    return false;
  context->own_file.kind = FileKind::LIBRARY;
  context->own_file.use_count = 1;
  context->ext_dictionary = 1;
  return true;
}

// The header values of a library that does not exist yet.
void settle_fresh(LibraryContext* context) {
  context->status = ContextStatus::FRESH;
  context->page_size = PAGE_SIZE_DEFAULT;
  context->header_flags = 0;
  context->dictionary_blocks = DICTIONARY_BLOCKS_NEW;
  context->module_area_size = DICTIONARY_BLOCK_SIZE - PAGE_SIZE_DEFAULT;
}

// Reads the header into the context's image; a file shorter than the header is no error here:
// the missing bytes stay zero. *total receives how many bytes there were.
HostError read_header(LibraryContext* context, std::uint32_t* total) {
  *total = 0;
  while (*total < LIBRARY_HEADER_SIZE) {
    std::uint32_t got = 0;
    const HostError error =
        host_read(context->file_handle, context->header_image + *total,
                  static_cast<std::uint32_t>(LIBRARY_HEADER_SIZE - *total), &got);
    if (error != HostError::OK) return error;
    if (got == 0) break;
    *total += got;
  }
  return HostError::OK;
}

void take_header_values(LibraryContext* context) {
  const std::uint8_t* header = context->header_image;
  context->page_size =
      static_cast<std::uint16_t>(read_u16(header + HEADER_OFFSET_LENGTH) + OMF_RECORD_OVERHEAD);
  context->header_flags = header[HEADER_OFFSET_FLAGS];
  context->dictionary_blocks = read_u16(header + HEADER_OFFSET_DICTIONARY_BLOCKS);
  context->module_area_size = read_u32(header + HEADER_OFFSET_DICTIONARY) - context->page_size;
}

// A failure after the file was opened: everything made goes, and the file is closed.
Result abandon_open(LibraryContext* context, MessageSink* sink, MessageId message,
                    const char* file_name, Result result) {
  library_free(&context);
  engine_message_named(sink, message, file_name);
  return result;
}

}  // namespace

Result library_open(const char* file_name, LibraryContext** result, std::uint32_t mode,
                    MessageSink* sink, const char* replaces) {
  *result = nullptr;
  const bool writing = mode == LIBRARY_OPEN_WRITE;
  LibraryContext* context = context_create(writing, sink);
  if (context == nullptr) {
    engine_message(sink, MessageId::OUT_OF_MEMORY, 0, nullptr);
    return Result::NO_MEMORY;
  }

  HostHandle handle = 0;
  bool created = false;
  const HostError error =
      // The file written is the temporary library, a name of the program's own.
      host_open_like(file_name,
                     writing ? HOST_OPEN_CREATE_READ_WRITE | HOST_OPEN_EXACT_NAME : HOST_OPEN_READ,
                     writing ? replaces : nullptr, &handle, &created);
  if (error != HostError::OK) {
    std::free(context);
    engine_message_named(sink, MessageId::CANNOT_OPEN, file_name);
    return result_of_failed_open(error);
  }
  context->file_handle = handle;
  if (!context_take_buffers(context, file_name)) {
    library_free(&context);  // closes the file as well
    engine_message(sink, MessageId::OUT_OF_MEMORY, 0, nullptr);
    return Result::NO_MEMORY;
  }

  std::uint32_t total = 0;
  if (!created) {
    context->status = ContextStatus::OPEN;
    if (read_header(context, &total) != HostError::OK)
      return abandon_open(context, sink, MessageId::CANNOT_READ, file_name, Result::READ_FAILED);
  }
  // An empty file has no header to take: it is a new library, as a created one is. (Another run
  // may have created the temporary library an instant before this one opened it.)
  if (created || (writing && total == 0)) {
    settle_fresh(context);
  } else {
    take_header_values(context);
    if (writing) {
      // The writer goes on behind the header page; a file that cannot be positioned there
      // cannot be written.
      std::uint32_t position = 0;
      if (host_seek(handle, context->page_size, &position) != HostError::OK ||
          position != context->page_size)
        return abandon_open(context, sink, MessageId::CANNOT_READ, file_name, Result::READ_FAILED);
    } else {
      host_close_quietly(handle);
      context->file_handle = 0;
    }
  }
  *result = context;
  return Result::OK;
}
