// A file written under a temporary name beside its target and put in place by one rename, so that
// the target name holds the older file or the complete new one at every moment, and a run that
// does not get that far leaves no partial file behind.
//
// The stop path may end the process from a signal handler, where no destructor runs. It finds the
// temporary file through a record its owner keeps and a signal handler may read: the handle while
// the file is open and, where the owner gives one, the name as the directory spells it while the
// file may exist. The guard keeps that record current: it fills it as the file is created, empties
// it in the same moment the rename commits the file, and discards the file when it goes out of
// scope uncommitted. A record the stop path has emptied already leaves the guard nothing to do.
#pragma once

#include <cstdint>

#include "platform/host.h"

class HostTemporaryFile {
 public:
  // `name`: the temporary file's name for the deletes and the rename made here. `handle_record`:
  // where the stop path finds the open file (it may hold it already: the guard then takes over a
  // file its owner opened). `name_record`: where it finds the name once the file is closed; null
  // when the owner names the file to the stop path its own way, so that the guard discards only
  // a file that is still open.
  HostTemporaryFile(const char* name, volatile HostHandle& handle_record,
                    const char* volatile* name_record = nullptr);
  ~HostTemporaryFile();
  HostTemporaryFile(const HostTemporaryFile&) = delete;
  HostTemporaryFile& operator=(const HostTemporaryFile&) = delete;

  // Creates the file as host_open_like does. `spelt_on_disk` (kept by the caller while the guard
  // lives) enters the record before the open, so that an interrupt during it finds the name.
  [[nodiscard]] HostError create(const char* spelt_on_disk, std::uint32_t mode, const char* model);
  HostHandle handle() const { return handle_record_; }
  // Puts the bytes on disk and keeps the file open, with its lock: once per file.
  [[nodiscard]] HostError sync();
  // The commit: the bytes on disk (unless sync came first), then, with the stop signals held,
  // the rename over `target` and the record emptied, so that no stop finds the file that now
  // stands under the target name; then the file is closed. The lock is held until the file
  // stands under its name, so no other run can take the temporary name meanwhile. On a failure
  // the file stays the guard's, open and recorded. `exact_target`: the target's last component
  // as written, never another spelling of it that the directory holds.
  [[nodiscard]] HostError commit(const char* target, bool exact_target = false);
  // Closes and deletes the file unless it was committed; the record is empty afterwards.
  void discard();

 private:
  const char* name_;
  volatile HostHandle& handle_record_;
  const char* volatile* name_record_;
  bool synced_ = false;
  bool committed_ = false;
};
