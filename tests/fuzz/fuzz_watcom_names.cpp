// The Watcom name reader on arbitrary bytes. It gets a heap copy of exactly the input, without a
// terminator, so that AddressSanitizer sees any read beyond the name. Besides never failing:
// - a form is never empty and never begins or ends with a blank;
// - every construct of the scheme ends itself, so a name with a form has no proper prefix with a
//   form: one would mean the reader stopped early and ignored what was left over;
// - the prefixes carry no form of their own: "__imp_" before a name, and "T?" with any four bytes
//   in place of "W?", leave its form (or its lack of one) unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "kestral/watcom_names.h"

namespace {

// The form of exactly these bytes, or "\x01" for none (a form never begins with that byte).
std::string form_of(std::string_view bytes) {
  std::unique_ptr<char[]> copy(new char[bytes.size()]);
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  std::size_t length = 0;
  char* form = watcom_form(copy.get(), bytes.size(), &length);
  if (form == nullptr) return "\x01";
  std::string text(form, length);
  std::free(form);
  if (text.empty() || text.front() == ' ' || text.back() == ' ' || text.front() == '\x01')
    std::abort();
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Names in object modules are at most 255 bytes; the module takes up to 4096.
  if (size > 4096) return 0;
  std::string_view name(reinterpret_cast<const char*>(data), size);
  std::string form = form_of(name);
  if (form != "\x01") {
    // All prefixes of a name of object-module length, a sample of longer ones.
    std::size_t step = size <= 256 ? 1 : size / 64;
    for (std::size_t cut = 0; cut < size; cut += step)
      if (form_of(name.substr(0, cut)) != "\x01") std::abort();
    if (form_of(name.substr(0, size - 1)) != "\x01") std::abort();
  }
  if (name.starts_with("W?")) {
    if (form_of("__imp_" + std::string(name)) != form) std::abort();
    std::string shortened = "T?$:()" + std::string(name.substr(2));
    if (form_of(shortened) != form) std::abort();
  }
  return 0;
}
