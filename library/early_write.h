// Modules written into the new library while they are scanned. In a run that writes a library,
// the modules of the library loaded first go from the scan's own buffer into the new file at the
// offsets they have in it when nothing before them is removed, in large writes; the writer then
// leaves such a module where it is, or moves it down within the new file, and reads its source
// no more. The bytes written are the bytes the scan read, so a file changed after its scan
// changes nothing written.
#pragma once

#include <cstdint>

#include "library/record_buffers.h"
#include "platform/host.h"

enum class EarlyWriteState : std::uint8_t {
  OFF = 0,      // nothing is written early
  WAITING = 1,  // the next library added gives the page size
  ON = 2,       // the next library added of the page size is written early
  STOPPED = 3,  // no more: something else came first, or a write failed
};

struct EarlyWrite {
  ReadBlock block;  // first, so that its owner is found from it
  EarlyWriteState state;
  bool failed;  // a write failed: nothing written early may be relied on
  std::uint32_t page_size;  // of the new library
  // Where the next module goes in the new file when nothing before it is removed; the modules
  // written early lie below it, one after another.
  std::uint32_t cursor;
  std::uint32_t extent;  // the end of what was written early
  // While a library is walked: its offset of block.data[0], how far its bytes (from its first
  // module, whole modules with their padding) may be written, and where they go in the new file
  // (the library's offset plus `shift`).
  // A watch on the library written early, from before its first byte was read: a change to it
  // after that is a change to bytes the scan has read, and stops the write.
  HostHandle watch;
  const char* watched_name;
  HostHandle file;
  std::uint32_t block_offset;
  std::uint32_t written_from;
  std::uint32_t written_to;
  std::uint32_t shift;
};

struct LibraryContext;
struct ModuleEntry;

// Before the first module enters the model of a run that writes: the page size the new library
// will have, or 0 when it is the one the next library added has.
void early_write_begin(LibraryContext* context, std::uint32_t page_size);
// As a file is opened to be added, before anything of it is read: when its modules may yet be
// written early, a watch begins on it (none when it cannot, and nothing is written early).
void early_write_watch(LibraryContext* context, HostHandle handle, const char* file_name);
// For the walk of a library of `page_size` whose header page the read buffer holds from the
// file's start: true when its modules are written early, the read buffer then sliding over the
// block.
bool early_write_library_start(LibraryContext* context, std::uint32_t page_size);
// Behind a module staged from the walk (at `offset`, `length` bytes with its padding, which the
// walk has zeroed in the buffer): it is marked as written early.
void early_write_module(LibraryContext* context, ModuleEntry* module, std::uint32_t offset,
                        std::uint32_t length);
// The end of the walk: what is left of the whole modules goes out; the read buffer has its own
// bytes again.
void early_write_library_finish(LibraryContext* context);
// Any other add: nothing more is written early.
void early_write_stop(LibraryContext* context);
// False when the library written early has changed since the watch began.
bool early_write_source_unchanged(const LibraryContext* context);
// Whether `module` lies in the new file, written early, at `offset` (where the writer leaves
// it) or at *early_offset above it (where the writer moves it from).
bool early_written(const LibraryContext* context, const ModuleEntry* module,
                   std::uint32_t* early_offset);
void early_write_release(EarlyWrite* early);
