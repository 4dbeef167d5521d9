// Devices named as an output file. The original platform knows its console and its null device
// by name: CON and NUL, in any letter case, named as the list file, write the listing to standard
// output or nowhere. A name that is an existing character device or FIFO here (/dev/tty,
// /dev/null, a named pipe) is opened as it is: creating, truncating or locking it would mean
// nothing, or would replace a device node by a file. A name of one of the process's own
// descriptors (/dev/stdout, /dev/stderr, /dev/fd/N) is written through a copy of that descriptor,
// so that `tarn lib, /dev/stdout ';' > lib.txt` writes where the shell sent standard output, as
// it does when that is a pipe or a terminal. Other device names of the original platform are
// ordinary file names on this host.

#include <sys/stat.h>
#include <unistd.h>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host_internal.h"

namespace {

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

// The descriptor `path` names, directly or through one symbolic link (/dev/stdout links to
// /proc/self/fd/1), else -1.
int own_descriptor(const char* path) {
  int fd = descriptor_entry(path);
  if (fd >= 0) return fd;
  char target[PATH_MAX];
  ssize_t length = readlink(path, target, sizeof target - 1);
  if (length <= 0 || target[0] != '/') return -1;
  target[length] = '\0';
  return descriptor_entry(target);
}

}  // namespace

HostDeviceName host_device_kind(const char* typed, const char* path) {
  if (host_names_equal_ignoring_case(typed, "CON")) return {HostDevice::console, 1};
  if (host_names_equal_ignoring_case(typed, "NUL")) return {HostDevice::null_device, -1};
  if (int fd = own_descriptor(path); fd >= 0) return {HostDevice::descriptor, fd};
  struct stat status;
  if (stat(path, &status) == 0 && (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode))) {
    return {HostDevice::existing, -1};
  }
  return {HostDevice::none, -1};
}
