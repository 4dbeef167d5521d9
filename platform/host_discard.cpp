// Removing the library being written on the way out, also from the interrupt handler. Only
// async-signal-safe calls are made and nothing is allocated: the name the descriptor was opened
// on comes from /proc/self/fd into a stack buffer, and the file is unlinked only while that name
// still denotes the same file, so a name that another run has taken over in the meantime is left
// alone.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host_internal.h"

namespace {

// "/proc/self/fd/" followed by the decimal descriptor, written by hand: this runs in the
// interrupt path, where no library routine (std::to_chars included) is promised to be safe.
void descriptor_link(int fd, char* out) {
  static constexpr char prefix[] = "/proc/self/fd/";
  std::size_t length = 0;
  for (; prefix[length] != '\0'; ++length) out[length] = prefix[length];
  char digits[16];
  std::size_t count = 0;
  unsigned value = static_cast<unsigned>(fd);
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) out[length++] = digits[--count];
  out[length] = '\0';
}

}  // namespace

void host_discard_open_file(HostHandle handle) {
  int fd = host_fd_from_handle(handle);
  if (fd < 0) return;
  char link[32];
  descriptor_link(fd, link);
  char path[4096];
  ssize_t length = readlink(link, path, sizeof path - 1);
  struct stat opened;
  bool known = length > 0 && fstat(fd, &opened) == 0 && opened.st_nlink > 0;
  // Unlinked while the descriptor, and with it the lock, is still held: once it is let go, another
  // run may take the file over under the same name and write its own library into it.
  if (known) {
    path[length] = '\0';
    struct stat named;
    if (lstat(path, &named) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino) {
      unlink(path);
    }
  }
  close(fd);
}

void host_delete_exact(const char* name) {
  char path[HOST_NAME_BUFFER_SIZE];
  if (!host_convert_separators(name, path)) return;
  unlink(path);
}
