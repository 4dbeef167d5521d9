// What the name-reader targets share: a reader's form of exactly some bytes. The reader gets a heap
// copy of them without a terminator, so that AddressSanitizer sees any read beyond the name; a
// form must never be empty nor begin or end with a blank.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

using NameReader = char* (*)(const char* name, std::size_t length, std::size_t* form_length);

// Stands for "no form" (a form never begins with this byte).
inline constexpr std::string_view NO_FORM = "\x01";

inline std::string reader_form(NameReader reader, std::string_view bytes) {
  std::unique_ptr<char[]> copy(new char[bytes.size()]);
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  std::size_t length = 0;
  char* form = reader(copy.get(), bytes.size(), &length);
  if (form == nullptr) return std::string(NO_FORM);
  std::string text(form, length);
  std::free(form);
  if (text.empty() || text.front() == ' ' || text.back() == ' ' || text.front() == NO_FORM[0])
    std::abort();
  return text;
}
