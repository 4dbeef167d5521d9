// Readable forms of names mangled in the Itanium scheme ("_Z...") and the Microsoft scheme
// ("?..."), made by LLVM's Demangle library. A module built without LLVM reads neither scheme:
// such names then have no readable form, as any name that does not parse.
#pragma once

#include <cstddef>

#if KESTRAL_HAVE_LLVM
// Each returns a NUL-terminated block from malloc that the caller frees, or null when the name
// does not parse as a whole. `name` is NUL-terminated; `length` is its length.
char* itanium_form(const char* name);
char* microsoft_form(const char* name, std::size_t length, unsigned options);
#else
inline char* itanium_form(const char*) { return nullptr; }
inline char* microsoft_form(const char*, std::size_t, unsigned) { return nullptr; }
#endif
