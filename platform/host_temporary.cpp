// The commit of a temporary file and its discard when it is not committed. The order is the one
// the stop path and the other runs rely on: the bytes reach the disk before the rename makes them
// the target; the record is emptied inside the same held stretch as the rename, so a stop sees
// either the temporary file or nothing; and the file, with its lock, is let go only once it
// stands under the target name.
#include "platform/host_temporary.h"

HostTemporaryFile::HostTemporaryFile(const char* name, volatile HostHandle& handle_record,
                                     const char* volatile* name_record)
    : name_(name), handle_record_(handle_record), name_record_(name_record) {}

HostTemporaryFile::~HostTemporaryFile() { discard(); }

HostError HostTemporaryFile::create(const char* spelt_on_disk, std::uint32_t mode,
                                    const char* model) {
  if (name_record_ != nullptr) *name_record_ = spelt_on_disk;
  HostHandle handle = 0;
  const HostError opened = host_open_like(name_, mode, model, &handle, nullptr);
  if (opened == HostError::OK) {
    handle_record_ = handle;
  } else if (name_record_ != nullptr) {
    *name_record_ = nullptr;
  }
  return opened;
}

HostError HostTemporaryFile::sync() {
  const HostError code = host_sync(handle_record_);
  if (code == HostError::OK) synced_ = true;
  return code;
}

HostError HostTemporaryFile::commit(const char* target, bool exact_target) {
  if (!synced_) {
    if (const HostError code = sync(); code != HostError::OK) return code;
  }
  const HostHandle handle = handle_record_;
  host_hold_interrupts();
  const HostError placed =
      exact_target ? host_replace_exact(name_, target) : host_replace(name_, target);
  if (placed == HostError::OK) {
    handle_record_ = 0;
    if (name_record_ != nullptr) *name_record_ = nullptr;
    committed_ = true;
  }
  host_release_interrupts();
  if (placed != HostError::OK) return placed;
  host_close_quietly(handle);
  return HostError::OK;
}

void HostTemporaryFile::discard() {
  if (committed_) return;
  const HostHandle handle = handle_record_;
  const bool exists = name_record_ != nullptr ? *name_record_ != nullptr : handle != 0;
  handle_record_ = 0;
  if (handle != 0) host_close_quietly(handle);
  if (exists) host_delete_quietly(name_);
  if (name_record_ != nullptr) *name_record_ = nullptr;
}
