// The Borland name reader on arbitrary bytes. It gets a heap copy of exactly the input, without a
// terminator, so that AddressSanitizer sees any read beyond the name. Besides never failing:
// - a form is never empty and never begins or ends with a blank;
// - the reader reads every byte: a readable name with any one byte made "!" (which no rule takes)
//   has no form. (A proper prefix may well have one in this scheme, "@N@f$q" of "@N@f$qv" or
//   "@N@x" of "@N@xy", so every prefix is read for safety, not compared.)
// - the import prefix carries no form of its own: "__imp_" in any case before a name leaves its
//   form, or its lack of one, unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kestral/borland_names.h"
#include "tests/fuzz/name_forms.h"

namespace {

std::string form_of(std::string_view bytes) { return reader_form(borland_form, bytes); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Names in object modules are at most 255 bytes; the module takes up to 4096.
  if (size > 4096) return 0;
  std::string_view name(reinterpret_cast<const char*>(data), size);
  std::string form = form_of(name);
  // All cuts and changed bytes of a name of object-module length, a sample of longer ones.
  std::size_t step = size <= 256 ? 1 : size / 64;
  for (std::size_t cut = 0; cut < size; cut += step) form_of(name.substr(0, cut));
  if (form != NO_FORM) {
    std::string changed(name);
    for (std::size_t at = 0; at < size; at += step) {
      changed[at] = '!';
      if (form_of(changed) != NO_FORM) std::abort();
      changed[at] = name[at];
    }
  }
  if (name.starts_with("@")) {
    if (form_of("__imp_" + std::string(name)) != form) std::abort();
    if (form_of("__IMP_" + std::string(name)) != form) std::abort();
  }
  return 0;
}
