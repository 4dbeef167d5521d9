// The one table from errno to the platform's error numbers. The engine acts on these numbers
// (a sharing violation becomes its sharing result, a full disk its write failure), so every
// failing call of the layer goes through here.

#include <sys/stat.h>
#include <cerrno>
#include <cstring>

#include "platform/host_internal.h"

std::uint32_t host_error_from_errno(int error_number) {
  switch (error_number) {
    case 0:
      return HOST_OK;
    case ENOENT:
      return HOST_ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return HOST_ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return HOST_ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return HOST_ERROR_ACCESS_DENIED;
    case EWOULDBLOCK:  // a non-blocking flock that another process holds
      return HOST_ERROR_SHARING_VIOLATION;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return HOST_ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return HOST_ERROR_NAME_TOO_LONG;
    default:
      return HOST_ERROR_GENERAL_FAILURE;
  }
}

std::uint32_t host_error_for_path(int error_number, const char* path) {
  if (error_number != ENOENT) return host_error_from_errno(error_number);
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr || slash == path) return HOST_ERROR_FILE_NOT_FOUND;
  char directory[HOST_NAME_BUFFER_SIZE];
  std::size_t length = static_cast<std::size_t>(slash - path);
  if (length >= sizeof directory) return HOST_ERROR_PATH_NOT_FOUND;
  std::memcpy(directory, path, length);
  directory[length] = '\0';
  struct stat info;
  if (stat(directory, &info) != 0 || !S_ISDIR(info.st_mode)) return HOST_ERROR_PATH_NOT_FOUND;
  return HOST_ERROR_FILE_NOT_FOUND;
}
