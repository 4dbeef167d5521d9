// The system calls the test executable interposes. The host layer is linked statically into the
// test executable, so its calls resolve to the definitions in call_interposer.cpp, which note or
// hook the call and then perform the real one. Production code carries no hook for any of them.
//
// What another run or a signal meets while a run is between two system calls cannot be timed from
// outside: a test may have a hook called just before each rename, renameat2, flock or fsync, and
// just after each close. A sync is not visible on a running system (the page cache serves the bytes
// either way): fsync notes the file it was given, while its descriptor is still open, and can be
// made to fail, as can fchmod. The status calls (stat, lstat) of one file can be made to fail as a failing disk
// or a network file system fails them. getcwd and the directory reads (opendir, fdopendir) are
// only counted.
#pragma once

#include <string>

// Called with the two paths before every rename from now on (null: none).
void call_before_every_rename(void (*hook)(const char* from, const char* to));
// Called with the descriptor before every flock from now on (null: none).
void call_before_every_lock(void (*hook)(int fd));
// Called with the descriptor before every fsync from now on (null: none).
void call_before_every_sync(void (*hook)(int fd));
// Called with the descriptor just after every close from now on (null: none).
void call_after_every_close(void (*hook)(int fd));

// Whether fsync was called on the file (or folder) now at `path` since the process started.
bool was_synced(const std::string& path);
// How many times fsync was called since the process started (failed calls included).
int sync_calls();
// From now on every fsync fails with this errno value (0: the real call again).
void fail_every_sync_with(int error_number);

// From now on stat and lstat of a path that ends in `suffix` fail with `error_number`, after the
// first `passed` such calls have gone through; the first failure creates the file `marker`, so
// that a parent learns whether a failure came. An empty suffix: none fail.
void fail_status_calls(const std::string& suffix, int error_number, int passed,
                       const std::string& marker);

// From now on every fchmod fails with this errno value (0: the real call again).
void fail_every_fchmod_with(int error_number);

// How many times getcwd was called since the process started.
int getcwd_calls();
// How many directories were opened for reading (opendir, fdopendir) since the process started.
int directory_reads();
