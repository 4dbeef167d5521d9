// The demangler module: readable forms of C++ names mangled in the Itanium scheme (names that
// begin with "_Z") and in the Microsoft scheme (names that begin with "?"), made by LLVM's
// Demangle library when the module is built with it (llvm_schemes.cpp), and in the Watcom ("W?",
// "T?") and Borland ("@") schemes, which the module reads itself (watcom_names.cpp,
// borland_names.cpp). Any other name, and any name that does not parse as a whole, has no readable
// form and gets no handle. The module must never fail on what it is given: object files are
// outside input, so a name may hold any bytes.
//
// A handle is the readable form itself, a NUL-terminated heap block; erase releases it.
#include "kestral/kestral.h"
#include "kestral/borland_names.h"
#include "kestral/import_prefix.h"
#include "kestral/llvm_schemes.h"
#include "kestral/watcom_names.h"

#include <cstdlib>
#include <type_traits>

#define KESTRAL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The demanglers recurse on nested names; a bound on the input keeps a hostile name from
// exhausting the stack. Names in object modules are at most 255 bytes.
constexpr std::size_t LONGEST_NAME = 4096;

}  // namespace

KESTRAL_EXPORT void* demangle(const char* name, char** text, unsigned options) {
  if (text != nullptr) *text = nullptr;
  if (name == nullptr) return nullptr;
  std::size_t length = 0;
  while (name[length] != '\0') {
    if (++length > LONGEST_NAME) return nullptr;
  }
  char* form = nullptr;
  if (length > 2 && name[0] == '_' && name[1] == 'Z')
    form = itanium_form(name);
  else if (length > 1 && name[0] == '?')
    form = microsoft_form(name, length, options);
  else if (name[has_import_prefix(name, length) ? IMPORT_PREFIX.size() : 0] == '@')
    form = borland_form(name, length);
  else
    form = watcom_form(name, length);
  if (form != nullptr && form[0] == '\0') {
    std::free(form);
    form = nullptr;
  }
  if (text != nullptr) *text = form;
  return form;
}

KESTRAL_EXPORT const char* text(void* handle) {
  return handle != nullptr ? static_cast<const char*>(handle) : "";
}

KESTRAL_EXPORT void erase(void* handle) { std::free(handle); }

static_assert(std::is_same_v<decltype(&demangle), KestralDemangle>);
static_assert(std::is_same_v<decltype(&text), KestralText>);
static_assert(std::is_same_v<decltype(&erase), KestralErase>);
