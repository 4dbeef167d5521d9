// The one table from errno to the platform's error numbers. The engine acts on these numbers
// (a sharing violation becomes its sharing result, a full disk its write failure), so every
// failing call of the layer goes through here.

#include <sys/stat.h>
#include <cerrno>
#include <cstring>

#include "platform/host_internal.h"

HostError host_error_from_errno(int error_number) {
  switch (error_number) {
    case 0:
      return HostError::OK;
    case ENOENT:
      return HostError::FILE_NOT_FOUND;
    case ENOTDIR:
      return HostError::PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return HostError::TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return HostError::ACCESS_DENIED;
    case EWOULDBLOCK:  // a non-blocking flock that another process holds
      return HostError::SHARING_VIOLATION;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return HostError::DISK_FULL;
    case ENAMETOOLONG:
      return HostError::NAME_TOO_LONG;
    default:
      return HostError::GENERAL_FAILURE;
  }
}

HostError host_error_for_path(int error_number, const char* path) {
  if (error_number != ENOENT) return host_error_from_errno(error_number);
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr || slash == path) return HostError::FILE_NOT_FOUND;
  char directory[HOST_NAME_BUFFER_SIZE];
  std::size_t length = static_cast<std::size_t>(slash - path);
  if (length >= sizeof directory) return HostError::PATH_NOT_FOUND;
  std::memcpy(directory, path, length);
  directory[length] = '\0';
  struct stat info;
  if (stat(directory, &info) != 0 || !S_ISDIR(info.st_mode)) return HostError::PATH_NOT_FOUND;
  return HostError::FILE_NOT_FOUND;
}
