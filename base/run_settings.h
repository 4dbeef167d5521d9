// The run settings: the one process-wide record through which the command front end hands its
// results to the library engine, together with the parser's own state and the operation lists.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>

#include "base/arena.h"
#include "base/file_names.h"

struct LibraryContext;

inline constexpr std::size_t LINE_BUFFER_SIZE = 512;  // at most 511 characters

inline constexpr std::uint16_t RUN_CASE_SENSITIVE = 0x0001;
inline constexpr std::uint16_t RUN_CASE_GIVEN = 0x0002;
inline constexpr std::uint16_t RUN_EXTDICT_ON = 0x0004;
inline constexpr std::uint16_t RUN_EXTDICT_GIVEN = 0x0008;
inline constexpr std::uint16_t RUN_LOGO_DONE = 0x0010;
inline constexpr std::uint16_t RUN_LIBRARY_NEW = 0x0020;
inline constexpr std::uint16_t RUN_LIBRARY_FIELD_OPEN = 0x0040;
inline constexpr std::uint16_t RUN_OPERATIONS_OPEN = 0x0080;
inline constexpr std::uint16_t RUN_LIST_FIELD_OPEN = 0x0100;
inline constexpr std::uint16_t RUN_NEW_LIBRARY_OPEN = 0x0200;
inline constexpr std::uint16_t RUN_LIBRARY_CHANGED = 0x0400;
inline constexpr std::uint16_t RUN_OPERATIONS_PROMPTED = 0x0800;
inline constexpr std::uint16_t RUN_LIST_PROMPTED = 0x1000;
inline constexpr std::uint16_t RUN_NEW_LIBRARY_PROMPTED = 0x2000;
inline constexpr std::uint16_t RUN_LISTING_WANTED = 0x4000;
inline constexpr std::uint16_t RUN_CREATE_QUESTION = 0x8000;

inline constexpr std::uint16_t RUN_FLAGS_DEFAULT =
    RUN_CREATE_QUESTION | RUN_NEW_LIBRARY_OPEN | RUN_LIST_FIELD_OPEN | RUN_LIBRARY_FIELD_OPEN;

// One queued operation; the name is stored in the same piece, right behind `strict` where the
// record's padding would be (a run may queue one for each module the format allows, so it takes
// no pointer of its own and no room it does not use).
struct OperationItem {
  OperationItem* next;
  std::uint8_t strict;
  char* name() { return reinterpret_cast<char*>(&strict + 1); }
  const char* name() const { return reinterpret_cast<const char*>(&strict + 1); }
};
// The bytes a piece holding an item and a name of `name_length` bytes needs beyond the record.
inline std::size_t operation_item_extra(std::size_t name_length) {
  const std::size_t needed = offsetof(OperationItem, strict) + 1 + name_length + 1;
  return needed > sizeof(OperationItem) ? needed - sizeof(OperationItem) : 0;
}

struct OperationList {
  OperationItem* head = nullptr;
  OperationItem* tail = nullptr;
};

struct RunSettings {
  std::uint16_t flags = RUN_FLAGS_DEFAULT;
  std::int32_t make_backup = 1;
  std::uint16_t list_level = 1;
  std::uint16_t page_size = 0;
  char library_name[NAME_BUFFER_SIZE] = {};
  char new_library_name[NAME_BUFFER_SIZE] = {};
  char list_file_name[NAME_BUFFER_SIZE] = {};
  char temp_library_name[NAME_BUFFER_SIZE] = {};
  char backup_library_name[NAME_BUFFER_SIZE] = {};
  char operand_name[NAME_BUFFER_SIZE] = {};
  OperationList add_list;
  OperationList remove_list;
  OperationList extract_list;
  std::int32_t return_code = 0;
  std::FILE* response_file = nullptr;
  char response_file_name[NAME_BUFFER_SIZE] = {};
  std::int32_t response_file_seen = 0;
  std::int32_t continuation = 0;
  char line_buffer[LINE_BUFFER_SIZE] = {};
  // The one type a handler may write. A stop (the interrupt handler or a fatal exit) has begun:
  // a second one must not run the clean-up again.
  volatile std::sig_atomic_t stop_under_way = 0;
  // The new library is complete on disk and the renames are running: an interrupt now would
  // leave the temporary file behind, or the old library under the backup name only.
  volatile std::sig_atomic_t commit_under_way = 0;
  const char* message_insertion = nullptr;
  LibraryContext* volatile open_library = nullptr;
  // Every item ever queued (a run may queue one for each module the format allows).
  Arena item_memory{};
  char current_directory[NAME_BUFFER_SIZE] = {};  // taken once at start-up; empty: ask each time
  bool no_default_ext = false;  // NO_DEFAULT_EXT was defined as the run started
  std::uint8_t extract_all = 0;                   // every module to its own object file
  char extract_all_folder[NAME_BUFFER_SIZE] = {};  // where they go; empty: the current folder
};

// The process-wide instance.
extern RunSettings run_settings;

// Takes flag bits out of run_settings.flags.
inline void clear_run_flags(std::uint16_t bits) {
  run_settings.flags &= static_cast<std::uint16_t>(~bits);
}

// Back to the defaults (tests run several commands in one process).
void run_settings_reset();
// Once every queued operation has run: the lists are emptied and their items' memory goes back,
// so that the library's write can use it.
void run_settings_release_operations();
