// Open files: the deny modes of the original platform emulated with non-blocking flock.
//
// A file opened for reading takes a shared lock, so several runs may read one object or library
// at once; a file opened for writing takes an exclusive lock, so a run that writes excludes every
// other run. A lock held elsewhere is a sharing violation and the open fails with nothing left
// open. Files that may be created are opened with O_NOFOLLOW, so a link planted under the name of
// the temporary library cannot send its bytes elsewhere; and the lock comes before any
// truncation, so a losing run never empties a file another run is writing.
//
// A file that takes the place of another (the new library, an extracted object) is created with
// the permission bits of the file it replaces, so a private library stays private.
//
// The library being written is opened with HOST_OPEN_SYNC_ON_CLOSE: its close syncs the bytes
// to disk before the driver renames it into place, so a crash leaves the old or the new library
// under its name, never a truncated one.

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host_internal.h"

namespace {

constexpr std::uint32_t HOST_OPEN_MODE_MASK = 0xFF;

// A writer's open: create the file when it is missing (telling so), otherwise open it as it is.
// O_EXCL first so that *created is exact; the loop covers a file that appears or vanishes between
// the two calls.
int open_for_writing(const char* path, int access, mode_t permissions, bool* created) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = open(path, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions);
    if (fd >= 0) {
      *created = true;
      return fd;
    }
    if (errno != EEXIST) return -1;
    fd = open(path, access | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      *created = false;
      return fd;
    }
    if (errno != ENOENT) return -1;
  }
  return -1;
}

// Repeats a read or write until `size` bytes have moved, the file ends, or a call fails. What
// moved before a failure stands: the caller sees the short count (a full disk, as a rule, when
// writing); a failure before any byte moved is the call's error.
template <typename Byte, typename Transfer>
std::uint32_t transfer_all(HostHandle handle, Byte* bytes, std::uint32_t size,
                           std::uint32_t* moved, Transfer transfer) {
  *moved = 0;
  int fd = host_fd_from_handle(handle);
  if (fd < 0) return HOST_ERROR_GENERAL_FAILURE;
  std::uint32_t total = 0;
  while (total < size) {
    ssize_t count = transfer(fd, bytes + total, size - total);
    if (count < 0) {
      if (errno == EINTR) continue;
      if (total > 0) break;
      return host_error_from_errno(errno);
    }
    if (count == 0) break;
    total += static_cast<std::uint32_t>(count);
  }
  *moved = total;
  return HOST_OK;
}

}  // namespace

std::uint32_t host_lock_or_close(int fd, int operation) {
  int result;
  do {
    result = flock(fd, operation | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return HOST_OK;
  int error_number = errno;
  close(fd);
  return host_error_from_errno(error_number);
}

std::uint32_t host_open(const char* name, std::uint32_t mode, HostHandle* handle, bool* created) {
  return host_open_like(name, mode, nullptr, handle, created);
}

std::uint32_t host_open_like(const char* name, std::uint32_t mode, const char* model,
                             HostHandle* handle, bool* created) {
  *handle = 0;
  if (created != nullptr) *created = false;
  char path[HOST_NAME_BUFFER_SIZE];
  if (std::uint32_t code = host_resolve_name(name, path); code != HOST_OK) return code;

  std::uint32_t kind = mode & HOST_OPEN_MODE_MASK;
  // The model's bits are asked for at the creation, where the umask can only narrow them; they
  // are set exactly once the file is ours.
  struct stat model_info;
  char model_path[HOST_NAME_BUFFER_SIZE];
  const bool modelled = model != nullptr && kind != HOST_OPEN_READ &&
                        host_resolve_name(model, model_path) == HOST_OK &&
                        stat(model_path, &model_info) == 0;
  const mode_t permissions = modelled ? (model_info.st_mode & 0777) : 0666;
  bool made = false;
  int fd;
  if (kind == HOST_OPEN_READ) {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } else if (kind == HOST_OPEN_CREATE_WRITE || kind == HOST_OPEN_CREATE_READ_WRITE) {
    fd = open_for_writing(path, kind == HOST_OPEN_CREATE_WRITE ? O_WRONLY : O_RDWR, permissions,
                          &made);
  } else {
    return HOST_ERROR_GENERAL_FAILURE;
  }
  if (fd < 0) return host_error_for_path(errno, path);

  if (std::uint32_t code = host_lock_or_close(fd, kind == HOST_OPEN_READ ? LOCK_SH : LOCK_EX);
      code != HOST_OK) {
    return code;
  }
  if (made && modelled) {
    // The group first: a change of group may clear bits that the mode then sets.
    if (fchown(fd, static_cast<uid_t>(-1), model_info.st_gid) != 0) {
      // Not a group the process may give: the file keeps the group its creation gave it.
    }
    fchmod(fd, permissions);
  }
  if (kind == HOST_OPEN_CREATE_WRITE && !made && ftruncate(fd, 0) != 0) {
    int error_number = errno;
    close(fd);
    return host_error_from_errno(error_number);
  }
  bool sync = kind != HOST_OPEN_READ && (mode & HOST_OPEN_SYNC_ON_CLOSE) != 0;
  *handle = host_handle_from_fd(fd, sync);
  if (created != nullptr) *created = made;
  return HOST_OK;
}

std::uint32_t host_read(HostHandle handle, void* buffer, std::uint32_t size, std::uint32_t* read) {
  return transfer_all(handle, static_cast<unsigned char*>(buffer), size, read,
                      [](int fd, unsigned char* at, std::size_t n) { return ::read(fd, at, n); });
}

std::uint32_t host_write(HostHandle handle, const void* buffer, std::uint32_t size,
                         std::uint32_t* written) {
  return transfer_all(handle, static_cast<const unsigned char*>(buffer), size, written,
                      [](int fd, const unsigned char* at, std::size_t n) {
                        return ::write(fd, at, n);
                      });
}

std::uint32_t host_seek(HostHandle handle, std::uint32_t offset, std::uint32_t* position) {
  *position = 0;
  int fd = host_fd_from_handle(handle);
  if (fd < 0) return HOST_ERROR_GENERAL_FAILURE;
  off_t result = lseek(fd, static_cast<off_t>(offset), SEEK_SET);
  if (result < 0) return host_error_from_errno(errno);
  *position = static_cast<std::uint32_t>(result);
  return HOST_OK;
}

std::uint32_t host_sync(HostHandle handle) {
  int fd = host_fd_from_handle(handle);
  if (fd < 0) return HOST_ERROR_GENERAL_FAILURE;
  return fsync(fd) == 0 ? HOST_OK : host_error_from_errno(errno);
}

std::uint32_t host_close(HostHandle handle) {
  int fd = host_fd_from_handle(handle);
  if (fd < 0) return HOST_ERROR_GENERAL_FAILURE;
  std::uint32_t code = HOST_OK;
  if (host_handle_syncs(handle) && fsync(fd) != 0) code = host_error_from_errno(errno);
  // The descriptor is gone after close even when it reports an error, so it is never retried.
  if (close(fd) != 0 && code == HOST_OK && errno != EINTR) code = host_error_from_errno(errno);
  return code;
}
