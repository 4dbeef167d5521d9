// Devices named as an output file. The original platform knows its console and its null device
// by name: CON and NUL, in any letter case, named as the list file, write the listing to standard
// output or nowhere. A name that is an existing character device or FIFO here (/dev/tty,
// /dev/null, a named pipe) is opened as it is: creating, truncating or locking it would mean
// nothing, or would replace a device node by a file. A name of one of the process's own
// descriptors (/dev/stdout, /dev/stderr, /dev/fd/N) is written through a copy of that descriptor,
// so that `tarn lib, /dev/stdout ';' > lib.txt` writes where the shell sent standard output, as
// it does when that is a pipe or a terminal. Other device names of the original platform are
// ordinary file names on this host.
//
// Only a descriptor the process was started with is written through: one the run opened itself
// is the library being written or an input kept open, and a listing written into it would
// destroy that file. Which descriptors were there is noted once, before the run opens any.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <bitset>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <string>

#include "platform/host_internal.h"

namespace {

// Descriptors from 0 up to this bound are noted at start-up; one above it counts as the run's own.
constexpr int NOTED_DESCRIPTORS = 1024;

std::bitset<NOTED_DESCRIPTORS>& inherited_descriptors() {
  static std::bitset<NOTED_DESCRIPTORS> noted;
  return noted;
}

bool inherited(int fd) { return fd >= 0 && fd < NOTED_DESCRIPTORS && inherited_descriptors()[fd]; }

// As many links as the kernel follows in one name.
constexpr int MAX_LINKS = 40;

// N when `path` is an entry of the process's descriptor folder (/proc/<pid>/fd/N, however the
// folder is reached), else -1.
int descriptor_entry(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return -1;
  const std::string number = path.substr(slash + 1);
  if (number.size() > 6 || number.find_first_not_of("0123456789") != std::string::npos) return -1;
  char folder[PATH_MAX];
  if (realpath(slash == 0 ? "/" : path.substr(0, slash).c_str(), folder) == nullptr) return -1;
  char pid[24] = {};
  std::to_chars(pid, pid + sizeof pid - 1, getpid());
  if (std::string(folder) != std::string("/proc/") + pid + "/fd") return -1;
  return std::atoi(number.c_str());
}

// The descriptor `path` names, directly or through symbolic links (/dev/stdout links to
// /proc/self/fd/1, and a planted lib.lst may link to /dev/stdout), else -1.
int own_descriptor(const char* path) {
  std::string current = path;
  for (int links = 0; links <= MAX_LINKS; ++links) {
    if (int fd = descriptor_entry(current); fd >= 0) return fd;
    char target[PATH_MAX];
    ssize_t length = readlink(current.c_str(), target, sizeof target - 1);
    if (length <= 0) return -1;
    target[length] = '\0';
    if (target[0] == '/') {
      current = target;
    } else {
      // A relative link counts from the folder that holds it.
      std::size_t slash = current.rfind('/');
      current = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + target;
    }
  }
  return -1;
}

}  // namespace

HostDeviceName host_device_kind(const char* typed, const char* path) {
  if (host_names_equal_ignoring_case(typed, "CON")) return {HostDevice::console, 1};
  if (host_names_equal_ignoring_case(typed, "NUL")) return {HostDevice::null_device, -1};
  if (int fd = own_descriptor(path); fd >= 0) {
    return {inherited(fd) ? HostDevice::descriptor : HostDevice::run_descriptor, fd};
  }
  struct stat status;
  if (stat(path, &status) == 0 && (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode))) {
    return {HostDevice::existing, -1};
  }
  return {HostDevice::none, -1};
}

void host_note_inherited_descriptors() {
  auto& noted = inherited_descriptors();
  noted.reset();
  // The kernel's list of open descriptors costs a few calls; asking each of 1,024 in turn cost
  // a thousand in every run. The list's own descriptor is the one it was read through.
  if (DIR* open_ones = opendir("/proc/self/fd"); open_ones != nullptr) {
    const int listing = dirfd(open_ones);
    while (const dirent* entry = readdir(open_ones)) {
      int fd = -1;
      const char* end = entry->d_name + std::strlen(entry->d_name);
      if (std::from_chars(entry->d_name, end, fd).ptr == end && fd >= 0 &&
          fd < NOTED_DESCRIPTORS && fd != listing)
        noted.set(static_cast<std::size_t>(fd));
    }
    closedir(open_ones);
    return;
  }
  for (int fd = 0; fd < NOTED_DESCRIPTORS; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) noted.set(static_cast<std::size_t>(fd));
  }
}

HostError host_output_identity(const char* name, HostFileIdentity* identity) {
  *identity = HostFileIdentity{};
  char path[HOST_NAME_BUFFER_SIZE];
  if (HostError code = host_resolve_name(name, path); code != HostError::OK) return code;
  const HostDeviceName device = host_device_kind(name, path);
  if (device.kind == HostDevice::null_device) return HostError::FILE_NOT_FOUND;
  struct stat info;
  if (device.fd >= 0) {
    if (fstat(device.fd, &info) != 0) return host_error_from_errno(errno);
  } else if (stat(path, &info) != 0) {
    return host_error_for_path(errno, path);
  }
  *identity = host_identity_of(info);
  return HostError::OK;
}
