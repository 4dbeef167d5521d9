// A watch on a file the run keeps open: through inotify on the very inode the descriptor is open
// on (its /proc/self/fd link), so that a rename over the file's name changes nothing. Only what
// changes its bytes counts (a write or a truncation: IN_MODIFY); a rename, a new link or a
// delete leaves the bytes the open file gives as they were. A queue that overflowed tells a
// change too.
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/host_internal.h"

HostError host_watch_file(HostHandle file, HostHandle* watch) {
  *watch = 0;
  const int fd = host_fd_from_handle(file);
  if (fd < 0) return HostError::GENERAL_FAILURE;
  const int queue = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (queue < 0) return host_error_from_errno(errno);
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  if (inotify_add_watch(queue, link, IN_MODIFY) < 0) {
    const int error_number = errno;
    close(queue);
    return host_error_from_errno(error_number);
  }
  *watch = host_handle_from_fd(queue, false);
  return HostError::OK;
}

bool host_watched_file_changed(HostHandle watch) {
  const int queue = host_fd_from_handle(watch);
  if (queue < 0) return true;
  alignas(inotify_event) char events[sizeof(inotify_event) + 256];
  for (;;) {
    const ssize_t got = read(queue, events, sizeof events);
    if (got > 0) return true;
    if (got < 0 && errno == EINTR) continue;
    return !(got < 0 && errno == EAGAIN);
  }
}
