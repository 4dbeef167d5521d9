// File-name rules: full paths, default extensions, the temporary and backup names of a library,
// the module name that belongs to a file name, and the same-file test.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/result.h"
#include "platform/host.h"

inline constexpr std::size_t NAME_BUFFER_SIZE = 260;  // at most 259 bytes of text
// An output name buffer: the routines that fill one take it by reference, so that the compiler
// holds every caller to the full size.
using NameBuffer = char[NAME_BUFFER_SIZE];

// Names beginning with '/' or '\' are already full; others get the current directory in front.
// OK, or the platform's error (NAME_TOO_LONG when the result would pass 259 bytes).
[[nodiscard]] HostError make_full_path(NameBuffer& destination, const char* source);

// False when the extension does not fit the buffer (the name is then as it was).
[[nodiscard]] bool add_default_extension(char* name, const char* extension,
                                         std::size_t buffer_size);

bool ends_with_extension(const char* name, const char* extension, std::size_t name_length,
                         std::size_t extension_length);

// The operand rule (".OBJ" unless ".OBJ"/".LIB"/".o" or NO_DEFAULT_EXT keeps one); false when ".OBJ"
// would have to be appended to a name of more than 255 bytes.
bool apply_operand_extension(char* operand);
// The new-library rule (".LIB"); false when it would be appended to a name of more than 255 bytes.
bool apply_new_library_extension(char* name);
// Appends `part` (spelt in upper case) in the letter case the name's last component asks for;
// false when it does not fit the buffer (the name is then as it was).
bool append_made_part(char* name, const char* part, std::size_t buffer_size);

// Full name, and optionally the temporary ("~~~") and backup ("BAK") names. OK; OPEN_FAILED when
// a name cannot be made, or the library would be its own temporary or backup file; BAD_INPUT when
// those names would not lie in the library's folder.
[[nodiscard]] Result derive_library_names(const char* source, NameBuffer& full_name,
                                          NameBuffer* temp_name, NameBuffer* backup_name);
// The temporary and backup names of a full library name (either buffer may be null), with the
// results of derive_library_names.
[[nodiscard]] Result derive_made_names(const char* full_name, NameBuffer* temp_name,
                                       NameBuffer* backup_name);

// Base name of the file, up to its last dot (rules depend on DBCS and NO_DEFAULT_EXT).
std::size_t module_name_of_file(char* destination, const char* file_name);

// The spelling the directory gives the file (host_existing_name), or the name as written when that
// cannot be had. A file written in place of an existing one takes this name.
void name_on_disk(const char* name, char* out, std::size_t size);

// True when the two full names denote the same library (dbcs_stricmp equal).
bool same_library_file(const char* first, const char* second);

// The environment setting that lets names keep their own extension: take_no_default_ext looks it
// up as the run starts, no_default_ext answers from what it found.
void take_no_default_ext();
bool no_default_ext();
