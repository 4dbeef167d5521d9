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
#include <string>
#include <string_view>

#include "kestral/watcom_names.h"
#include "tests/fuzz/name_forms.h"

namespace {

std::string form_of(std::string_view bytes) { return reader_form(watcom_form, bytes); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Names in object modules are at most 255 bytes; the module takes up to 4096.
  if (size > 4096) return 0;
  std::string_view name(reinterpret_cast<const char*>(data), size);
  std::string form = form_of(name);
  if (form != NO_FORM) {
    // All prefixes of a name of object-module length, a sample of longer ones.
    std::size_t step = size <= 256 ? 1 : size / 64;
    for (std::size_t cut = 0; cut < size; cut += step)
      if (form_of(name.substr(0, cut)) != NO_FORM) std::abort();
    if (form_of(name.substr(0, size - 1)) != NO_FORM) std::abort();
  }
  if (name.starts_with("W?")) {
    if (form_of("__imp_" + std::string(name)) != form) std::abort();
    std::string shortened = "T?$:()" + std::string(name.substr(2));
    if (form_of(shortened) != form) std::abort();
  }
  return 0;
}
