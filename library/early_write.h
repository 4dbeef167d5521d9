// Modules written into the new library while they are scanned. In a run that writes a library,
// the modules of the library loaded first go from the scan's own buffer into the new file, in
// large writes, at the offsets they will have there: one after another, leaving out the modules
// the command's removals name. The writer then leaves such a module where it is, or moves it
// down within the new file where a module before it went after all, and reads its source no
// more. The bytes written are the bytes the scan read; a write to that library after its watch
// began (before its first byte was read) stops the write with message 8.
#pragma once

#include <cstdint>

#include "library/record_buffers.h"
#include "platform/host.h"

struct SourceFile;

enum class EarlyWriteState : std::uint8_t {
  OFF = 0,      // nothing is written early
  WAITING = 1,  // the next library added gives the page size
  ON = 2,       // the next library added of the page size is written early
  STOPPED = 3,  // no more: a library has been, something else came first, or a write failed
};

// Bytes of whole modules in the block that are still to be written: the library's offsets
// [from, to) go to the new file's offset `at`.
struct EarlyRun {
  std::uint32_t from;
  std::uint32_t to;
  std::uint32_t at;
};

inline constexpr std::uint32_t EARLY_RUNS_MAX = 8;
inline constexpr std::uint32_t EARLY_REMOVALS_MAX = 4;

struct EarlyWrite {
  ReadBlock block;  // first, so that its owner is found from it
  EarlyWriteState state;
  bool failed;              // a write failed: nothing written early may be relied on
  std::uint32_t page_size;  // of the new library
  // Where the next module goes in the new file; the modules written early lie below it.
  std::uint32_t cursor;
  std::uint32_t extent;  // the end of what was written early
  // A watch on the library written early (host_watch_file), and that library for message 8.
  HostHandle watch;
  const SourceFile* watched;
  // While a library is walked: the new file, the library's offset of block.data[0], the start
  // of the module being scanned, and the runs of whole modules not written yet.
  HostHandle file;
  std::uint32_t block_offset;
  std::uint32_t walked_to;
  std::uint32_t run_count;
  EarlyRun runs[EARLY_RUNS_MAX];
  // The module names the removals give, each left out for the first module of its name.
  std::uint32_t removal_count;
  std::uint8_t removal_length[EARLY_REMOVALS_MAX];
  char removal_name[EARLY_REMOVALS_MAX][256];
};

struct LibraryContext;
struct ModuleEntry;

// Before the first module enters the model of a run that writes: the page size the new library
// will have, or 0 when it is the one the next library added has.
void early_write_begin(LibraryContext* context, std::uint32_t page_size);
// A removal the command will make, by its operand: the first module of that name is not written
// early (a guess: when it stays after all, the modules behind it are copied from their source).
void early_write_expect_removal(LibraryContext* context, const char* operand);
// As a file is opened to be added, before anything of it is read: when its modules may yet be
// written early, a watch begins on it (none when it cannot, and nothing is written early).
void early_write_watch(LibraryContext* context, HostHandle handle, const SourceFile* source);
// For the walk of a library of `page_size` whose header page the read buffer holds from the
// file's start: true when its modules are written early, the read buffer then sliding over the
// block.
bool early_write_library_start(LibraryContext* context, std::uint32_t page_size);
// Behind a module staged from the walk (at `offset`, `length` bytes with its padding, which the
// walk has zeroed in the buffer): it is marked as written early, or left out as a removal.
void early_write_module(LibraryContext* context, ModuleEntry* module, std::uint32_t offset,
                        std::uint32_t length);
// The end of the walk: what is left of the whole modules goes out; the read buffer has its own
// bytes again.
void early_write_library_finish(LibraryContext* context);
// Any other add: nothing more is written early.
void early_write_stop(LibraryContext* context);
// False when the library written early has changed since the watch began.
bool early_write_source_unchanged(const LibraryContext* context);
// Whether `module` lies in the new file, written early, and where (*early_offset).
bool early_written(const LibraryContext* context, const ModuleEntry* module,
                   std::uint32_t* early_offset);
void early_write_release(EarlyWrite* early);
