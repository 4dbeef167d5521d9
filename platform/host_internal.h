// Pieces shared by the files of the host layer and by its tests; nothing above platform/ includes
// this header.
//
// A handle carries the descriptor plus one, so that 0 stays "no file", and its top bit tells that
// closing it must sync the file first. Keeping the flag in the value means the layer needs no
// table of open files, and the signal-safe discard can decode a handle without touching memory
// that the interrupted flow might be changing.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "platform/host.h"

struct stat;

// The longest full name the original file system accepts, without its terminator.
inline constexpr std::size_t HOST_NAME_MAX_LENGTH = 259;
inline constexpr std::size_t HOST_NAME_BUFFER_SIZE = HOST_NAME_MAX_LENGTH + 1;

inline constexpr std::uint32_t HOST_HANDLE_SYNC_BIT = 0x80000000u;
// The console named as a file: writes go out as console text.
inline constexpr std::uint32_t HOST_HANDLE_CONSOLE_BIT = 0x40000000u;
inline constexpr std::uint32_t HOST_HANDLE_FLAG_BITS =
    HOST_HANDLE_SYNC_BIT | HOST_HANDLE_CONSOLE_BIT;

constexpr HostHandle host_handle_from_fd(int fd, bool sync_on_close, bool console = false) {
  return (static_cast<std::uint32_t>(fd) + 1u) | (sync_on_close ? HOST_HANDLE_SYNC_BIT : 0u) |
         (console ? HOST_HANDLE_CONSOLE_BIT : 0u);
}
// -1 for the empty handle.
constexpr int host_fd_from_handle(HostHandle handle) {
  return static_cast<int>(handle & ~HOST_HANDLE_FLAG_BITS) - 1;
}
constexpr bool host_handle_syncs(HostHandle handle) { return (handle & HOST_HANDLE_SYNC_BIT) != 0; }
constexpr bool host_handle_is_console(HostHandle handle) {
  return (handle & HOST_HANDLE_CONSOLE_BIT) != 0;
}

// Writes `size` bytes to the descriptor as console text (CR LF as LF); false when a write failed.
// Async-signal-safe.
bool host_console_write(int fd, const void* bytes, std::size_t size);

// What an output name means when devices are allowed: no device, the console (CON), the null
// device (NUL), one of the descriptors the process was started with (/dev/stdout), one the run
// opened itself (never written through), or an existing character device or FIFO.
enum class HostDevice { none, console, null_device, descriptor, run_descriptor, existing };
struct HostDeviceName {
  HostDevice kind;
  int fd;  // the descriptor a console or descriptor name leads to, else -1
};
// `path` is the name as resolved for the operating system; `typed` the name as given.
HostDeviceName host_device_kind(const char* typed, const char* path);

// True while `path` (not followed if it is a link) names the file open on `fd`.
bool host_fd_has_name(int fd, const char* path);

// The identity of a file whose status the caller has taken.
HostFileIdentity host_identity_of(const struct stat& info);

// True for the errno values by which the system says a name does not exist (as against an error
// that leaves it unknown whether it does).
constexpr bool host_missing_errno(int error_number) {
  return error_number == ENOENT || error_number == ENOTDIR || error_number == ENAMETOOLONG;
}

// Like host_error_from_errno, but tells "file not found" from "path not found" for
// ENOENT by looking at whether the directory part of `path` exists.
[[nodiscard]] HostError host_error_for_path(int error_number, const char* path);

// Takes the lock (LOCK_SH or LOCK_EX) without waiting. On a conflict (sharing violation) or any
// other failure the descriptor is closed and the error returned.
[[nodiscard]] HostError host_lock_or_close(int fd, int operation);

// Copies `name` into `out` (HOST_NAME_BUFFER_SIZE bytes) with every '\' that is a character of
// its own turned into '/'; a trail byte of a double-byte character is left as it is. False when
// the name is longer than HOST_NAME_MAX_LENGTH. Async-signal-safe.
bool host_convert_separators(const char* name, char* out);

// The name as the operating system must see it: separators converted, and each component that
// does not exist exactly as written replaced by the entry of its directory that equals it
// without regard to letter case (the first in byte order when several do). Components that are
// found neither way stay as written. OK, or NAME_TOO_LONG when the full name passes 259 bytes.
[[nodiscard]] HostError host_resolve_name(const char* name, char* out);
// The same for a name the caller has just failed to open as written (ENOENT): it is not tried
// again.
[[nodiscard]] HostError host_resolve_missing_name(const char* name, char* out);
// The name with its folders looked up so and its last component taken exactly as written: for
// the names the program makes (a library's temporary and backup files), which must never be
// taken for another file spelt in other letters.
[[nodiscard]] HostError host_resolve_folders(const char* name, char* out);

// Around every change the layer makes to a directory, so that the listing kept for the
// letter-case search stays right without reading the directory again: prepare with the name about
// to change (as resolved) just before, note after success what was created or linked (`added`)
// and what was deleted or renamed away (`removed`; either may be null). The listing is updated
// when it was current at the prepare and the change stayed in its directory; otherwise every
// listing is dropped.
void host_listing_prepare(const char* path);
void host_listing_note(const char* added, const char* removed);

// Equality as the original file system compares names: single-byte ASCII letters folded,
// double-byte characters compared exactly.
bool host_names_equal_ignoring_case(const char* a, const char* b);

// The fault seam (host_fail_call): counts one write, file sync, rename, link or delete and
// returns the errno it must fail with, or 0 to go ahead. Async-signal-safe.
int host_fault_due();
