// Names as the original file system saw them, turned into names Linux can open.
//
// Both '\' and '/' separate directories there, so a '\' that is a character of its own becomes
// '/'. In a double-byte code page a lead byte and the byte after it are one character, and many
// Shift-JIS characters end in 0x5C: such a trail byte is part of its character and stays.
//
// That file system also ignores letter case while preserving it. A component that does not exist
// exactly as written is therefore looked up among the entries of its directory, compared with
// ASCII letters folded and double-byte characters taken exactly; when several entries match, the
// first in byte order wins, so the choice does not depend on directory order. A component found
// neither way stays as written, which is how a created file gets its name as the user typed it.
//
// A file replaced by renaming must be replaced where it really lies: a library name that is a
// symbolic link leads to the file it names, so that the link stays a link.

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host_internal.h"
#include "text/dbcs.h"

namespace {

// The entry of `directory` that equals `component` ignoring case, first in byte order; empty
// when there is none.
std::string find_ignoring_case(const std::string& directory, const std::string& component) {
  DIR* listing = opendir(directory.empty() ? "." : directory.c_str());
  if (listing == nullptr) return {};
  std::string best;
  while (dirent* entry = readdir(listing)) {
    const char* entry_name = entry->d_name;
    if (!host_names_equal_ignoring_case(entry_name, component.c_str())) continue;
    if (best.empty() || std::strcmp(entry_name, best.c_str()) < 0) best = entry_name;
  }
  closedir(listing);
  return best;
}

bool entry_exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

}  // namespace

bool host_names_equal_ignoring_case(const char* a, const char* b) {
  return dbcs_stricmp(a, b) == 0;
}

bool host_convert_separators(const char* name, char* out) {
  std::size_t i = 0;
  while (name[i] != '\0') {
    if (i >= HOST_NAME_MAX_LENGTH) return false;
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (dbcs_is_lead(c) && name[i + 1] != '\0') {
      if (i + 1 >= HOST_NAME_MAX_LENGTH) return false;
      out[i] = name[i];
      out[i + 1] = name[i + 1];
      i += 2;
      continue;
    }
    out[i] = (c == '\\') ? '/' : name[i];
    ++i;
  }
  out[i] = '\0';
  return true;
}

std::uint32_t host_resolve_name(const char* name, char* out) {
  char converted[HOST_NAME_BUFFER_SIZE];
  if (!host_convert_separators(name, converted)) return HOST_ERROR_NAME_TOO_LONG;
  std::size_t length = std::strlen(converted);
  if (converted[0] != '/') {
    // A relative name counts with the directory it is relative to.
    char cwd[HOST_NAME_BUFFER_SIZE];
    if (getcwd(cwd, sizeof cwd) == nullptr) return HOST_ERROR_NAME_TOO_LONG;
    std::size_t cwd_length = std::strlen(cwd);
    if (cwd_length + (cwd_length > 1 ? 1 : 0) + length > HOST_NAME_MAX_LENGTH) {
      return HOST_ERROR_NAME_TOO_LONG;
    }
  }
  std::memcpy(out, converted, length + 1);
  if (length == 0 || entry_exists(converted)) return HOST_OK;

  // Walk the components; separators, empty components and dot components pass unchanged.
  std::string prefix;
  std::size_t position = 0;
  while (position < length) {
    if (converted[position] == '/') {
      prefix.push_back('/');
      ++position;
      continue;
    }
    std::size_t end = position;
    while (end < length && converted[end] != '/') ++end;
    std::string component(converted + position, end - position);
    std::string candidate = prefix + component;
    if (component != "." && component != ".." && !entry_exists(candidate)) {
      std::string found = find_ignoring_case(prefix, component);
      if (found.empty()) break;  // nothing further down can exist; the rest stays as written
      std::memcpy(out + position, found.data(), found.size());  // same length: fold keeps it
      candidate = prefix + found;
    }
    prefix = std::move(candidate);
    position = end;
  }
  return HOST_OK;
}

std::uint32_t host_link_target(const char* name, char* out, std::size_t size, bool* is_link) {
  *is_link = false;
  char path[HOST_NAME_BUFFER_SIZE];
  if (std::uint32_t code = host_resolve_name(name, path); code != HOST_OK) return code;
  // As many links as the kernel follows in one name.
  constexpr int MAX_LINKS = 40;
  std::string current = path;
  for (int links = 0;; ++links) {
    struct stat info;
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    if (links == MAX_LINKS) return host_error_from_errno(ELOOP);
    char target[4096];
    ssize_t length = readlink(current.c_str(), target, sizeof target - 1);
    if (length < 0) return host_error_from_errno(errno);
    target[length] = '\0';
    if (target[0] == '/') {
      current = target;
    } else {
      // A relative link counts from the folder that holds it.
      std::size_t slash = current.rfind('/');
      current = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + target;
    }
    *is_link = true;
  }
  if (!*is_link) return HOST_OK;
  if (current.size() > HOST_NAME_MAX_LENGTH || current.size() >= size) {
    *is_link = false;
    return HOST_ERROR_NAME_TOO_LONG;
  }
  std::memcpy(out, current.c_str(), current.size() + 1);
  return HOST_OK;
}
