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
// The new library and an extracted object are synced once, by host_sync, before they are
// renamed into place, so a crash leaves the old or the new file under the name, never a
// truncated one; HOST_OPEN_SYNC_ON_CLOSE remains for a file whose close is its last step.
//
// A run keeps its input files open from their scan to their copy, so the soft limit of open files
// is raised to the hard one, and the engine is told how many it may keep. A file's identity
// (device, inode, size, modification time) lets a file that had to be closed be recognised when
// it is opened again. Module bytes are copied between files in the kernel where both allow it.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "platform/host_internal.h"

namespace {

constexpr std::uint32_t HOST_OPEN_MODE_MASK = 0xFF;

// Descriptors left to the files a run opens for a moment: the standard handles, the library
// being written, a listing, an extraction and its test of an older file, a delete's lock, a
// directory being synced or searched, the demangler module.
constexpr rlim_t HOST_DESCRIPTORS_KEPT_BACK = 32;
// More than a run keeps open whatever the limit says; the kernel's own table stays the bound.
constexpr rlim_t HOST_DESCRIPTORS_AT_MOST = 1u << 20;

// A writer's open: create the file when it is missing (telling so), otherwise open it as it is.
// O_EXCL first so that *created is exact; the loop covers a file that appears or vanishes between
// the two calls.
int open_for_writing(const char* path, int access, mode_t permissions, bool* created) {
  host_listing_prepare(path);
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = open(path, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions);
    if (fd >= 0) {
      *created = true;
      host_listing_note(path, nullptr);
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

// The open of a file to be read; -1 with errno on failure. A named pipe is opened without
// waiting for a writer (one that has none reads as empty, where a plain open would hold the run
// until some writer came; one fed by a command is read as before), and a device is no object or
// library, nor a name the run may later replace with a file of its own.
int open_for_reading(const char* path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info;
  bool usable = fstat(fd, &info) == 0 &&
                (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode) || S_ISFIFO(info.st_mode));
  // Files and folders ignore the flag, so only a pipe needs it cleared, for its reads to wait
  // for its writer again: two calls fewer for each of thousands of objects.
  if (usable && S_ISFIFO(info.st_mode)) {
    const int flags = fcntl(fd, F_GETFL);
    usable = flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
  }
  if (!usable) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

// The open of HOST_OPEN_NEW: the file is made here or not at all.
int open_new(const char* path, int access, mode_t permissions) {
  host_listing_prepare(path);
  int fd = open(path, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions);
  host_listing_note(fd >= 0 ? path : nullptr, nullptr);
  return fd;
}

// Repeats a read or write until `size` bytes have moved, the file ends, or a call fails. What
// moved before a failure stands: the caller sees the short count (a full disk, as a rule, when
// writing); a failure before any byte moved is the call's error. A read of a file gives fewer
// bytes than asked only at its end, so a short read ends the transfer without a second call that
// would only meet the end.
template <typename Byte, typename Transfer>
[[nodiscard]] HostError transfer_all(HostHandle handle, Byte* bytes, std::uint32_t size,
                                     std::uint32_t* moved, bool short_is_end, Transfer transfer) {
  *moved = 0;
  int fd = host_fd_from_handle(handle);
  if (fd < 0) return HostError::GENERAL_FAILURE;
  std::uint32_t total = 0;
  while (total < size) {
    ssize_t count = transfer(fd, bytes + total, size - total, total);
    if (count < 0) {
      if (errno == EINTR) continue;
      if (total > 0) break;
      return host_error_from_errno(errno);
    }
    if (count == 0) break;
    total += static_cast<std::uint32_t>(count);
    if (short_is_end && total < size) break;
  }
  *moved = total;
  return HostError::OK;
}

// The open of an output that names a device (see host_devices.cpp); -1 with errno on failure.
int open_device(const HostDeviceName& device, const char* path) {
  switch (device.kind) {
    case HostDevice::console:
    case HostDevice::descriptor:
      // A copy, so that closing the list file leaves the descriptor itself open.
      return fcntl(device.fd, F_DUPFD_CLOEXEC, 0);
    case HostDevice::null_device:
      return open("/dev/null", O_WRONLY | O_CLOEXEC);
    case HostDevice::run_descriptor:
      // As a descriptor the process does not hold: the run's own files are not outputs.
      errno = EBADF;
      return -1;
    default:
      return open(path, O_WRONLY | O_CLOEXEC);
  }
}

// A listing that reaches a terminal or a pipe is console text, as one sent to CON is; one that
// reaches a regular file (/dev/stdout redirected by the shell) keeps the file's bytes.
bool reaches_console(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 && (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode));
}

}  // namespace

bool host_fd_has_name(int fd, const char* path) {
  struct stat opened;
  struct stat named;
  return fstat(fd, &opened) == 0 && lstat(path, &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

HostError host_lock_or_close(int fd, int operation) {
  int result;
  do {
    result = flock(fd, operation | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return HostError::OK;
  int error_number = errno;
  close(fd);
  return host_error_from_errno(error_number);
}

HostError host_open(const char* name, std::uint32_t mode, HostHandle* handle, bool* created) {
  return host_open_like(name, mode, nullptr, handle, created);
}

namespace {

// The name to open: a full name to be read is tried as written first (the letter-case search
// reads directories, and is needed only when the name does not exist as written); a writer's
// open must find another spelling of the name before it creates one, so it always resolves. A
// name opened on the way comes back in *fd.
[[nodiscard]] HostError name_to_open(const char* name, std::uint32_t mode, char* path, int* fd) {
  *fd = -1;
  bool missing = false;
  if ((mode & HOST_OPEN_MODE_MASK) == HOST_OPEN_READ) {
    if (!host_convert_separators(name, path)) return HostError::NAME_TOO_LONG;
    if (path[0] == '/') {
      *fd = open_for_reading(path);
      if (*fd >= 0) return HostError::OK;
      if (errno != ENOENT && errno != ENOTDIR) return host_error_for_path(errno, path);
      missing = errno == ENOENT;
    }
  }
  if ((mode & HOST_OPEN_EXACT_NAME) != 0) return host_resolve_folders(name, path);
  return missing ? host_resolve_missing_name(name, path) : host_resolve_name(name, path);
}

// An output that may name a device: *opened when `path` was one (the handle is then made), else
// `path` becomes where a symbolic link under the name leads. A list file named by a link is
// written where the link leads, as the library is, and the link stays. (The guard of O_NOFOLLOW
// is for the names the program makes up.)
[[nodiscard]] HostError open_output_device(const char* name, char* path, HostHandle* handle,
                                           bool* opened) {
  *opened = false;
  HostDeviceName device = host_device_kind(name, path);
  if (device.kind != HostDevice::none) {
    int device_fd = open_device(device, path);
    if (device_fd < 0) return host_error_from_errno(errno);
    *handle = host_handle_from_fd(device_fd, false,
                                  device.kind == HostDevice::console || reaches_console(device_fd));
    *opened = true;
    return HostError::OK;
  }
  char linked[HOST_NAME_BUFFER_SIZE];
  bool is_link = false;
  if (HostError code = host_link_target(path, linked, sizeof linked, &is_link);
      code != HostError::OK) {
    return code;
  }
  return is_link ? host_resolve_name(linked, path) : HostError::OK;
}

// The bits a created file gets. The model's bits are set exactly once the file is ours and has
// the model's owner and group; until then only the owner's part of them stands (`created`): the
// file is created with the run's group, whose members the model's group bits were never meant for.
struct Permissions {
  bool modelled = false;
  mode_t final = 0666;
  mode_t created = 0666;
  uid_t owner = 0;
  gid_t group = 0;
};

// A model that may be there decides the bits: without them the file could be wider open.
[[nodiscard]] HostError model_permissions(const char* model, Permissions* permissions) {
  if (model == nullptr) return HostError::OK;
  char model_path[HOST_NAME_BUFFER_SIZE];
  const HostError resolved = host_resolve_name(model, model_path);
  if (resolved == HostError::NAME_TOO_LONG) return HostError::OK;
  if (resolved != HostError::OK) return resolved;
  struct stat info;
  if (stat(model_path, &info) != 0) {
    return host_missing_errno(errno) ? HostError::OK : host_error_from_errno(errno);
  }
  permissions->modelled = true;
  permissions->final = info.st_mode & 0777;
  permissions->created = permissions->final & 0700;
  permissions->owner = info.st_uid;
  permissions->group = info.st_gid;
  return HostError::OK;
}

// Opens `path` (unless *fd is open already) and takes the lock. A writer that finds the file held
// waits for nothing, but the holder may rename it and let go between this open and the lock (the
// temporary library becomes the library): the lock is then on a file that no longer has this
// name, and truncating or writing it would destroy that library. So a writer's lock counts only
// while the name still leads to the locked file; otherwise the name is opened again.
[[nodiscard]] HostError open_and_lock(const char* path, std::uint32_t mode, mode_t permissions,
                                      int* fd, bool* made) {
  const std::uint32_t kind = mode & HOST_OPEN_MODE_MASK;
  const int access = kind == HOST_OPEN_CREATE_WRITE ? O_WRONLY : O_RDWR;
  *made = false;
  for (int attempt = 0;; ++attempt) {
    if (*fd >= 0) {
      // Opened as written.
    } else if (kind == HOST_OPEN_READ) {
      *fd = open_for_reading(path);
    } else if ((mode & HOST_OPEN_NEW) != 0) {
      // The letter-case search gave the name of an existing file of another spelling, if any.
      *fd = open_new(path, access, permissions);
      if (*fd < 0 && errno == EEXIST) return HostError::FILE_EXISTS;
      *made = *fd >= 0;
    } else {
      *fd = open_for_writing(path, access, permissions, made);
    }
    if (*fd < 0) return host_error_for_path(errno, path);

    if (HostError code = host_lock_or_close(*fd, kind == HOST_OPEN_READ ? LOCK_SH : LOCK_EX);
        code != HostError::OK) {
      *fd = -1;
      return code;
    }
    if (kind == HOST_OPEN_READ || host_fd_has_name(*fd, path)) return HostError::OK;
    close(*fd);
    *fd = -1;
    if (attempt == 8) return HostError::SHARING_VIOLATION;
  }
}

// The model's owner, group and bits on a file just made. Owner and group first: a change of
// them may clear bits that the mode then sets. A run as root (`sudo make`) gives the file back to
// the model's owner, who could otherwise no longer write, or even read, their own library; an
// owner or group the process may not give leaves the file what its creation gave it. A file
// system that keeps no bits (EPERM, EOPNOTSUPP) leaves it the owner's part, never wider. Any
// other failure is the open's.
[[nodiscard]] HostError give_permissions(int fd, const Permissions& permissions) {
  if (fchown(fd, permissions.owner, permissions.group) != 0 &&
      fchown(fd, static_cast<uid_t>(-1), permissions.group) != 0) {
    // Neither an owner nor a group the process may give.
  }
  if (fchmod(fd, permissions.final) == 0 || errno == EPERM || errno == EOPNOTSUPP)
    return HostError::OK;
  return host_error_from_errno(errno);
}

// A writer's open that fails after it made the file leaves no file behind.
[[nodiscard]] HostError discard_made(int fd, const char* path, HostError error) {
  host_listing_prepare(path);
  if (unlink(path) == 0) host_listing_note(nullptr, path);
  close(fd);
  return error;
}

}  // namespace

HostError host_open_like(const char* name, std::uint32_t mode, const char* model,
                         HostHandle* handle, bool* created) {
  *handle = 0;
  if (created != nullptr) *created = false;
  const std::uint32_t kind = mode & HOST_OPEN_MODE_MASK;
  if (kind != HOST_OPEN_READ && kind != HOST_OPEN_CREATE_WRITE &&
      kind != HOST_OPEN_CREATE_READ_WRITE) {
    return HostError::GENERAL_FAILURE;
  }
  char path[HOST_NAME_BUFFER_SIZE];
  int fd = -1;
  if (HostError code = name_to_open(name, mode, path, &fd); code != HostError::OK) return code;
  if (kind == HOST_OPEN_CREATE_WRITE && (mode & HOST_OPEN_DEVICES) != 0) {
    bool device = false;
    if (HostError code = open_output_device(name, path, handle, &device);
        code != HostError::OK || device) {
      return code;
    }
  }
  Permissions permissions;
  if (kind != HOST_OPEN_READ) {
    if (HostError code = model_permissions(model, &permissions); code != HostError::OK) {
      if (fd >= 0) close(fd);
      return code;
    }
  }
  bool made = false;
  if (HostError code = open_and_lock(path, mode, permissions.created, &fd, &made);
      code != HostError::OK) {
    return code;
  }
  if (made && permissions.modelled) {
    if (HostError code = give_permissions(fd, permissions); code != HostError::OK)
      return discard_made(fd, path, code);
  }
  if (kind == HOST_OPEN_CREATE_WRITE && !made && ftruncate(fd, 0) != 0) {
    int error_number = errno;
    close(fd);
    return host_error_from_errno(error_number);
  }
  bool sync = kind != HOST_OPEN_READ && (mode & HOST_OPEN_SYNC_ON_CLOSE) != 0;
  *handle = host_handle_from_fd(fd, sync);
  if (created != nullptr) *created = made;
  return HostError::OK;
}

HostError host_read(HostHandle handle, void* buffer, std::uint32_t size, std::uint32_t* read) {
  return transfer_all(
      handle, static_cast<unsigned char*>(buffer), size, read, true,
      [](int fd, unsigned char* at, std::size_t n, std::uint32_t) { return ::read(fd, at, n); });
}

HostError host_read_at(HostHandle handle, std::uint32_t offset, void* buffer, std::uint32_t size,
                       std::uint32_t* read) {
  return transfer_all(handle, static_cast<unsigned char*>(buffer), size, read, true,
                      [offset](int fd, unsigned char* at, std::size_t n, std::uint32_t done) {
                        return ::pread(fd, at, n, static_cast<off_t>(offset) + done);
                      });
}

HostError host_write(HostHandle handle, const void* buffer, std::uint32_t size,
                     std::uint32_t* written) {
  if (host_handle_is_console(handle)) {
    *written = 0;
    if (!host_console_write(host_fd_from_handle(handle), buffer, size)) {
      return host_error_from_errno(errno);
    }
    *written = size;
    return HostError::OK;
  }
  return transfer_all(handle, static_cast<const unsigned char*>(buffer), size, written, false,
                      [](int fd, const unsigned char* at, std::size_t n, std::uint32_t) -> ssize_t {
                        if (int error_number = host_fault_due(); error_number != 0) {
                          errno = error_number;
                          return -1;
                        }
                        return ::write(fd, at, n);
                      });
}

HostError host_write_at(HostHandle handle, std::uint32_t offset, const void* buffer,
                        std::uint32_t size, std::uint32_t* written) {
  return transfer_all(handle, static_cast<const unsigned char*>(buffer), size, written, false,
                      [offset](int fd, const unsigned char* at, std::size_t n,
                               std::uint32_t done) -> ssize_t {
                        if (int error_number = host_fault_due(); error_number != 0) {
                          errno = error_number;
                          return -1;
                        }
                        return ::pwrite(fd, at, n, static_cast<off_t>(offset) + done);
                      });
}

HostError host_truncate(HostHandle handle, std::uint32_t size) {
  int fd = host_fd_from_handle(handle);
  if (fd < 0) return HostError::GENERAL_FAILURE;
  if (int error_number = host_fault_due(); error_number != 0)
    return host_error_from_errno(error_number);
  return ftruncate(fd, static_cast<off_t>(size)) == 0 ? HostError::OK
                                                      : host_error_from_errno(errno);
}

HostError host_seek(HostHandle handle, std::uint32_t offset, std::uint32_t* position) {
  *position = 0;
  int fd = host_fd_from_handle(handle);
  if (fd < 0) return HostError::GENERAL_FAILURE;
  off_t result = lseek(fd, static_cast<off_t>(offset), SEEK_SET);
  if (result < 0) return host_error_from_errno(errno);
  *position = static_cast<std::uint32_t>(result);
  return HostError::OK;
}

HostError host_sync(HostHandle handle) {
  int fd = host_fd_from_handle(handle);
  if (fd < 0) return HostError::GENERAL_FAILURE;
  if (int error_number = host_fault_due(); error_number != 0)
    return host_error_from_errno(error_number);
  return fsync(fd) == 0 ? HostError::OK : host_error_from_errno(errno);
}

HostError host_close(HostHandle handle) {
  int fd = host_fd_from_handle(handle);
  if (fd < 0) return HostError::GENERAL_FAILURE;
  HostError code = HostError::OK;
  if (host_handle_syncs(handle)) {
    if (int error_number = host_fault_due(); error_number != 0) {
      code = host_error_from_errno(error_number);
    } else if (fsync(fd) != 0) {
      code = host_error_from_errno(errno);
    }
  }
  // The descriptor is gone after close even when it reports an error, so it is never retried.
  if (close(fd) != 0 && code == HostError::OK && errno != EINTR)
    code = host_error_from_errno(errno);
  return code;
}

HostFileIdentity host_identity_of(const struct stat& info) {
  HostFileIdentity identity{};
  identity.device = static_cast<std::uint64_t>(info.st_dev);
  identity.inode = static_cast<std::uint64_t>(info.st_ino);
  identity.size = static_cast<std::uint64_t>(info.st_size);
  identity.modified_seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  identity.modified_nanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  identity.changed_seconds = static_cast<std::int64_t>(info.st_ctim.tv_sec);
  identity.changed_nanoseconds = static_cast<std::int64_t>(info.st_ctim.tv_nsec);
  return identity;
}

HostError host_file_identity(HostHandle handle, HostFileIdentity* identity) {
  *identity = HostFileIdentity{};
  int fd = host_fd_from_handle(handle);
  if (fd < 0) return HostError::GENERAL_FAILURE;
  struct stat info;
  if (fstat(fd, &info) != 0) return host_error_from_errno(errno);
  *identity = host_identity_of(info);
  return HostError::OK;
}

HostError host_name_identity(const char* name, HostFileIdentity* identity) {
  *identity = HostFileIdentity{};
  char path[HOST_NAME_BUFFER_SIZE];
  if (HostError code = host_resolve_name(name, path); code != HostError::OK) return code;
  struct stat info;
  if (stat(path, &info) != 0) return host_error_for_path(errno, path);
  *identity = host_identity_of(info);
  return HostError::OK;
}

HostError host_copy_range(HostHandle from, std::uint32_t offset, HostHandle to, std::uint32_t size,
                          std::uint32_t* copied) {
  *copied = 0;
  int in = host_fd_from_handle(from);
  int out = host_fd_from_handle(to);
  if (in < 0 || out < 0) return HostError::GENERAL_FAILURE;
  off_t source_offset = static_cast<off_t>(offset);
  std::uint32_t total = 0;
  // In the kernel first: no copy through this process, and a shared extent where the file
  // system can. A file system or a pair of files that cannot (another file system, a pipe)
  // says so before any byte has moved, and the rest goes through the buffer.
  while (total < size) {
    // A copy writes: it meets the faults a test injects into writes.
    if (int error_number = host_fault_due(); error_number != 0) {
      *copied = total;
      return host_error_from_errno(error_number);
    }
    ssize_t count = copy_file_range(in, &source_offset, out, nullptr, size - total, 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
          errno == EBADF || errno == EPERM)
        break;
      *copied = total;
      return host_error_from_errno(errno);
    }
    if (count == 0) {  // the source ends here
      *copied = total;
      return HostError::OK;
    }
    total += static_cast<std::uint32_t>(count);
  }
  unsigned char buffer[1u << 16];
  while (total < size) {
    std::uint32_t want =
        size - total < sizeof buffer ? size - total : static_cast<std::uint32_t>(sizeof buffer);
    ssize_t count = pread(in, buffer, want, source_offset);
    if (count < 0) {
      if (errno == EINTR) continue;
      *copied = total;
      return host_error_from_errno(errno);
    }
    if (count == 0) break;
    std::uint32_t written = 0;
    HostError code = host_write(to, buffer, static_cast<std::uint32_t>(count), &written);
    total += written;
    if (code != HostError::OK || written != static_cast<std::uint32_t>(count)) {
      *copied = total;
      return code != HostError::OK ? code : HostError::DISK_FULL;
    }
    source_offset += count;
  }
  *copied = total;
  return HostError::OK;
}

void host_raise_open_file_limit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

std::uint32_t host_open_file_budget() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  rlim_t usable = limit.rlim_cur;
  if (usable == RLIM_INFINITY || usable > HOST_DESCRIPTORS_AT_MOST)
    usable = HOST_DESCRIPTORS_AT_MOST;
  return usable > HOST_DESCRIPTORS_KEPT_BACK
             ? static_cast<std::uint32_t>(usable - HOST_DESCRIPTORS_KEPT_BACK)
             : 0;
}
