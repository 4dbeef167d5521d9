// Writing the model into the context's file as a page-structured library.
#pragma once

#include <cstdint>

#include "library/model.h"

std::uint8_t record_checksum(const std::uint8_t* bytes, std::size_t count);
// Plans the layout (each module's ordinal and page; what the format cannot hold is refused there,
// before anything is written), then writes it; a source that no longer gives the bytes it was
// scanned with stops the write with message 8.
[[nodiscard]] Result library_write(LibraryContext* context);
// The bytes the module takes in the library: as scanned, except that a module from an object
// file loses its own library-module comments and gets the one that names it after its file.
std::uint32_t module_written_size(const ModuleEntry* module);
// The layout at the context's page size, before anything is written: each module's ordinal and
// page, and *module_area_end, where the end record goes. What the format cannot hold is refused
// here and only here (ContextStatus::FAILED): more modules than 16-bit pages can number or a module past
// the last page (message 12, Result::TOO_MANY_PAGES), more names than 509 blocks of 37 buckets
// hold (message 17, Result::DICTIONARY_FULL).
[[nodiscard]] Result library_plan(LibraryContext* context, std::uint64_t* module_area_end);
// The smallest page size, a power of two from 16, under which every module of the model starts
// within page 65,535 (a module from an object file counted with the library-module comment the
// writer gives it); the largest page size when none is enough.
std::uint16_t page_size_needed(const LibraryContext* context);
