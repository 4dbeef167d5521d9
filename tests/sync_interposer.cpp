// The fsync of the test executable: notes every file it is given, then syncs it, or fails as a
// test asked (see sync_interposer.h).
#include "tests/sync_interposer.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>

namespace {
struct SyncedFile {
  dev_t device;
  ino_t inode;
};
SyncedFile synced_files[64];
int synced_count = 0;
int failure_errno = 0;
int calls = 0;
}  // namespace

int sync_calls() { return calls; }

bool was_synced(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  for (int i = 0; i < synced_count; ++i) {
    if (synced_files[i].device == info.st_dev && synced_files[i].inode == info.st_ino) return true;
  }
  return false;
}

void fail_every_sync_with(int error_number) { failure_errno = error_number; }

extern "C" int fsync(int fd) {
  ++calls;
  struct stat info;
  if (fstat(fd, &info) == 0 && synced_count < 64) {
    synced_files[synced_count++] = {info.st_dev, info.st_ino};
  }
  if (failure_errno != 0) {
    errno = failure_errno;
    return -1;
  }
  return static_cast<int>(syscall(SYS_fsync, fd));
}
