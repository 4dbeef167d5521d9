// The text listing of a library: modules, their public and external names, totals, dependencies.
#pragma once

#include <cstdint>

#include "base/messages.h"
#include "library/model.h"

[[nodiscard]] Result listing_write(LibraryContext* context, const char* listing_file_name,
                                   std::uint16_t level, const char* library_name);
// The same with the demangler module named, so that a test can choose the module (or none).
[[nodiscard]] Result listing_write_with_demangler(LibraryContext* context,
                                                  const char* listing_file_name,
                                                  std::uint16_t level, const char* library_name,
                                                  const char* demangler_module);

// The listing file while it is written: its handle, the context's write buffer that collects the
// text, the name and sink for the report of a failed write, and whether a write has failed (the
// failure is reported once for the whole listing).
struct ListingFile {
  HostHandle handle;
  RecordWriteBuffer* buffer;
  const char* file_name;
  MessageSink* message_sink;
  bool write_failed;
};

// Appends bytes to the buffer, writing out what is stored first when they do not fit. False when
// the stored bytes could not be written: they stay in the buffer for the next attempt, the piece
// is dropped, and the failure is reported (once per file), so a caller may go on regardless.
bool listing_append(ListingFile* file, const void* bytes, std::uint16_t length);
// Appends catalogue message `number` with one insertion, or none when `insertion` is null.
bool listing_append_message(ListingFile* file, MessageId number, const char* insertion);
