// Whole-file operations by name: delete, move, existence, the current directory and the text
// streams of response files.
//
// A delete must not pull a file away from a run that has it open (on the original platform that
// is a sharing violation): the exclusive lock is taken on a fresh descriptor first and the name is
// unlinked while the lock is held. A move never replaces an existing file, and a completed move
// syncs the directory, so the rename that puts the new library in place survives a crash.

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host_internal.h"

namespace {

// Syncs the directory that holds `path` (its text up to the last '/').
void sync_directory_of(const char* path) {
  char directory[HOST_NAME_BUFFER_SIZE];
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    std::strcpy(directory, ".");
  } else {
    std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
    std::memcpy(directory, path, length);
    directory[length] = '\0';
  }
  int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

bool same_directory(const char* a, const char* b) {
  const char* slash_a = std::strrchr(a, '/');
  const char* slash_b = std::strrchr(b, '/');
  std::size_t length_a = slash_a == nullptr ? 0 : static_cast<std::size_t>(slash_a - a);
  std::size_t length_b = slash_b == nullptr ? 0 : static_cast<std::size_t>(slash_b - b);
  return length_a == length_b && std::memcmp(a, b, length_a) == 0;
}

// ENOENT names either side: a missing source is "file not found", a missing directory of the
// target "path not found".
[[nodiscard]] HostError move_error(int error_number, const char* from, const char* to) {
  struct stat info;
  if (error_number == ENOENT && lstat(from, &info) == 0) return HostError::PATH_NOT_FOUND;
  return host_error_for_path(error_number, error_number == ENOENT ? from : to);
}

// Both names of a move or link, resolved on disk.
struct NamePair {
  char from[HOST_NAME_BUFFER_SIZE];
  char to[HOST_NAME_BUFFER_SIZE];
};

[[nodiscard]] HostError resolve_pair(const char* from, const char* to, NamePair* paths,
                                     bool exact_target = false) {
  if (HostError code = host_resolve_name(from, paths->from); code != HostError::OK) return code;
  return exact_target ? host_resolve_folders(to, paths->to) : host_resolve_name(to, paths->to);
}

// After a completed rename: the name arrived at one place and left the other (unless both names
// were links of one file, which a rename leaves as they are).
void note_renamed(const NamePair& paths) {
  struct stat info;
  host_listing_note(paths.to, lstat(paths.from, &info) != 0 ? paths.from : nullptr);
}

// After a completed rename or link: the directories that changed are synced.
void sync_directories(const NamePair& paths) {
  sync_directory_of(paths.to);
  if (!same_directory(paths.from, paths.to)) sync_directory_of(paths.from);
}

// Deletes a name resolved already.
[[nodiscard]] HostError delete_resolved(const char* path) {
  struct stat info;
  if (lstat(path, &info) != 0) return host_error_for_path(errno, path);
  // Only a regular file can be held open by another run; a link, a pipe or a device is removed
  // without opening it (opening a pipe would block, opening a link would lock its target).
  // The holder may rename the file and let it go between the open and the lock (the temporary
  // library becomes the library); the name then leads to another file, or to none, and is looked
  // at again rather than unlinked.
  int fd = -1;
  for (int attempt = 0; S_ISREG(info.st_mode); ++attempt) {
    fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return host_error_for_path(errno, path);
    if (HostError code = host_lock_or_close(fd, LOCK_EX); code != HostError::OK) return code;
    if (host_fd_has_name(fd, path)) break;
    close(fd);
    fd = -1;
    if (attempt == 8) return HostError::SHARING_VIOLATION;
    if (lstat(path, &info) != 0) return host_error_for_path(errno, path);
  }
  HostError code = HostError::OK;
  if (int error_number = host_fault_due(); error_number != 0) {
    code = host_error_for_path(error_number, path);
  } else {
    host_listing_prepare(path);
    if (unlink(path) != 0) {
      code = host_error_for_path(errno, path);
    } else {
      host_listing_note(nullptr, path);
    }
  }
  if (fd >= 0) close(fd);
  return code;
}

}  // namespace

HostError host_delete(const char* name) {
  char path[HOST_NAME_BUFFER_SIZE];
  if (HostError code = host_resolve_name(name, path); code != HostError::OK) return code;
  return delete_resolved(path);
}

HostError host_delete_made(const char* name) {
  char path[HOST_NAME_BUFFER_SIZE];
  if (HostError code = host_resolve_folders(name, path); code != HostError::OK) return code;
  return delete_resolved(path);
}

namespace {

// The three ways a name changes: a rename that must not replace, a second name, and a rename that
// replaces in one step.
enum class NameChange { MOVE, LINK, REPLACE };

// The system call of the change; false with errno set when it fails.
bool make_name_change(NameChange change, const NamePair& paths) {
  switch (change) {
    case NameChange::MOVE:
      if (renameat2(AT_FDCWD, paths.from, AT_FDCWD, paths.to, RENAME_NOREPLACE) == 0) return true;
      if (errno != EINVAL && errno != ENOSYS) return false;
      {
        // A file system without no-replace renames: test, then rename.
        struct stat info;
        if (lstat(paths.to, &info) == 0) {
          errno = EEXIST;
          return false;
        }
      }
      return rename(paths.from, paths.to) == 0;
    case NameChange::LINK:
      return link(paths.from, paths.to) == 0;
    case NameChange::REPLACE:
      return rename(paths.from, paths.to) == 0;
  }
  return false;
}

[[nodiscard]] HostError change_name(NameChange change, const char* from, const char* to,
                                    bool exact_target = false) {
  NamePair paths;
  if (HostError code = resolve_pair(from, to, &paths, exact_target); code != HostError::OK)
    return code;
  if (int error_number = host_fault_due(); error_number != 0) {
    return move_error(error_number, paths.from, paths.to);
  }
  host_listing_prepare(paths.to);
  if (!make_name_change(change, paths)) return move_error(errno, paths.from, paths.to);
  if (change == NameChange::LINK) {
    // The directory is synced by the rename that follows the link in the same folder.
    host_listing_note(paths.to, nullptr);
    return HostError::OK;
  }
  note_renamed(paths);
  sync_directories(paths);
  return HostError::OK;
}

}  // namespace

HostError host_move(const char* from, const char* to) {
  return change_name(NameChange::MOVE, from, to);
}

HostError host_move_exact(const char* from, const char* to) {
  return change_name(NameChange::MOVE, from, to, true);
}

HostError host_link(const char* existing, const char* name) {
  return change_name(NameChange::LINK, existing, name);
}

HostError host_link_exact(const char* existing, const char* name) {
  return change_name(NameChange::LINK, existing, name, true);
}

HostError host_replace(const char* from, const char* to) {
  return change_name(NameChange::REPLACE, from, to);
}

HostError host_replace_exact(const char* from, const char* to) {
  return change_name(NameChange::REPLACE, from, to, true);
}

HostError host_existing_name(const char* name, char* out, std::size_t size) {
  char path[HOST_NAME_BUFFER_SIZE];
  if (HostError code = host_resolve_name(name, path); code != HostError::OK) return code;
  std::size_t length = std::strlen(path);
  if (length >= size) return HostError::NAME_TOO_LONG;
  std::memcpy(out, path, length + 1);
  return HostError::OK;
}

bool host_same_file(const char* first, const char* second) {
  char first_path[HOST_NAME_BUFFER_SIZE];
  char second_path[HOST_NAME_BUFFER_SIZE];
  if (host_resolve_name(first, first_path) != HostError::OK) return false;
  if (host_resolve_name(second, second_path) != HostError::OK) return false;
  struct stat first_info;
  struct stat second_info;
  return stat(first_path, &first_info) == 0 && stat(second_path, &second_info) == 0 &&
         first_info.st_dev == second_info.st_dev && first_info.st_ino == second_info.st_ino;
}

bool host_is_folder(const char* name) {
  char path[HOST_NAME_BUFFER_SIZE];
  if (host_resolve_name(name, path) != HostError::OK) return false;
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

HostPresence host_path_presence(const char* name) {
  char path[HOST_NAME_BUFFER_SIZE];
  if (HostError code = host_resolve_name(name, path); code != HostError::OK)
    return code == HostError::NAME_TOO_LONG ? HostPresence::missing : HostPresence::unknown;
  struct stat info;
  if (stat(path, &info) == 0) return HostPresence::present;
  return host_missing_errno(errno) ? HostPresence::missing : HostPresence::unknown;
}

HostError host_current_dir(char* buffer, std::size_t size) {
  if (size == 0) return HostError::NAME_TOO_LONG;
  buffer[0] = '\0';
  if (getcwd(buffer, size) == nullptr) {
    buffer[0] = '\0';
    return errno == ERANGE ? HostError::NAME_TOO_LONG : host_error_from_errno(errno);
  }
  return HostError::OK;
}

std::FILE* host_open_text(const char* name) {
  char path[HOST_NAME_BUFFER_SIZE];
  if (host_resolve_name(name, path) != HostError::OK) return nullptr;
  std::FILE* stream = std::fopen(path, "re");
  // A directory opens for reading on Linux but holds no lines; it is no response file.
  struct stat info;
  if (stream != nullptr && fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(stream);
    return nullptr;
  }
  return stream;
}
