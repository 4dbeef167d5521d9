// The extended dictionary: for every module, the other modules of the library it depends on.
#pragma once

#include <cstdint>

#include "library/model.h"

[[nodiscard]] Result ext_dictionary_build(LibraryContext* context);
