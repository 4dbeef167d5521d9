// The test executable's own rename, renameat2, flock, close, fsync, getcwd, opendir and fdopendir
// (see call_interposer.h). Each performs the real call through the kernel, or for the directory
// reads through the C library's own definition, so one interposed call never runs through another.
#include "tests/call_interposer.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {
// A null hook means that none is called; each setter below replaces the hook set before it.
void (*before_rename)(const char*, const char*) = nullptr;
void (*before_lock)(int) = nullptr;
void (*after_close)(int) = nullptr;
void (*before_sync)(int) = nullptr;
int getcwd_count = 0;
std::string status_suffix;
int status_errno = 0;
// Matching calls still to be let through. stat and lstat draw on the same count: with 2, the first
// two matching calls of either kind succeed and the third fails.
int status_passed = 0;
std::string status_marker;

// Whether this stat or lstat is to fail; the first failure leaves the marker.
bool status_fails(const char* path) {
  if (status_suffix.empty() || path == nullptr) return false;
  std::string_view name(path);
  if (!name.ends_with(status_suffix)) return false;
  if (status_passed > 0) {
    --status_passed;
    return false;
  }
  if (!status_marker.empty()) {
    // The marker is made with raw system calls, so the interposed close, and any hook set on it,
    // does not run for it.
    int fd = static_cast<int>(
        syscall(SYS_openat, AT_FDCWD, status_marker.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    if (fd >= 0) syscall(SYS_close, fd);
    // Clearing the name keeps later failures from creating the marker again.
    status_marker.clear();
  }
  // errno is set last because the system calls for the marker may have changed it.
  errno = status_errno;
  return true;
}
int directory_read_count = 0;

// Device and inode identify a file whatever its path, so a file synced under a temporary name is
// still recognised after a rename.
struct SyncedFile {
  dev_t device;
  ino_t inode;
};
// Room for 64 notes, repeated syncs of one file included; later syncs are still counted in
// sync_count but leave no note here.
SyncedFile synced_files[64];
int synced_count = 0;
int sync_failure_errno = 0;
int fchmod_failure_errno = 0;
int sync_count = 0;
}  // namespace

void call_before_every_rename(void (*hook)(const char*, const char*)) { before_rename = hook; }
void call_before_every_lock(void (*hook)(int)) { before_lock = hook; }
void call_after_every_close(void (*hook)(int)) { after_close = hook; }
void call_before_every_sync(void (*hook)(int)) { before_sync = hook; }

// The hook gets the two paths as passed, without the directory descriptors, so a relative path may
// not be relative to the working directory.
extern "C" int renameat2(int from_directory, const char* from, int to_directory, const char* to,
                         unsigned int flags) {
  if (before_rename != nullptr) before_rename(from, to);
  return static_cast<int>(syscall(SYS_renameat2, from_directory, from, to_directory, to, flags));
}

extern "C" int rename(const char* from, const char* to) {
  if (before_rename != nullptr) before_rename(from, to);
  // Going straight to the kernel, not through renameat2 above, makes the hook run once per rename.
  return static_cast<int>(syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to));
}

extern "C" int flock(int fd, int operation) {
  if (before_lock != nullptr) before_lock(fd);
  return static_cast<int>(syscall(SYS_flock, fd, operation));
}

extern "C" int close(int fd) {
  int result = static_cast<int>(syscall(SYS_close, fd));
  // The hook runs whatever the result was. After a successful close the number no longer refers to
  // the file and serves only to identify the call.
  if (after_close != nullptr) after_close(fd);
  return result;
}

int sync_calls() { return sync_count; }

// Looks the path up now and compares its identity with the notes fsync took. A path that cannot be
// read gives false. The lookup uses the interposed stat, so it is subject to fail_status_calls and
// uses up one of its passed calls when the suffix matches.
bool was_synced(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  for (int i = 0; i < synced_count; ++i) {
    if (synced_files[i].device == info.st_dev && synced_files[i].inode == info.st_ino) return true;
  }
  return false;
}

void fail_every_sync_with(int error_number) { sync_failure_errno = error_number; }

void fail_every_fchmod_with(int error_number) { fchmod_failure_errno = error_number; }

extern "C" int fchmod(int fd, mode_t mode) noexcept {
  if (fchmod_failure_errno != 0) {
    errno = fchmod_failure_errno;
    return -1;
  }
  return static_cast<int>(syscall(SYS_fchmod, fd, mode));
}

// The hook runs first, then the call is counted and its file noted, and only then is a failure
// reported. A sync made to fail therefore still shows in sync_calls and was_synced.
extern "C" int fsync(int fd) {
  if (before_sync != nullptr) before_sync(fd);
  ++sync_count;
  struct stat info;
  // fstat is not interposed here, so a failure set for stat and lstat does not keep the file from
  // being noted.
  if (fstat(fd, &info) == 0 && synced_count < 64) {
    synced_files[synced_count++] = {info.st_dev, info.st_ino};
  }
  if (sync_failure_errno != 0) {
    errno = sync_failure_errno;
    return -1;
  }
  return static_cast<int>(syscall(SYS_fsync, fd));
}

void fail_status_calls(const std::string& suffix, int error_number, int passed,
                       const std::string& marker) {
  // All four values are replaced together, so a new call also restarts the count of passed calls
  // and arms the marker again.
  status_suffix = suffix;
  status_errno = error_number;
  status_passed = passed;
  status_marker = marker;
}

extern "C" int stat(const char* path, struct stat* info) noexcept {
  if (status_fails(path)) return -1;
  return static_cast<int>(syscall(SYS_newfstatat, AT_FDCWD, path, info, 0));
}

extern "C" int lstat(const char* path, struct stat* info) noexcept {
  if (status_fails(path)) return -1;
  // The flag makes the call describe a symbolic link itself, where stat above follows it.
  return static_cast<int>(syscall(SYS_newfstatat, AT_FDCWD, path, info, AT_SYMLINK_NOFOLLOW));
}

int getcwd_calls() { return getcwd_count; }
int directory_reads() { return directory_read_count; }

extern "C" char* getcwd(char* buffer, size_t size) {
  ++getcwd_count;
  char* target = buffer;
  // A null buffer asks for an allocated one, as the GNU C library allows; it comes from malloc and
  // the caller frees it. A size of 0 then means 4096 bytes.
  if (target == nullptr) {
    size = size == 0 ? 4096 : size;
    target = static_cast<char*>(std::malloc(size));
    if (target == nullptr) return nullptr;
  }
  // The raw system call returns the length of the path, not a pointer, so only a negative result
  // is a failure.
  if (syscall(SYS_getcwd, target, size) < 0) {
    // errno is kept across free, and only a buffer allocated here is released.
    int error_number = errno;
    if (buffer == nullptr) std::free(target);
    errno = error_number;
    return nullptr;
  }
  return target;
}

extern "C" DIR* opendir(const char* name) {
  ++directory_read_count;
  // RTLD_NEXT finds the definition that follows this one in the search order, where a plain call
  // to opendir would come back here. The static keeps the result, so the lookup is done once.
  static auto real = reinterpret_cast<DIR* (*)(const char*)>(dlsym(RTLD_NEXT, "opendir"));
  return real(name);
}

extern "C" DIR* fdopendir(int fd) {
  ++directory_read_count;
  static auto real = reinterpret_cast<DIR* (*)(int)>(dlsym(RTLD_NEXT, "fdopendir"));
  return real(fd);
}
