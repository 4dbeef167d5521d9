// The block is a megabyte, so that the new file is written in pieces of about that size; it is
// allocated for the walk and given back at its end, before the writer takes its own buffer. A
// module is written only once it is whole and known to stay, so its bytes wait in the block
// until then; a module too large to wait there ends the early writes, and it and the modules
// behind it are copied by the writer.
#include "library/early_write.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/file_names.h"
#include "library/model.h"

namespace {

constexpr std::uint32_t EARLY_BLOCK_CAPACITY = 1u << 20;
static_assert(EARLY_BLOCK_CAPACITY >= 4u * RECORD_BUFFER_CAPACITY);

// Every run goes out, from the block whose first byte is the library's block_offset.
void write_runs(EarlyWrite* early, const std::uint8_t* bytes) {
  for (std::uint32_t i = 0; i < early->run_count; ++i) {
    const EarlyRun& run = early->runs[i];
    const std::uint32_t size = run.to - run.from;
    if (run.at + size > early->extent) early->extent = run.at + size;
    std::uint32_t written = 0;
    if (!early->failed &&
        (host_write_at(early->file, run.at, bytes + (run.from - early->block_offset), size,
                       &written) != HostError::OK ||
         written != size)) {
      // The writer copies every module itself, as though none had been written early.
      early->failed = true;
      early->state = EarlyWriteState::STOPPED;
    }
  }
  early->run_count = 0;
}

// The block is full: the whole modules in it go out; the module being scanned stays, unless it
// leaves too little room, when the early writes end.
std::uint32_t hand_over(ReadBlock* block, const std::uint8_t* bytes, std::uint32_t count) {
  auto* early = reinterpret_cast<EarlyWrite*>(block);
  write_runs(early, bytes);
  if (early->state != EarlyWriteState::ON) return count;
  std::uint32_t done = early->walked_to > early->block_offset
                           ? early->walked_to - early->block_offset
                           : 0;
  if (done > count) done = count;
  if (count - done > block->capacity - 2u * RECORD_BUFFER_CAPACITY) {
    done = count;
    early->state = EarlyWriteState::STOPPED;
  }
  early->block_offset += done;
  return done;
}

void close_watch(EarlyWrite& early) {
  if (early.watch != 0) host_close_quietly(early.watch);
  early.watch = 0;
}

// The first removal of the module's name, taken: the module is left out.
bool expected_removal(EarlyWrite& early, const ModuleEntry* module) {
  const std::string_view name = module_shown_name(module);
  for (std::uint32_t i = 0; i < early.removal_count; ++i) {
    if (early.removal_length[i] != name.size() ||
        !symbol_names_equal(early.removal_name[i], name.data(), name.size(), false))
      continue;
    early.removal_length[i] = 0xFF;  // no name of a module is this long with its marker
    return true;
  }
  return false;
}

}  // namespace

void early_write_begin(LibraryContext* context, std::uint32_t page_size) {
  EarlyWrite& early = context->early_write;
  if (context->own_file.open_mode != OpenMode::WRITE || context->first_module != nullptr) return;
  early.state = page_size != 0 ? EarlyWriteState::ON : EarlyWriteState::WAITING;
  early.page_size = page_size;
  early.cursor = page_size;
}

void early_write_expect_removal(LibraryContext* context, const char* operand) {
  EarlyWrite& early = context->early_write;
  if (early.state == EarlyWriteState::OFF || early.removal_count == EARLY_REMOVALS_MAX) return;
  char name[NAME_BUFFER_SIZE];
  const std::size_t length = module_name_of_file(name, operand);
  if (length >= 255) return;
  std::memcpy(early.removal_name[early.removal_count], name, length);
  early.removal_length[early.removal_count++] = static_cast<std::uint8_t>(length);
}

void early_write_watch(LibraryContext* context, HostHandle handle, const SourceFile* source) {
  EarlyWrite& early = context->early_write;
  if (early.state != EarlyWriteState::ON && early.state != EarlyWriteState::WAITING) return;
  close_watch(early);
  if (host_watch_file(handle, &early.watch) != HostError::OK) {
    early.watch = 0;
    early.state = EarlyWriteState::STOPPED;
    return;
  }
  early.watched = source;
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
  early.walked_to = page_size;
  early.run_count = 0;
  read_buffer_slide(context->read_buffer, &early.block);
  return true;
}

void early_write_module(LibraryContext* context, ModuleEntry* module, std::uint32_t offset,
                        std::uint32_t length) {
  EarlyWrite& early = context->early_write;
  if (context->read_buffer->block != &early.block) return;
  early.walked_to = offset + length;
  if (early.state != EarlyWriteState::ON || expected_removal(early, module)) return;
  EarlyRun* last = early.run_count != 0 ? &early.runs[early.run_count - 1] : nullptr;
  if (last != nullptr && last->to == offset && last->at + (last->to - last->from) == early.cursor) {
    last->to = offset + length;
  } else if (early.run_count < EARLY_RUNS_MAX) {
    early.runs[early.run_count++] = EarlyRun{offset, offset + length, early.cursor};
  } else {
    early.state = EarlyWriteState::STOPPED;
    return;
  }
  module->flags |= MODULE_FLAG_WRITTEN_EARLY;
  module->early_offset = early.cursor;
  early.cursor += length;
}

void early_write_library_finish(LibraryContext* context) {
  EarlyWrite& early = context->early_write;
  RecordReadBuffer* buffer = context->read_buffer;
  if (buffer->block != &early.block) return;
  write_runs(&early, early.block.data);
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
