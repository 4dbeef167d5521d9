// The text listing of a library: modules, their public and external names, totals, dependencies.
#pragma once

#include <cstdint>

#include "library/model.h"

std::uint32_t listing_write(LibraryContext* context, const char* listing_file_name,
                            std::uint16_t level, const char* library_name);
