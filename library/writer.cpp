// The library writer: streams the model into the context's file (the new library, written under
// its temporary name) as a page-structured OMF library.
//
// Layout written here: the header page, every module of the list on a page boundary with zero
// padding behind it, and the end record that runs to the next 512-byte boundary. The dictionary
// writer then appends the dictionaries and rewrites the 16-byte header at offset 0, because the
// dictionary's place and size are known only at the end.
//
// Module records are copied byte for byte from the file the module was scanned from (the source
// keeps it open, or it is re-opened and must still be that file); only a module taken from an
// object file gets one record more, the library-module comment that names it, right behind its
// first record, and that module's own library-module comments are left out, so that the module
// is named after its file whenever the library is read.
//
// Sources are read through one buffer at absolute offsets: consecutive modules of one library
// that start inside the bytes already read are taken from there, so a library being copied is
// read sequentially. A large module whose records after the first are all kept is not walked:
// the scan has checked them, and they are read in one piece straight into the output buffer.
// The library's bytes gather in that buffer (about a megabyte) and go out in large writes.
//
// What is copied must be what was scanned: every module's source bytes pass through a digest on
// their way, and one that does not meet the digest the scan took (a compiler rewriting its
// output in place, say) stops the write with message 8.
#include "library/writer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "base/file_names.h"
#include "base/messages.h"
#include "library/byte_digest.h"
#include "library/dictionary.h"
#include "library/early_write.h"
#include "library/format.h"
#include "library/invariants.h"

namespace {

// The current source and what of it sits in the read buffer: data[0] holds the byte at
// window_start, data[fill - 1] the byte before window_end.
// A handle re-opened for this copy, not the source's kept one, is closed with the cursor.
struct SourceCursor {
  SourceFile* source = nullptr;
  HostHandle handle = 0;
  bool opened = false;
  std::uint32_t window_start = 0;
  std::uint32_t window_end = 0;

  SourceCursor() = default;
  SourceCursor(const SourceCursor&) = delete;
  SourceCursor& operator=(const SourceCursor&) = delete;
  ~SourceCursor() { close(); }

  void close() {
    if (opened) host_close_quietly(handle);
    handle = 0;
    opened = false;
    source = nullptr;
  }
};

// The bytes of the library gather here before they go out: the context's write buffer, or a
// larger one of its own where the library is larger and memory allows.
struct OutputBuffer {
  std::unique_ptr<std::uint8_t[]> owned;
  std::uint8_t* data = nullptr;
  std::uint32_t capacity = 0;
  std::uint32_t used = 0;
  std::uint32_t base = 0;  // the file's offset of data[0]
};
constexpr std::uint32_t OUTPUT_BUFFER_CAPACITY = 1u << 20;
// The modules' kept bytes live while the buffer does: at the format's largest module counts they
// come on top of the whole model, so the two together stay within this.
constexpr std::uint32_t OUTPUT_AND_HELD_BUDGET = OUTPUT_BUFFER_CAPACITY + HELD_BYTES_BUDGET / 4;
static_assert(OUTPUT_AND_HELD_BUDGET - HELD_BYTES_BUDGET >= OUTPUT_BUFFER_CAPACITY / 4);

// What the steps of one write share: the context, the name its messages give the library, the
// source being read, the output buffer, the offset the next byte goes to, and the digest of the
// current module's source bytes.
struct LibraryWrite {
  LibraryContext* context;
  const char* own_name;
  SourceCursor cursor;
  OutputBuffer out;
  std::uint64_t running = 0;
  ByteDigest digest{};
  std::uint32_t early_floor = 0;  // where the last module written early that was placed lay
  bool early_placed = false;
};

// As large as the module area and the end record, up to OUTPUT_BUFFER_CAPACITY and less the more
// module bytes are kept: a small library takes no more memory than it needs.
void output_buffer_create(LibraryWrite& write, std::uint64_t module_area_end) {
  OutputBuffer& out = write.out;
  RecordWriteBuffer* fallback = write.context->write_buffer;
  const std::uint64_t wanted = module_area_end + END_RECORD_ALIGNMENT + OMF_RECORD_OVERHEAD;
  out.data = fallback->data;
  out.capacity = fallback->capacity;
  out.used = 0;
  if (wanted <= fallback->capacity) return;
  const std::uint32_t held = std::min(write.context->held_bytes.total, HELD_BYTES_BUDGET);
  const std::uint32_t most = std::min(OUTPUT_BUFFER_CAPACITY, OUTPUT_AND_HELD_BUDGET - held);
  const std::uint32_t capacity = wanted < most ? static_cast<std::uint32_t>(wanted) : most;
  out.owned.reset(new (std::nothrow) std::uint8_t[capacity]);
  if (!out.owned) return;  // the write goes on through the smaller buffer
  out.data = out.owned.get();
  out.capacity = capacity;
}

// Writes out what the output buffer holds; a failed or short write marks the run failed.
void drain(LibraryWrite& write) {
  OutputBuffer& out = write.out;
  if (out.used == 0) return;
  std::uint32_t written = 0;
  if (host_write_at(write.context->file_handle, out.base, out.data, out.used, &written) !=
          HostError::OK ||
      written != out.used)
    write.context->status = ContextStatus::FAILED;
  out.base += out.used;
  out.used = 0;
}

// Appends bytes (zeros when `bytes` is null), writing out the buffer first when they do not fit.
std::uint32_t append(LibraryWrite& write, const std::uint8_t* bytes, std::uint32_t size) {
  OutputBuffer& out = write.out;
  std::uint32_t done = 0;
  while (done < size) {
    std::uint32_t free_space = out.capacity - out.used;
    if (free_space < size - done && out.used != 0) {
      drain(write);
      free_space = out.capacity;
    }
    std::uint32_t piece = size - done;
    if (piece > free_space) piece = free_space;
    if (bytes)
      std::memcpy(out.data + out.used, bytes + done, piece);
    else
      std::memset(out.data + out.used, 0, piece);
    out.used += piece;
    done += piece;
    if (done < size) drain(write);
  }
  return size;
}

// Source bytes of the current module that go into the library: counted into its digest.
std::uint32_t take(LibraryWrite& write, const std::uint8_t* bytes, std::uint32_t size) {
  byte_digest_add(&write.digest, bytes, size);
  return append(write, bytes, size);
}

std::uint32_t write_header_page(LibraryWrite& write) {
  LibraryContext* context = write.context;
  std::uint8_t* image = context->header_image;
  std::uint32_t page_size = context->page_size;
  context->status = ContextStatus::OPEN;
  image[0] = OMF_LIBRARY_HEADER;
  write_u16(image + HEADER_OFFSET_LENGTH,
            page_size - static_cast<std::uint32_t>(OMF_RECORD_OVERHEAD));
  write_u32(image + HEADER_OFFSET_DICTIONARY, page_size + context->module_area_size);
  write_u16(image + HEADER_OFFSET_DICTIONARY_BLOCKS, context->dictionary_blocks);
  image[HEADER_OFFSET_FLAGS] = context->header_flags;
  std::memcpy(image + HEADER_OFFSET_SIGNATURE, LIBRARY_SIGNATURE, sizeof LIBRARY_SIGNATURE);
  append(write, image, LIBRARY_HEADER_SIZE);
  append(write, nullptr, page_size - static_cast<std::uint32_t>(LIBRARY_HEADER_SIZE));
  return page_size;
}

std::size_t module_name_comment_length(const char* source_file_name, char* name) {
  std::size_t n = module_name_of_file(name, source_file_name);
  return n > 255 ? 255 : n;  // the length is one byte
}

using ModuleNameComment = std::uint8_t[255 + LIBRARY_MODULE_COMMENT_OVERHEAD];

// The library-module comment that names a module after its file; returns its size.
std::uint32_t make_module_name_comment(const char* source_file_name, ModuleNameComment& record) {
  char name[NAME_BUFFER_SIZE];
  std::size_t n = module_name_comment_length(source_file_name, name);
  record[0] = OMF_COMENT;
  write_u16(record + 1, static_cast<std::uint32_t>(n + 4));
  record[3] = 0x00;
  record[4] = COMENT_CLASS_LIBRARY_MODULE;
  record[5] = static_cast<std::uint8_t>(n);
  std::memcpy(record + 6, name, n);
  record[6 + n] = record_checksum(record, n + 6);
  return static_cast<std::uint32_t>(n + LIBRARY_MODULE_COMMENT_OVERHEAD);
}

std::uint32_t write_module_name_comment(LibraryWrite& write, const char* source_file_name) {
  ModuleNameComment record;
  return append(write, record, make_module_name_comment(source_file_name, record));
}

std::uint32_t pad_to_page(LibraryWrite& write) {
  const std::uint32_t page_size = write.context->page_size;
  std::uint32_t remainder = static_cast<std::uint32_t>(write.running % page_size);
  if (remainder == 0) return 0;
  return append(write, nullptr, page_size - remainder);
}

std::uint32_t write_end_record(LibraryWrite& write, std::uint64_t running_offset) {
  std::uint32_t p =
      end_record_size(static_cast<std::uint32_t>(running_offset % END_RECORD_ALIGNMENT));
  std::uint8_t head[3] = {OMF_LIBRARY_END, 0, 0};
  write_u16(head + 1, p - static_cast<std::uint32_t>(OMF_RECORD_OVERHEAD));
  append(write, head, sizeof head);
  append(write, nullptr, p - static_cast<std::uint32_t>(OMF_RECORD_OVERHEAD));
  return p;
}

// Keeps the unread bytes and reads up to `want` more behind them, from window_end on.
void refill(RecordReadBuffer* buffer, SourceCursor& cursor, std::uint32_t want) {
  std::uint16_t kept = static_cast<std::uint16_t>(buffer->fill - buffer->position);
  if (kept != 0 && buffer->position != 0)
    std::memmove(buffer->data, buffer->data + buffer->position, kept);
  cursor.window_start += buffer->position;
  buffer->fill = kept;
  buffer->position = 0;
  std::uint32_t room = static_cast<std::uint32_t>(buffer->capacity - kept);
  if (want < room) room = want;
  std::uint32_t got = 0;
  // A failed read adds nothing; the record it should have completed is then found cut short.
  if (room != 0 &&
      host_read_at(cursor.handle, cursor.window_end, buffer->data + kept, room, &got) ==
          HostError::OK &&
      got <= room)
    buffer->fill = static_cast<std::uint16_t>(kept + got);
  cursor.window_end = cursor.window_start + buffer->fill;
}

// Makes the current record whole with one refill, keeping the window in step with the buffer.
bool ensure_record(LibraryContext* context, SourceCursor& cursor) {
  RecordReadBuffer* buffer = context->read_buffer;
  if (record_complete(buffer)) return true;
  refill(buffer, cursor, RECORD_BUFFER_CAPACITY);
  return record_complete(buffer);
}

// Modules at least this large are copied from their second record on in one piece.
constexpr std::uint32_t WHOLE_COPY_MIN_SIZE = 16384;

bool copied_whole(const ModuleEntry* module) {
  return module->size >= WHOLE_COPY_MIN_SIZE && (module->flags & MODULE_FLAG_OWN_NAME_COMMENT) == 0;
}

[[nodiscard]] Result report_write_failure(LibraryWrite& write) {
  engine_message_named(write.context->message_sink, MessageId::FILE_WRITE_FAILED, write.own_name);
  return Result::WRITE_FAILED;
}

[[nodiscard]] Result report_truncated(LibraryWrite& write, const ModuleEntry* module) {
  engine_message_named(write.context->message_sink, MessageId::FILE_ENDED_IN_MODULE,
                       SourcePath(module->source).text);
  write.context->status = ContextStatus::FAILED;
  return Result::BAD_INPUT;
}

// Opens the module's source when it is another than the last module's; a module that starts
// inside the bytes already read from the same source is taken from the buffer (*seek cleared).
[[nodiscard]] Result reach_module_source(LibraryWrite& write, const ModuleEntry* module,
                                         bool* seek) {
  SourceCursor& cursor = write.cursor;
  RecordReadBuffer* buffer = write.context->read_buffer;
  *seek = true;
  if (module->source != cursor.source) {
    cursor.close();
    if (Result reached = source_file_handle(module->source, &cursor.handle, &cursor.opened);
        reached != Result::OK) {
      // Another run holds it locked: the driver ends the run as busy.
      if (reached == Result::SHARING) write.context->lock_refused = 1;
      engine_message_named(write.context->message_sink, MessageId::CANNOT_READ,
                           SourcePath(module->source).text);
      write.context->status = ContextStatus::FAILED;
      return Result::OPEN_FAILED;
    }
    cursor.source = module->source;
  } else if (module->source_offset >= cursor.window_start &&
             static_cast<std::uint64_t>(module->source_offset) + 4 < cursor.window_end) {
    buffer->position = static_cast<std::uint16_t>(module->source_offset - cursor.window_start);
    *seek = false;
  }
  return Result::OK;
}

// The rest of the module in one piece: what the read buffer holds of it, then the file behind
// it, read straight into the output buffer.
[[nodiscard]] Result copy_rest_of_module(LibraryWrite& write, const ModuleEntry* module) {
  LibraryContext* context = write.context;
  SourceCursor& cursor = write.cursor;
  RecordReadBuffer* buffer = context->read_buffer;
  std::uint32_t done = cursor.window_start + buffer->position - module->source_offset;
  std::uint32_t rest = module->size > done ? module->size - done : 0;
  std::uint32_t held = read_buffer_available(buffer);
  if (held > rest) held = rest;
  write.running += take(write, record_at(buffer), held);
  OutputBuffer& out = write.out;
  std::uint32_t offset = cursor.window_end;
  for (std::uint32_t left = rest - held; left != 0;) {
    if (out.used == out.capacity) drain(write);
    if (context->status == ContextStatus::FAILED) return report_write_failure(write);
    std::uint32_t piece = out.capacity - out.used;
    if (piece > left) piece = left;
    std::uint32_t got = 0;
    if (host_read_at(cursor.handle, offset, out.data + out.used, piece, &got) != HostError::OK ||
        got == 0 || got > piece)
      return report_truncated(write, module);
    byte_digest_add(&write.digest, out.data + out.used, got);
    out.used += got;
    offset += got;
    left -= got;
    write.running += got;
  }
  if (context->status == ContextStatus::FAILED) return report_write_failure(write);
  // The read buffer no longer stands for the file: the next module is read afresh.
  read_buffer_reset(buffer);
  cursor.window_start = cursor.window_end = 0;
  return Result::OK;
}

// A module whose source no longer gives the bytes the plan was made from: the file was changed
// after its scan.
[[nodiscard]] Result report_changed_source(LibraryWrite& write, const SourceFile* source) {
  engine_message_named(write.context->message_sink, MessageId::CANNOT_READ,
                       SourcePath(source).text);
  write.context->status = ContextStatus::FAILED;
  return Result::READ_FAILED;
}

// An object module copied whole, in one read straight into the output buffer behind the room
// its library-module comment takes; its first record then moves to the front of that room and
// the comment goes behind it. False when the buffer cannot hold it, and nothing is done.
[[nodiscard]] bool copy_object_at_once(LibraryWrite& write, const ModuleEntry* module,
                                       Result* result) {
  LibraryContext* context = write.context;
  OutputBuffer& out = write.out;
  ModuleNameComment comment;
  const std::uint32_t comment_size =
      make_module_name_comment(SourcePath(module->source).text, comment);
  const std::uint32_t size = module->size;
  if (size + comment_size > out.capacity) return false;
  if (out.capacity - out.used < size + comment_size) drain(write);
  *result = Result::OK;
  if (context->status == ContextStatus::FAILED) {
    *result = report_write_failure(write);
    return true;
  }
  std::uint8_t* at = out.data + out.used;
  std::uint32_t got = 0;
  if (host_read_at(write.cursor.handle, module->source_offset, at + comment_size, size, &got) !=
          HostError::OK ||
      got != size) {
    *result = report_truncated(write, module);
    return true;
  }
  byte_digest_add(&write.digest, at + comment_size, size);
  // The scan measured the first record, but these bytes are read again: they must hold it.
  const std::uint32_t first = size >= OMF_RECORD_OVERHEAD ? record_size(at + comment_size) : 0;
  if (first <= OMF_RECORD_OVERHEAD || first >= size) {
    *result = report_changed_source(write, module->source);
    return true;
  }
  std::memmove(at, at + comment_size, first);
  std::memcpy(at + first, comment, comment_size);
  out.used += size + comment_size;
  write.running += size + comment_size;
  return true;
}

// Record by record: a module from an object file gets its library-module comment behind its
// first record and loses its own; a large one goes on in one piece after that first record.
[[nodiscard]] Result copy_module_records(LibraryWrite& write, const ModuleEntry* module,
                                         bool whole) {
  LibraryContext* context = write.context;
  RecordReadBuffer* buffer = context->read_buffer;
  if (!ensure_record(context, write.cursor)) return report_truncated(write, module);
  bool first = true;
  const bool from_object = module->source->kind == FileKind::OBJECT;
  for (;;) {
    const std::uint8_t* record = record_at(buffer);
    bool last = !first && omf_is_modend(record[0]);
    if (from_object && !first && is_library_module_comment(record)) {
      byte_digest_add(&write.digest, record, record_size(record));
      record_advance(buffer);
      if (!ensure_record(context, write.cursor)) return report_truncated(write, module);
      continue;
    }
    write.running += take(write, record, record_size(record));
    if (context->status == ContextStatus::FAILED) return report_write_failure(write);
    if (last) break;
    record_advance(buffer);
    if (!ensure_record(context, write.cursor)) return report_truncated(write, module);
    if (first && from_object) {
      write.running += write_module_name_comment(write, SourcePath(module->source).text);
      if (context->status == ContextStatus::FAILED) return report_write_failure(write);
    }
    if (first && whole) return copy_rest_of_module(write, module);
    first = false;
  }
  return Result::OK;
}

// A module kept in memory since its scan: its records are walked there, with the same changes
// as on the way from the file. The scan has measured every record, so none runs past the end.
[[nodiscard]] Result copy_held_module(LibraryWrite& write, const ModuleEntry* module) {
  const bool from_object = module->source->kind == FileKind::OBJECT;
  const std::uint8_t* record = module->held;
  const std::uint8_t* const end = module->held + module->size;
  for (bool first = true; record < end; first = false) {
    const std::uint32_t size = record_size(record);
    if (!(from_object && !first && is_library_module_comment(record)))
      write.running += append(write, record, size);
    if (first && from_object)
      write.running += write_module_name_comment(write, SourcePath(module->source).text);
    record += size;
  }
  if (write.context->status == ContextStatus::FAILED) return report_write_failure(write);
  return Result::OK;
}

// A module written into the file as it was scanned, at `early_offset`: left where it is when
// that is its page, else moved down to its page from there (a module before it has gone). What
// lies there are the bytes scanned, so nothing is compared.
[[nodiscard]] Result place_early_module(LibraryWrite& write, const ModuleEntry* module,
                                        std::uint32_t early_offset) {
  LibraryContext* context = write.context;
  OutputBuffer& out = write.out;
  const std::uint32_t page_size = context->page_size;
  const std::uint32_t length = (module->size + page_size - 1) / page_size * page_size;
  if (early_offset == write.running) {
    drain(write);
    if (context->status == ContextStatus::FAILED) return report_write_failure(write);
    write.running += length;
    out.base = static_cast<std::uint32_t>(write.running);
    return Result::OK;
  }
  // Read ahead of what is written: the bytes taken lie above everything written so far.
  for (std::uint32_t done = 0; done < length;) {
    if (out.used == out.capacity) drain(write);
    if (context->status == ContextStatus::FAILED) return report_write_failure(write);
    std::uint32_t piece = out.capacity - out.used;
    if (piece > length - done) piece = length - done;
    std::uint32_t got = 0;
    if (host_read_at(context->file_handle, early_offset + done, out.data + out.used, piece,
                     &got) != HostError::OK ||
        got != piece) {
      context->status = ContextStatus::FAILED;
      return report_write_failure(write);
    }
    out.used += got;
    done += got;
  }
  write.running += length;
  return Result::OK;
}

// One module on the page the plan gave it, with the padding behind it.
[[nodiscard]] Result write_module(LibraryWrite& write, const ModuleEntry* module) {
  LibraryContext* context = write.context;
  TARN_ASSERT(write.running == static_cast<std::uint64_t>(module->page) * context->page_size);
  if (module->flags & MODULE_FLAG_BROWSE) context->header_image[HEADER_OFFSET_BROWSE] |= 0x01;
  // Only a module that lies above everything written so far, and above every module taken
  // from there before it, can be taken from the file; any other is copied from its source.
  if (std::uint32_t early_offset = 0;
      early_written(context, module, &early_offset) && early_offset >= write.running &&
      early_offset >= write.early_floor) {
    // The library written early must still be the file scanned: before its first module is
    // placed, and once all are.
    if (!write.early_placed && !early_write_source_unchanged(context))
      return report_changed_source(write, context->early_write.watched);
    write.early_placed = true;
    write.early_floor = early_offset;
    return place_early_module(write, module, early_offset);
  }
  if (module->held != nullptr) {
    const std::uint64_t start = write.running;
    if (Result copied = copy_held_module(write, module); copied != Result::OK) return copied;
    TARN_ASSERT(write.running - start == module_written_size(module));
    write.running += pad_to_page(write);
    if (context->status == ContextStatus::FAILED) return report_write_failure(write);
    return Result::OK;
  }
  bool seek = true;
  if (Result result = reach_module_source(write, module, &seek); result != Result::OK)
    return result;
  const std::uint64_t start = write.running;
  write.digest = byte_digest_start();

  const bool whole = copied_whole(module);
  // A module of a library has nothing added behind its first record: not even that is read.
  const bool verbatim = whole && module->source->kind != FileKind::OBJECT;
  if (seek) {
    write.cursor.window_start = module->source_offset;
    write.cursor.window_end = module->source_offset;
    read_buffer_reset(context->read_buffer);
    // A module copied whole is read in one piece; the read buffer is filled only for a walk.
    if (!whole)
      refill(context->read_buffer, write.cursor, RECORD_BUFFER_CAPACITY);
  }
  Result copied = Result::OK;
  if (verbatim)
    copied = copy_rest_of_module(write, module);
  else if (!(whole && seek && copy_object_at_once(write, module, &copied)))
    copied = copy_module_records(write, module, whole);
  if (copied != Result::OK) return copied;
  if (write.running - start != module_written_size(module) ||
      byte_digest_value(&write.digest) != module->digest)
    return report_changed_source(write, module->source);
  write.running += pad_to_page(write);
  if (context->status == ContextStatus::FAILED) return report_write_failure(write);
  return Result::OK;
}

// The end record, and the header values that only the end of the modules gives; everything
// written so far goes out to the file.
[[nodiscard]] Result close_module_area(LibraryWrite& write) {
  LibraryContext* context = write.context;
  write.running += write_end_record(write, write.running);
  if (context->status == ContextStatus::FAILED) return report_write_failure(write);
  context->module_area_size = static_cast<std::uint32_t>(write.running - context->page_size);
  write_u32(context->header_image + HEADER_OFFSET_DICTIONARY,
            static_cast<std::uint32_t>(write.running));
  context->header_image[HEADER_OFFSET_FLAGS] |= context->header_flags;

  drain(write);
  if (context->status == ContextStatus::FAILED) return report_write_failure(write);
  // The dictionaries follow the end record; what was written early past it goes.
  const std::uint32_t end = static_cast<std::uint32_t>(write.running);
  std::uint32_t position = 0;
  if ((context->early_write.extent > end && host_truncate(context->file_handle, end) != HostError::OK) ||
      host_seek(context->file_handle, end, &position) != HostError::OK || position != end) {
    context->status = ContextStatus::FAILED;
    return report_write_failure(write);
  }
  read_buffer_reset(context->read_buffer);
  context->write_buffer->used = 0;
  context->status = ContextStatus::SETTLED;
  return Result::OK;
}

// The dictionary and the extended dictionary behind the modules, and the header rewritten.
[[nodiscard]] Result write_dictionaries(LibraryContext* context) {
  Result result = dictionary_write(context);
  if (!result_failed(result) && context->status != ContextStatus::FAILED) context->library_written = 1;
  return result;
}

// The layout at `page_size`: the header page, then each module on a page boundary, in list
// order; place(module, page) is told each module's page. The offset behind the last module's
// padding, or 0 when a module would start past the last page the format can number.
template <typename Module, typename Place>
std::uint64_t layout_walk(Module* first_module, std::uint32_t page_size, Place&& place) {
  std::uint64_t running = page_size;
  for (Module* module = first_module; module; module = module->next) {
    std::uint64_t page = running / page_size;
    if (page > PAGE_NUMBER_MAX) return 0;
    place(module, static_cast<std::uint16_t>(page));
    running = (running + module_written_size(module) + page_size - 1) / page_size * page_size;
  }
  return running;
}

}  // namespace

std::uint8_t record_checksum(const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += bytes[i];
  return static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
}

std::uint32_t module_written_size(const ModuleEntry* module) {
  if (module->source->kind != FileKind::OBJECT) return module->size;
  char name[NAME_BUFFER_SIZE];
  return module->size - module->own_name_comment_size +
         static_cast<std::uint32_t>(
             module_name_comment_length(SourcePath(module->source).text, name) +
             LIBRARY_MODULE_COMMENT_OVERHEAD);
}

// Everything the format limits is refused here, before a byte is written: more modules than
// pages can number, more names than the dictionary's largest size holds, a module past the last
// page. Each module gets its ordinal and page; *module_area_end is where the end record goes.
Result library_plan(LibraryContext* context, std::uint64_t* module_area_end) {
  auto refuse = [context](MessageId message, Result result) {
    engine_message(context->message_sink, message, 0, nullptr);
    context->status = ContextStatus::FAILED;
    return result;
  };
  if (context->module_count > PAGE_NUMBER_MAX)
    return refuse(MessageId::TOO_MANY_PAGES, Result::TOO_MANY_PAGES);
  if (context->symbol_count > DICTIONARY_BUCKETS * DICTIONARY_BLOCKS_MAX)
    return refuse(MessageId::DICTIONARY_FULL, Result::DICTIONARY_FULL);
  std::uint16_t ordinal = 0;
  *module_area_end =
      layout_walk(context->first_module, context->page_size, [&](ModuleEntry* module, auto page) {
        module->ordinal = ordinal++;
        module->page = page;
      });
  if (*module_area_end == 0) return refuse(MessageId::TOO_MANY_PAGES, Result::TOO_MANY_PAGES);
  return Result::OK;
}

std::uint16_t page_size_needed(const LibraryContext* context) {
  std::uint32_t page_size = PAGE_SIZE_MIN;
  while (page_size < PAGE_SIZE_MAX && layout_walk(context->first_module, page_size, [](auto*, auto) {}) == 0)
    page_size *= 2;
  return static_cast<std::uint16_t>(page_size);
}

Result library_write(LibraryContext* context) {
  const InvariantsCheckedOnReturn checked{context};
  read_buffer_reset(context->read_buffer);
  context->write_buffer->used = 0;
  context->library_written = 0;
  std::uint64_t module_area_end = 0;
  if (Result refused = library_plan(context, &module_area_end); refused != Result::OK)
    return refused;

  LibraryWrite write{context, library_file_name(context), SourceCursor{}, OutputBuffer{}};
  output_buffer_create(write, module_area_end);
  write.running = write_header_page(write);
  if (context->status == ContextStatus::FAILED) return report_write_failure(write);
  for (const ModuleEntry* module = context->first_module; module; module = module->next) {
    if (Result result = write_module(write, module); result != Result::OK) return result;
  }
  if (write.early_placed && !early_write_source_unchanged(context))
    return report_changed_source(write, context->early_write.watched);
  TARN_ASSERT(write.running == module_area_end);
  if (Result result = close_module_area(write); result != Result::OK) return result;
  // The modules' bytes are out: their buffer and the bytes kept for their copies go before the
  // dictionaries are laid out, which at the format's limit is the run's peak of memory.
  write.out.owned.reset();
  for (ModuleEntry* module = context->first_module; module; module = module->next)
    module->held = nullptr;
  held_bytes_release(&context->held_bytes);
  return write_dictionaries(context);
}
