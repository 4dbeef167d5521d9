// Adding an object file, or every module of a library, to the model.
#pragma once

#include <cstdint>

#include "library/model.h"

std::uint32_t module_add(LibraryContext* context, const char* operand);
// Whether module_add would take the operand, without changing the model: the file is opened and
// an object file scanned, and a refusal reports the message module_add would report. A library
// file counts as usable once it is recognised. Used before the removal half of a replace.
std::uint32_t module_add_check(LibraryContext* context, const char* operand);
