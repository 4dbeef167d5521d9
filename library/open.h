// Opening the run's library context on a new (temporary) or an existing library file.
#pragma once

#include <cstdint>

#include "library/model.h"

inline constexpr std::uint32_t LIBRARY_OPEN_READ = 0;
inline constexpr std::uint32_t LIBRARY_OPEN_WRITE = 1;

// A file that mode 1 creates gets the permission bits of the file `replaces` names (the library
// the new one will take the place of), when there is one.
[[nodiscard]] Result library_open(const char* file_name, LibraryContext** context,
                                  std::uint32_t mode, MessageSink* sink,
                                  const char* replaces = nullptr);
