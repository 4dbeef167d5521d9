// Adding an object file, or every module of a library, to the model.
#pragma once

#include <cstdint>

#include "library/model.h"

[[nodiscard]] Result module_add(LibraryContext* context, const char* operand);
// Whether module_add would take the operand once the module `replaced` is removed, without
// changing the model: the file is opened, an object file scanned and a library walked to its end,
// and a refusal reports the message module_add would report. Result::OK when it would be taken
// (a library whose modules read, even where some would lose to modules present). Used before the
// removal half of a replace.
[[nodiscard]] Result module_add_check(LibraryContext* context, const char* operand,
                                      const ModuleEntry* replaced);
