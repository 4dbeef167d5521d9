// Writing the model into the context's file as a page-structured library.
#pragma once

#include <cstdint>

#include "library/model.h"

std::uint8_t record_checksum(const std::uint8_t* bytes, std::size_t count);
std::uint32_t library_write(LibraryContext* context);
