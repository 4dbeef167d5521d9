// The sync is not visible on a running system (the page cache serves the bytes either way), so the
// test binary interposes fsync: the host layer is linked statically into the test executable, so
// its calls resolve to the definition in sync_interposer.cpp, which notes the file it was given
// (while its descriptor is still open) and then performs the real call, or fails as a test asked.
// Production code carries no hook for it.
#pragma once

#include <string>

// Whether fsync was called on the file (or folder) now at `path` since the process started.
bool was_synced(const std::string& path);

// How many times fsync was called since the process started (failed calls included).
int sync_calls();

// From now on every fsync fails with this errno value (0: the real call again).
void fail_every_sync_with(int error_number);
