// Readable forms of names mangled in the Borland C++ scheme ("@" names, also behind an "__imp_"
// import prefix). No library reads this scheme, so the demangler module reads it itself; see
// borland_names.cpp for the grammar.
#pragma once

#include <cstddef>

// The readable form of the `length` bytes at `name` (no terminator needed; nothing beyond them is
// read), as a NUL-terminated block from malloc that the caller frees, or null when the bytes are
// not a Borland name or do not parse as a whole. `form_length`, if given, receives the form's
// length.
char* borland_form(const char* name, std::size_t length, std::size_t* form_length = nullptr);
