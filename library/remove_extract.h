// Removing a module from the model and extracting a copy of one into an object file.
#pragma once

#include <cstdint>

#include "library/model.h"

// The module's name symbol for an operand, or null; says nothing.
SymbolEntry* module_lookup(LibraryContext* context, const char* operand);
// The same, with message 4 when there is none.
SymbolEntry* module_find(LibraryContext* context, const char* operand);
[[nodiscard]] Result module_remove(LibraryContext* context, const char* operand);
// The object file an extraction of the operand writes, as written; false when it cannot be
// formed (the extraction then refuses the operand).
[[nodiscard]] bool module_extract_output_name(char* destination, const char* operand);
[[nodiscard]] Result module_extract(LibraryContext* context, const char* operand);
// The same for a module the caller found for the operand (null: found as module_extract finds
// it).
[[nodiscard]] Result module_extract_found(LibraryContext* context, const char* operand,
                                          const ModuleEntry* module);
// The module's records, as module_extract copies them, into the object file `output` (a name
// the caller made, used as it stands).
[[nodiscard]] Result module_extract_to(LibraryContext* context, const ModuleEntry* module,
                                       const char* output);
