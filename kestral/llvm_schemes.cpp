// The Itanium and Microsoft schemes through LLVM's Demangle library, whose status codes and
// partial results are turned into the module's rule: a whole parse or no form.
#include "kestral/llvm_schemes.h"

#include "kestral/kestral.h"

#include <cstdlib>

#include <llvm/Demangle/Demangle.h>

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
