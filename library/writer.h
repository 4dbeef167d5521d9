// Writing the model into the context's file as a page-structured library.
#pragma once

#include <cstdint>

#include "library/model.h"

std::uint8_t record_checksum(const std::uint8_t* bytes, std::size_t count);
[[nodiscard]] Result library_write(LibraryContext* context);
// The smallest page size, a power of two from 16, under which every module of the model starts
// within page 65,535 (a module from an object file counted with the library-module comment the
// writer gives it); the largest page size when none is enough.
std::uint16_t page_size_needed(const LibraryContext* context);
