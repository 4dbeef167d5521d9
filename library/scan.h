// Classifying input files by their first bytes, and scanning one object module.
#pragma once

#include <cstdint>

#include "library/model.h"

// The kind of a file by name; message 7 when it cannot be opened, 8 as file_kind_of.
FileKind file_classify(LibraryContext* context, const char* file_name);
// What a file's first bytes tell, without a word: its kind, or that too few could be read to
// tell it (`unreadable`, kind NONE).
struct FileKindSeen {
  FileKind kind;
  bool unreadable;
};
// The classification of a file already open, from its first `count` bytes (for an MZ file the
// new header's signature is read through the handle, which moves the file position).
FileKindSeen file_kind_seen(HostHandle handle, const std::uint8_t* head, std::uint32_t count);
// The same, reporting an unreadable file with message 8.
FileKind file_kind_of(LibraryContext* context, HostHandle handle, const char* file_name,
                      const std::uint8_t* head, std::uint32_t count);
// The module name a THEADR's text gives: its file name without folder and extension (the
// extension kept under NO_DEFAULT_EXT). Writes at most `length` bytes to `out`; returns how many.
std::size_t header_module_name(const char* text, std::size_t length, char* out);
[[nodiscard]] Result module_scan(LibraryContext* context, HostHandle handle,
                                 RecordReadBuffer* buffer, ModuleEntry* module);
[[nodiscard]] Result name_records_add(LibraryContext* context, const std::uint8_t* record);
[[nodiscard]] Result communal_publics_add(LibraryContext* context, ModuleEntry* module,
                                          const std::uint8_t* record);
