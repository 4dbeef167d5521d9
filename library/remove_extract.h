// Removing a module from the model and extracting a copy of one into an object file.
#pragma once

#include <cstdint>

#include "library/model.h"

// The module's name symbol for an operand, or null after message 4.
SymbolEntry* module_find(LibraryContext* context, const char* operand);
[[nodiscard]] Result module_remove(LibraryContext* context, const char* operand);
[[nodiscard]] Result module_extract(LibraryContext* context, const char* operand);
// The file an extraction of `operand` writes: its full name, where the link leads when it is
// one. False when no such name can be formed.
bool extraction_output_path(const char* operand, char* path);
