// The prefix an import library puts before the name it refers to: "__imp_", in any case. Such a
// name shows the form of the name behind it.
#pragma once

#include <cstddef>
#include <string_view>

inline constexpr std::string_view IMPORT_PREFIX = "__imp_";

inline bool has_import_prefix(const char* name, std::size_t length) {
  if (length < IMPORT_PREFIX.size()) return false;
  for (std::size_t i = 0; i < IMPORT_PREFIX.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != IMPORT_PREFIX[i]) return false;
  }
  return true;
}
