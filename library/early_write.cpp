// The block is a megabyte, so that the new file is written in pieces of about that size; it is
// allocated for the walk and given back at its end, before the writer takes its own buffer.
#include "library/early_write.h"

#include <cstdlib>

#include "library/model.h"
#include "library/writer.h"

namespace {

constexpr std::uint32_t EARLY_BLOCK_CAPACITY = 1u << 20;
static_assert(EARLY_BLOCK_CAPACITY >= 2u * RECORD_BUFFER_CAPACITY);

// The part of the library's bytes [block_offset, block_offset + count) that may be written goes
// to the new file.
void write_out(EarlyWrite* early, const std::uint8_t* bytes, std::uint32_t count,
               std::uint32_t limit) {
  std::uint32_t from = early->block_offset;
  std::uint32_t to = from + count;
  if (to > limit) to = limit;
  if (from < early->written_from) from = early->written_from;
  if (!early->failed && from < to) {
    const std::uint32_t size = to - from;
    std::uint32_t written = 0;
    if (to + early->shift > early->extent) early->extent = to + early->shift;
    if (host_write_at(early->file, from + early->shift, bytes + (from - early->block_offset), size,
                      &written) != HostError::OK ||
        written != size) {
      // The writer copies every module itself, as though none had been written early.
      early->failed = true;
      early->state = EarlyWriteState::STOPPED;
    }
  }
}

// The bytes before the window: the current module's so far may go too, since its place in
// the new file is its own whether or not it is taken.
void hand_over(ReadBlock* block, const std::uint8_t* bytes, std::uint32_t count) {
  auto* early = reinterpret_cast<EarlyWrite*>(block);
  write_out(early, bytes, count, UINT32_MAX);
  early->block_offset += count;
}

void close_watch(EarlyWrite& early) {
  if (early.watch != 0) host_close_quietly(early.watch);
  early.watch = 0;
}

}  // namespace

void early_write_watch(LibraryContext* context, HostHandle handle, const char* file_name) {
  EarlyWrite& early = context->early_write;
  if (early.state != EarlyWriteState::ON && early.state != EarlyWriteState::WAITING) return;
  close_watch(early);
  if (host_watch_file(handle, &early.watch) != HostError::OK) {
    early.watch = 0;
    early.state = EarlyWriteState::STOPPED;
    return;
  }
  early.watched_name = file_name;
}

void early_write_begin(LibraryContext* context, std::uint32_t page_size) {
  EarlyWrite& early = context->early_write;
  if (context->own_file.open_mode != OpenMode::WRITE || context->first_module != nullptr) return;
  early.state = page_size != 0 ? EarlyWriteState::ON : EarlyWriteState::WAITING;
  early.page_size = page_size;
  early.cursor = page_size;
}

bool early_write_library_start(LibraryContext* context, std::uint32_t page_size) {
  EarlyWrite& early = context->early_write;
  if (early.state == EarlyWriteState::WAITING) {
    early.state = EarlyWriteState::ON;
    early.page_size = page_size;
    early.cursor = page_size;
  }
  if (early.state != EarlyWriteState::ON || early.page_size != page_size || early.watch == 0) {
    early_write_stop(context);
    return false;
  }
  if (early.block.data == nullptr) {
    early.block.data = static_cast<std::uint8_t*>(std::malloc(EARLY_BLOCK_CAPACITY));
    if (early.block.data == nullptr) {
      early_write_stop(context);
      return false;
    }
    early.block.capacity = EARLY_BLOCK_CAPACITY;
    early.block.done_with = hand_over;
  }
  early.file = context->file_handle;
  early.block_offset = 0;
  early.written_from = page_size;
  early.written_to = page_size;
  early.shift = early.cursor - page_size;
  read_buffer_slide(context->read_buffer, &early.block);
  return true;
}

void early_write_module(LibraryContext* context, ModuleEntry* module, std::uint32_t offset,
                        std::uint32_t length) {
  EarlyWrite& early = context->early_write;
  if (early.state != EarlyWriteState::ON || context->read_buffer->block != &early.block) return;
  module->flags |= MODULE_FLAG_WRITTEN_EARLY;
  module->early_offset = offset + early.shift;
  early.written_to = offset + length;
  early.cursor = early.written_to + early.shift;
}

void early_write_library_finish(LibraryContext* context) {
  EarlyWrite& early = context->early_write;
  RecordReadBuffer* buffer = context->read_buffer;
  if (buffer->block != &early.block) return;
  write_out(&early, early.block.data,
            static_cast<std::uint32_t>(buffer->data + buffer->position - early.block.data),
            early.written_to);
  read_buffer_reset(buffer);
  std::free(early.block.data);
  early.block = ReadBlock{};
  // One library is written early, the one its watch is on.
  early.state = EarlyWriteState::STOPPED;
}

void early_write_stop(LibraryContext* context) {
  EarlyWrite& early = context->early_write;
  if (early.state == EarlyWriteState::OFF || early.state == EarlyWriteState::STOPPED) return;
  early.state = EarlyWriteState::STOPPED;
  // A watch that no module written early needs.
  if (early.extent == 0) close_watch(early);
}

bool early_write_source_unchanged(const LibraryContext* context) {
  const EarlyWrite& early = context->early_write;
  return early.watch == 0 || !host_watched_file_changed(early.watch);
}

bool early_written(const LibraryContext* context, const ModuleEntry* module,
                   std::uint32_t* early_offset) {
  *early_offset = module->early_offset;
  const EarlyWrite& early = context->early_write;
  return (module->flags & MODULE_FLAG_WRITTEN_EARLY) != 0 && !early.failed &&
         early.page_size == context->page_size;
}

void early_write_release(EarlyWrite* early) {
  std::free(early->block.data);
  close_watch(*early);
  *early = EarlyWrite{};
}
