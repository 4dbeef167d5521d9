// Devices named as an output file. The original platform knows its console and its null device
// by name: CON and NUL, in any letter case, named as the list file, write the listing to standard
// output or nowhere. A name that is an existing character device or FIFO here (/dev/stdout,
// /dev/tty, /dev/null, a named pipe) is opened as it is: creating, truncating or locking it would
// mean nothing, or would replace a device node by a file. Other device names of the original
// platform are ordinary file names on this host.

#include <sys/stat.h>

#include "platform/host_internal.h"

namespace {

bool equals_ignoring_case(const char* name, const char* upper) {
  for (; *upper != '\0'; ++name, ++upper) {
    char c = *name;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != *upper) return false;
  }
  return *name == '\0';
}

}  // namespace

HostDevice host_device_kind(const char* typed, const char* path) {
  if (equals_ignoring_case(typed, "CON")) return HostDevice::console;
  if (equals_ignoring_case(typed, "NUL")) return HostDevice::null_device;
  struct stat status;
  if (stat(path, &status) == 0 && (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode))) {
    return HostDevice::existing;
  }
  return HostDevice::none;
}
