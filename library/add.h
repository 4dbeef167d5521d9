// Adding an object file, or every module of a library, to the model.
#pragma once

#include <cstdint>

#include "library/model.h"

std::uint32_t module_add(LibraryContext* context, const char* operand);
std::uint32_t library_modules_add(LibraryContext* context, HostHandle handle, SourceFile* source,
                                  std::uint32_t page_size, RecordReadBuffer* buffer);
