// Adding an object file, or every module of a library, to the model.
#pragma once

#include <cstdint>

#include "library/model.h"

std::uint32_t module_add(LibraryContext* context, const char* operand);
