// The rules by which file names are completed, derived and compared. Names live in 260-byte
// buffers (at most 259 bytes of text). A name that begins with '/' or '\' is already full; any
// other name is taken relative to the current directory. Library names get ".LIB", operands
// ".OBJ", unless the environment variable NO_DEFAULT_EXT lets a name keep an extension of its own.
// A library's temporary and backup names replace the last three characters of its full name by
// "~~~" and "BAK", so both lie beside the library. With DBCS active names are scanned by
// characters, so a trail byte equal to a separator or a dot is never taken for one.
//
// The host's file system sees letter case, and makefiles name the files TARN makes: every part
// TARN adds to a name (".LIB", ".OBJ", "BAK") is written in lower case when the last component
// of the name it extends holds a lower-case letter, so that mylib becomes mylib.lib and MYLIB
// MYLIB.LIB. Every test of a name already present ignores case, as before.
#include "base/file_names.h"

#include <algorithm>
#include <cstring>

#include "base/result.h"
#include "base/run_settings.h"
#include "platform/host.h"
#include "text/ascii.h"
#include "text/dbcs.h"

namespace {

constexpr std::size_t NAME_TEXT_LIMIT = NAME_BUFFER_SIZE - 1;
// The parsers refuse to lengthen a name past this length.
constexpr std::size_t EXTENDABLE_NAME_LIMIT = 255;

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The last dot, backslash or slash: in DBCS mode by characters from the start, otherwise by
// bytes backwards down to the second byte. The start of the name when there is none.
char* last_dot_or_separator(char* name) {
  if (dbcs_active) {
    char* found = dbcs_find_last_of(name, ".\\/");
    return found != nullptr ? found : name;
  }
  const std::size_t length = std::strlen(name);
  for (std::size_t i = length; i-- > 1;) {
    if (name[i] == '.' || is_separator(name[i])) return name + i;
  }
  return name;
}

// The start of the name's last component (behind its last '\' or '/'), found by characters, so
// that a trail byte equal to a separator is never taken for one.
const char* last_component(const char* name) {
  const char* start = name;
  for (const char* p = name; *p != '\0';) {
    if (dbcs_active && dbcs_is_lead(static_cast<unsigned char>(*p)) && p[1] != '\0') {
      p += 2;
      continue;
    }
    if (is_separator(*p)) start = p + 1;
    ++p;
  }
  return start;
}

// Whether the last component of the name holds a single-byte lower-case letter; a trail byte of
// a double-byte character is no letter.
bool last_component_has_lower_case(const char* name) {
  for (const char* p = last_component(name); *p != '\0';) {
    if (dbcs_active && dbcs_is_lead(static_cast<unsigned char>(*p)) && p[1] != '\0') {
      p += 2;
      continue;
    }
    if (*p >= 'a' && *p <= 'z') return true;
    ++p;
  }
  return false;
}

// Writes `part` (an extension or name part, spelt in upper case) at `at`, in the
// letter case the name before it asks for, terminator included.
void put_made_part(char* name, char* at, const char* part) {
  const bool lower = last_component_has_lower_case(name);
  const std::size_t length = std::strlen(part);
  for (std::size_t i = 0; i <= length; ++i) {
    at[i] = lower ? ascii_lower(part[i]) : part[i];
  }
}

// Appends `extension` unless the text from `found` is one of the kept extensions.
bool append_unless_kept(char* name, const char* found, const char* const* kept, std::size_t count,
                        const char* extension) {
  if (*found == '.') {
    for (std::size_t i = 0; i < count; ++i) {
      if (dbcs_stricmp(found, kept[i]) == 0) return true;
    }
  }
  const std::size_t length = std::strlen(name);
  if (length > EXTENDABLE_NAME_LIMIT) return false;
  put_made_part(name, name + length, extension);
  return true;
}

// Last backslash, colon or slash of the name by characters, without changing the name.
const char* last_path_separator_dbcs(const char* name) {
  const char* found = nullptr;
  for (const char* p = name; *p != '\0';) {
    if (dbcs_is_lead(static_cast<unsigned char>(*p))) {
      if (p[1] == '\0') break;
      p += 2;
    } else {
      if (*p == '\\' || *p == '/' || *p == ':') found = p;
      ++p;
    }
  }
  return found;
}

void replace_last_three(char* destination, const char* full_name, const char* replacement) {
  const std::size_t length = std::strlen(full_name);
  std::memcpy(destination, full_name, length + 1);
  // The case follows the library's own last component, before any of it is replaced.
  char part[4];
  put_made_part(destination, part, replacement);
  std::memcpy(destination + length - 3, part, 3);
}

}  // namespace

// Only its presence matters, an empty value included. Looked up once: every rule of every operand
// consults it, and the environment does not change during a run.
void take_no_default_ext() { run_settings.no_default_ext = host_env_defined("NO_DEFAULT_EXT"); }

bool no_default_ext() { return run_settings.no_default_ext; }

HostError make_full_path(NameBuffer& destination, const char* source) {
  const std::size_t source_length = std::strlen(source);
  if (is_separator(source[0])) {
    if (source_length > NAME_TEXT_LIMIT) return HostError::NAME_TOO_LONG;
    std::memmove(destination, source, source_length + 1);
    return HostError::OK;
  }
  char directory[NAME_BUFFER_SIZE];
  if (run_settings.current_directory[0] != '\0') {
    std::memcpy(directory, run_settings.current_directory, sizeof directory);
  } else {
    const HostError error = host_current_dir(directory, sizeof directory);
    if (error != HostError::OK) return error;
  }
  std::size_t directory_length = std::strlen(directory);
  // The root is the only directory that already ends in its separator.
  const bool add_separator = directory_length == 0 || directory[directory_length - 1] != '/';
  const std::size_t total = directory_length + (add_separator ? 1 : 0) + source_length;
  if (total > NAME_TEXT_LIMIT) return HostError::NAME_TOO_LONG;
  // The source may be the destination itself.
  std::memmove(destination + total - source_length, source, source_length + 1);
  std::memcpy(destination, directory, directory_length);
  if (add_separator) destination[directory_length] = '/';
  return HostError::OK;
}

bool ends_with_extension(const char* name, const char* extension, std::size_t name_length,
                         std::size_t extension_length) {
  if (extension_length >= name_length) return false;
  const char* tail = name + name_length - extension_length;
  if (dbcs_active) {
    tail = name + name_length;
    for (std::size_t i = 0; i < extension_length; ++i) tail = dbcs_prev_char(name, tail);
  }
  return dbcs_memicmp(tail, extension, extension_length) == 0;
}

bool add_default_extension(char* name, const char* extension, std::size_t buffer_size) {
  const std::size_t length = std::strlen(name);
  if (no_default_ext()) {
    // Byte-wise on purpose; '/' counts as well as '\', since full names are made with '/'.
    const char* last_separator = nullptr;
    const char* last_dot = nullptr;
    for (const char* p = name; *p != '\0'; ++p) {
      if (is_separator(*p)) last_separator = p;
      if (*p == '.') last_dot = p;
    }
    if (last_dot != nullptr && (last_separator == nullptr || last_dot > last_separator)) {
      return true;
    }
  }
  const std::size_t extension_length = std::strlen(extension);
  if (ends_with_extension(name, extension, length, extension_length)) return true;
  if (buffer_size < length + extension_length + 1) return false;
  put_made_part(name, name + length, extension);
  return true;
}

bool append_made_part(char* name, const char* part, std::size_t buffer_size) {
  const std::size_t length = std::strlen(name);
  if (buffer_size < length + std::strlen(part) + 1) return false;
  put_made_part(name, name + length, part);
  return true;
}

bool apply_operand_extension(char* operand) {
  const char* found = last_dot_or_separator(operand);
  if (no_default_ext() && found != operand) return true;
  // ".o" is this host's object extension, as ".OBJ" is the original platform's (strio.asm.o).
  static const char* const KEPT[] = {".OBJ", ".LIB", ".o"};
  return append_unless_kept(operand, found, KEPT, 3, ".OBJ");
}

bool apply_new_library_extension(char* name) {
  if (no_default_ext()) return true;
  const char* found = last_dot_or_separator(name);
  static const char* const KEPT[] = {".LIB"};
  return append_unless_kept(name, found, KEPT, 1, ".LIB");
}

Result derive_made_names(const char* full_name, NameBuffer* temp_name, NameBuffer* backup_name) {
  if (temp_name != nullptr) (*temp_name)[0] = '\0';
  if (backup_name != nullptr) (*backup_name)[0] = '\0';
  const std::size_t length = std::strlen(full_name);
  // A library whose own name ends in "~~~" or "BAK" (possible only when NO_DEFAULT_EXT lets
  // it keep such an extension) would be deleted as its own temporary or backup file.
  if (length < 4) return Result::OPEN_FAILED;
  const char* tail = full_name + length - 3;
  if (dbcs_stricmp(tail, "~~~") == 0 || dbcs_stricmp(tail, "BAK") == 0) return Result::OPEN_FAILED;
  // The three characters replaced must lie in the last component: otherwise the names would
  // stand in another folder (sub/.a would give ../sub~~~), where they may delete a stranger's file.
  if (tail < last_component(full_name)) return Result::BAD_INPUT;
  if (temp_name != nullptr) replace_last_three(*temp_name, full_name, "~~~");
  if (backup_name != nullptr) replace_last_three(*backup_name, full_name, "BAK");
  return Result::OK;
}

Result derive_library_names(const char* source, NameBuffer& full_name, NameBuffer* temp_name,
                            NameBuffer* backup_name) {
  // Empty outputs on failure, so no stale name from an earlier run is taken for the new one.
  if (temp_name != nullptr) (*temp_name)[0] = '\0';
  if (backup_name != nullptr) (*backup_name)[0] = '\0';
  if (make_full_path(full_name, source) != HostError::OK) return Result::OPEN_FAILED;
  if (!add_default_extension(full_name, ".LIB", NAME_BUFFER_SIZE)) return Result::OPEN_FAILED;
  if (temp_name == nullptr && backup_name == nullptr) return Result::OK;
  return derive_made_names(full_name, temp_name, backup_name);
}

std::size_t module_name_of_file(char* destination, const char* file_name) {
  const char* start = file_name;
  const char* end = nullptr;
  if (dbcs_active) {
    const char* separator = last_path_separator_dbcs(file_name);
    if (separator != nullptr) start = separator + 1;
    end = dbcs_strchr(start, '.');
    if (end == nullptr) end = start + std::strlen(start);
  } else {
    end = no_default_ext() ? nullptr : std::strrchr(file_name, '.');
    if (end == nullptr) end = file_name + std::strlen(file_name);
    for (const char* p = end; p > file_name; --p) {
      const char c = p[-1];
      if (c == '\\' || c == '/' || c == ':') {
        start = p;
        break;
      }
    }
  }
  std::size_t length = static_cast<std::size_t>(end - start);
  if (length > NAME_TEXT_LIMIT) length = NAME_TEXT_LIMIT;
  std::memcpy(destination, start, length);
  destination[length] = '\0';
  return length;
}

void name_on_disk(const char* name, char* out, std::size_t size) {
  if (size == 0 || host_existing_name(name, out, size) == HostError::OK) return;
  std::size_t length = std::min(std::strlen(name), size - 1);
  std::memcpy(out, name, length);
  out[length] = '\0';
}

bool same_library_file(const char* first, const char* second) {
  return dbcs_stricmp(first, second) == 0;
}
