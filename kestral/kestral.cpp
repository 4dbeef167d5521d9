// The demangler module: readable forms of C++ names mangled in the Itanium scheme (names that
// begin with "_Z") and in the Microsoft scheme (names that begin with "?"), made by LLVM's
// Demangle library, and in the Watcom ("W?", "T?") and Borland ("@") schemes, which the module
// reads itself (watcom_names.cpp, borland_names.cpp). Any other name, and any name that does not
// parse as a whole, has no readable form and gets no handle. The module must never fail on what it
// is given: object files are outside input, so a name may hold any bytes.
//
// A handle is the readable form itself, a NUL-terminated heap block; erase releases it.
#include "kestral/kestral.h"
#include "kestral/borland_names.h"
#include "kestral/import_prefix.h"
#include "kestral/watcom_names.h"

#include <cstdlib>
#include <type_traits>

#include <llvm/Demangle/Demangle.h>

#define KESTRAL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The demanglers recurse on nested names; a bound on the input keeps a hostile name from
// exhausting the stack. Names in object modules are at most 255 bytes.
constexpr std::size_t LONGEST_NAME = 4096;

char* itanium_form(const char* name) {
  int status = 0;
  char* form = llvm::itaniumDemangle(name, nullptr, nullptr, &status);
  if (status != llvm::demangle_success) {
    std::free(form);
    return nullptr;
  }
  return form;
}

char* microsoft_form(const char* name, std::size_t length, unsigned options) {
  int flags = llvm::MSDF_None;
  if (!(options & KESTRAL_SHOW_ACCESS)) flags |= llvm::MSDF_NoAccessSpecifier;
  if (!(options & KESTRAL_SHOW_CALLING_CONVENTION)) flags |= llvm::MSDF_NoCallingConvention;
  if (!(options & KESTRAL_SHOW_RETURN_TYPE)) flags |= llvm::MSDF_NoReturnType;
  int status = 0;
  std::size_t consumed = 0;
  char* form = llvm::microsoftDemangle(name, &consumed, nullptr, nullptr, &status,
                                       static_cast<llvm::MSDemangleFlags>(flags));
  // The Microsoft demangler stops at the end of a valid prefix; trailing bytes make the name
  // something else.
  if (status != llvm::demangle_success || consumed != length) {
    std::free(form);
    return nullptr;
  }
  return form;
}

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
