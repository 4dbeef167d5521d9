// The host layer: the operating-system services the program needs, in the shape the rest of the
// program expects of them. Everything above this header is free of POSIX; everything below it maps
// the services onto Linux. Calls return the platform's error numbers (HostError), never errno.
//
// Names handed to this layer are taken as the user wrote them for the original platform: '\' and
// '/' both separate directories, and a component that does not exist exactly as written is looked
// up without regard to letter case. A file that is created gets its name as written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// A handle is 0 when no file is open.
using HostHandle = std::uint32_t;

// The platform's error numbers. The values are an interface: they reach messages and tests.
enum class HostError : std::uint32_t {
  OK = 0,
  FILE_NOT_FOUND = 2,
  PATH_NOT_FOUND = 3,
  TOO_MANY_OPEN_FILES = 4,
  ACCESS_DENIED = 5,
  GENERAL_FAILURE = 31,
  SHARING_VIOLATION = 32,
  // Two more ways of "in use" in the platform's numbering; the Linux mapping reports every lock
  // conflict as a sharing violation, so these arrive only from a layer that tells them apart.
  SHARING_BUFFER_EXCEEDED = 36,
  // Only from an open with HOST_OPEN_NEW: a file of the name (in any letter case) is there.
  FILE_EXISTS = 80,
  DEVICE_IN_USE = 99,
  DISK_FULL = 112,
  NAME_TOO_LONG = 206,
};
static_assert(static_cast<std::uint32_t>(HostError::SHARING_VIOLATION) == 32 &&
              static_cast<std::uint32_t>(HostError::DISK_FULL) == 112 &&
              static_cast<std::uint32_t>(HostError::NAME_TOO_LONG) == 206);

// The error's number, for the places that show or compare it as one.
constexpr std::uint32_t host_error_number(HostError error) {
  return static_cast<std::uint32_t>(error);
}

// How a file is opened. Readers share; writers exclude everybody (a conflict is
// HostError::SHARING_VIOLATION and nothing stays open).
enum HostOpenMode : std::uint32_t {
  HOST_OPEN_READ = 0,          // existing file only, read-only, shared lock
  HOST_OPEN_CREATE_WRITE = 1,  // create or truncate, write-only, exclusive lock, O_NOFOLLOW
  HOST_OPEN_CREATE_READ_WRITE =
      2,  // create or open existing, read-write, exclusive lock, O_NOFOLLOW
};

// OR this into HOST_OPEN_CREATE_WRITE for an output that may name a device (the list file): CON,
// in any letter case, is standard output written as console text; NUL discards what is written;
// a name of one of the descriptors the process was started with (/dev/stdout, /dev/fd/N) writes
// through a copy of it, while one the run opened itself is refused as a descriptor not open would
// be; an existing character device or FIFO is opened as it is (not created, truncated or locked).
// Any other name that is a symbolic link is written where the link leads.
inline constexpr std::uint32_t HOST_OPEN_DEVICES = 0x200;

// OR this into HOST_OPEN_CREATE_WRITE for a file of the program's own that must not be anybody
// else's: only a file that does not exist yet in any letter case is created, and an existing one
// is left alone (HostError::FILE_EXISTS).
inline constexpr std::uint32_t HOST_OPEN_NEW = 0x400;

// OR this into the mode of a file whose name the program made (a library's temporary file): its
// last component is taken exactly as written, never for another file spelt in other letters
// (its folders are still looked up).
inline constexpr std::uint32_t HOST_OPEN_EXACT_NAME = 0x800;

// OR this into the mode of a file whose close is its last step before a rename: closing the
// handle then syncs its bytes to disk before it returns. (A file that is synced with host_sync
// and kept open through its rename, as the new library is, does without: one sync is enough.)
inline constexpr std::uint32_t HOST_OPEN_SYNC_ON_CLOSE = 0x100;

// Maps an errno value onto the platform's error numbers (the one table of the layer).
[[nodiscard]] HostError host_error_from_errno(int error_number);

// *created tells whether the file did not exist before (may be null).
[[nodiscard]] HostError host_open(const char* name, std::uint32_t mode, HostHandle* handle,
                                  bool* created);
// As host_open, but a file it creates gets the permission bits of the existing file `model`
// (and its owner and group, where the process may set them); until it has them only the owner's
// bits stand, so that they are never wider, for anybody, than the model's. Without such a model (null,
// or no file of that name) the same as host_open: a new file gets 0666 less the umask.
[[nodiscard]] HostError host_open_like(const char* name, std::uint32_t mode, const char* model,
                                       HostHandle* handle, bool* created);
// Reads up to `size` bytes; fewer only where the file ends (or a failure cuts the read short).
[[nodiscard]] HostError host_read(HostHandle handle, void* buffer, std::uint32_t size,
                                  std::uint32_t* read);
// The same from an absolute offset, leaving the file's position alone.
[[nodiscard]] HostError host_read_at(HostHandle handle, std::uint32_t offset, void* buffer,
                                     std::uint32_t size, std::uint32_t* read);
[[nodiscard]] HostError host_write(HostHandle handle, const void* buffer, std::uint32_t size,
                                   std::uint32_t* written);
// The same at an absolute offset, leaving the file's position alone.
[[nodiscard]] HostError host_write_at(HostHandle handle, std::uint32_t offset, const void* buffer,
                                      std::uint32_t size, std::uint32_t* written);
// Cuts the file (or lengthens it with zeros) to `size` bytes.
[[nodiscard]] HostError host_truncate(HostHandle handle, std::uint32_t size);
// A watch on the file open on `file`, closed with host_close: host_watched_file_changed then tells
// whether anything wrote to it or truncated it since the watch began (or whether that can no
// longer be told). Writes through a shared mapping are not seen.
[[nodiscard]] HostError host_watch_file(HostHandle file, HostHandle* watch);
bool host_watched_file_changed(HostHandle watch);
// Moves to an absolute offset from the start of the file; *position receives the new offset.
[[nodiscard]] HostError host_seek(HostHandle handle, std::uint32_t offset, std::uint32_t* position);
[[nodiscard]] HostError host_close(HostHandle handle);
// For a close whose failure changes nothing: a file that was only read, or one being discarded.
inline void host_close_quietly(HostHandle handle) { (void)host_close(handle); }
// Puts the file's bytes on disk and keeps it open (and its lock held), so that a file can be
// renamed into place while no other run may take its name.
[[nodiscard]] HostError host_sync(HostHandle handle);

// What tells one file on disk from another and from a later state of itself: a file renamed
// over a name, or rewritten, differs in at least one of these. The change time is there because
// a writer may set the modification time back; no one can set the change time.
struct HostFileIdentity {
  std::uint64_t device;
  std::uint64_t inode;
  std::uint64_t size;
  std::int64_t modified_seconds;
  std::int64_t modified_nanoseconds;
  std::int64_t changed_seconds;
  std::int64_t changed_nanoseconds;
};
[[nodiscard]] HostError host_file_identity(HostHandle handle, HostFileIdentity* identity);
// The identity of the file a name leads to, links followed; FILE_NOT_FOUND or PATH_NOT_FOUND when
// there is none.
[[nodiscard]] HostError host_name_identity(const char* name, HostFileIdentity* identity);
// The identity of the file an output name would be written into when opened with
// HOST_OPEN_DEVICES: the file open on the descriptor it names (standard output for CON), else the
// file at the end of its links. FILE_NOT_FOUND or PATH_NOT_FOUND when it would reach no file that
// exists (one about to be created, or NUL).
[[nodiscard]] HostError host_output_identity(const char* name, HostFileIdentity* identity);
// One file on disk, whatever state each identity was taken in.
inline bool host_same_file_identity(const HostFileIdentity& a, const HostFileIdentity& b) {
  return a.device == b.device && a.inode == b.inode;
}
inline bool host_same_identity(const HostFileIdentity& a, const HostFileIdentity& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modified_seconds == b.modified_seconds &&
         a.modified_nanoseconds == b.modified_nanoseconds &&
         a.changed_seconds == b.changed_seconds && a.changed_nanoseconds == b.changed_nanoseconds;
}

// Copies `size` bytes from `offset` of `from` to the current end of `to` inside the kernel where
// both files allow it, otherwise through a buffer; *copied receives what was copied (short when
// `from` ends first). `to` must be positioned at its end, as a file being written is.
[[nodiscard]] HostError host_copy_range(HostHandle from, std::uint32_t offset, HostHandle to,
                                        std::uint32_t size, std::uint32_t* copied);

// At start-up: the soft limit of open files raised to the hard one, so that a run can keep every
// input file open from its scan to its copy.
void host_raise_open_file_limit();
// How many files the engine may keep open beside those a run opens for a moment (the library
// being written, a listing, an extraction, a directory being synced or searched).
std::uint32_t host_open_file_budget();
// Gives the pages of memory freed so far back to the system, where the allocator would keep
// them for later requests (freed small records between live ones): a large buffer asked for next
// then takes their place in the run's memory instead of adding to it.
void host_return_free_memory();

// Fails with HostError::SHARING_VIOLATION while another process holds the file open.
[[nodiscard]] HostError host_delete(const char* name);
// For a delete of a file that is being discarded anyway, where a failure has nothing to add.
inline void host_delete_quietly(const char* name) { (void)host_delete(name); }
// The same for a name the program made (a library's temporary or backup file): its last
// component exactly as written, so that another file spelt in other letters is never deleted.
[[nodiscard]] HostError host_delete_made(const char* name);
inline void host_delete_made_quietly(const char* name) { (void)host_delete_made(name); }
// For the fatal exit, also from a signal handler (async-signal-safe, no heap, no directory
// search): closes the handle and deletes the file it was opened on; and deletes a name exactly as
// given (separators converted, no letter-case search).
void host_discard_open_file(HostHandle handle);
void host_delete_exact(const char* name);
// Renames to a name that must not exist; a completed move syncs the directory.
[[nodiscard]] HostError host_move(const char* from, const char* to);
// The same to a name the program made, its last component exactly as written.
[[nodiscard]] HostError host_move_exact(const char* from, const char* to);
// Gives an existing file a second name, which must not exist (a hard link). The directory is not
// synced here: the link is made just before a rename in the same folder, whose sync covers both.
// Fails on a file system without such links.
[[nodiscard]] HostError host_link(const char* existing, const char* name);
// The same to a name the program made, its last component exactly as written.
[[nodiscard]] HostError host_link_exact(const char* existing, const char* name);
// Renames in one step, replacing a file of the target name; syncs the directory. At every moment
// the target name holds either its old file or the new one.
[[nodiscard]] HostError host_replace(const char* from, const char* to);
// The same with the target's last component taken exactly as written (its folders are still
// looked up), for a file that must not take the place of another spelling of its name.
[[nodiscard]] HostError host_replace_exact(const char* from, const char* to);
// The name as the directory spells it: when an entry exists under some letter case of the name,
// its spelling; otherwise the name as written. A file that replaces an existing one is given this
// spelling, so a makefile that names the file as it stood on disk keeps finding it. OK, or
// NAME_TOO_LONG.
[[nodiscard]] HostError host_existing_name(const char* name, char* out, std::size_t size);
// When `name` is a symbolic link (or a chain of them): *is_link set and the name of the file the
// last link names (which need not exist) in `out`. Otherwise *is_link is clear and `out` is not
// touched. OK, or the error that stopped the walk (NAME_TOO_LONG for a name over 259 bytes).
[[nodiscard]] HostError host_link_target(const char* name, char* out, std::size_t size,
                                         bool* is_link);
// True when both names exist and are one file on disk (however the names are written).
bool host_same_file(const char* first, const char* second);
// Whether the name exists (file or directory), found as host_open would find it. Missing only when
// the system says so (no such file, or a folder of the path missing or no folder, or a name too
// long to be one); unknown when it cannot tell (an I/O error, a stale or timed-out network file,
// a folder that may not be searched), which must never be taken for "missing".
enum class HostPresence { missing, present, unknown };
[[nodiscard]] HostPresence host_path_presence(const char* name);
// True when the name is an existing folder (links followed), found as host_open would find it.
bool host_is_folder(const char* name);
// The current directory with '/' separators, no trailing separator (except for "/").
[[nodiscard]] HostError host_current_dir(char* buffer, std::size_t size);

// Opens a text file for reading line by line (response files); null on failure.
std::FILE* host_open_text(const char* name);

// One line of a response file (`source`) or, when `source` is null, of standard input (edited
// through readline when it is a terminal). The line's end (LF, or CR LF) is not stored; a
// response file ends at a Ctrl-Z byte. At most `size` bytes are read before the line end comes.
// `prompt` is the text already printed on the line the answer is typed on (may be null); the
// line editor redraws it.
enum HostLineStatus : std::uint32_t {
  HOST_LINE_READ,      // the text is in the buffer, zero-terminated
  HOST_LINE_END,       // the source has no more lines
  HOST_LINE_TOO_LONG,  // the text does not fit `size` bytes with its terminator
};
struct HostLine {
  std::size_t length = 0;  // bytes of the line, a NUL byte among them counted
  bool holds_nul = false;  // the text held a NUL byte, so it ends early
};
HostLineStatus host_read_line(std::FILE* source, char* buffer, std::size_t size, HostLine* line,
                              const char* prompt = nullptr);

// The argument text as one string, rebuilt from the shell's words: joined with single blanks,
// a word that is empty or holds a blank or tab wrapped in double quotes (one that already holds a
// double quote taken as it is).
std::string host_argument_text(int argc, const char* const* argv);

// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is closed. Called first
// of all: a file opened while one of them is closed would take its number, and the messages
// meant for the console would be written into it.
void host_fill_standard_handles();

// Notes which descriptors the process was started with, the only ones an output named
// /dev/fd/N may be written through. Called at start-up, before the run opens any file.
void host_note_inherited_descriptors();

// Whether an environment variable is defined (its value does not matter).
bool host_env_defined(const char* name);

// Lead-byte ranges of the process code page: pairs (first, last) ended by (0, 0), at most
// `size` bytes. OK, or an error when the query failed.
[[nodiscard]] HostError host_dbcs_ranges(std::uint8_t* buffer, std::size_t size);

// Writes to standard output (1) or standard error (2) as console text: every CR LF goes out as LF
// alone. Async-signal-safe.
void host_write_standard(int handle, const void* bytes, std::size_t size);

// Installs one handler for every signal that ends a run from the keyboard or from outside
// (SIGINT, SIGQUIT, SIGTERM, SIGHUP), and has the signals of a broken pipe and of an exceeded
// file-size limit ignored, so that the write fails instead.
void host_install_interrupt_handler(void (*handler)(int));
// While held, those signals wait and arrive at the release: a file created in between is known
// to the clean-up before an interrupt can look for it.
void host_hold_interrupts();
void host_release_interrupts();

// Ends the process at once (async-signal-safe).
[[noreturn]] void host_exit(int code);

// Module loading: the demangler module, looked for beside the executable, then in the install's
// module folder (../lib/tarn/ from the executable's folder), then on the ordinary library path.
// Null on failure; failures are not reported.
void* host_load_module(const char* name);
void* host_find_entry(void* module, const char* entry_name);
void host_free_module(void* module);

// Test seams. The program never sets them, and unset they change nothing. A test program may
// make the N-th call (counted from 1 since the seam was set) of the layer's writes, file syncs,
// renames, links and deletes fail as the operating system would with `error_number` (ENOSPC,
// EIO, ...); 0 counts without failing. host_fault_calls tells how many such calls were made.
void host_fail_call(std::uint32_t call_number, int error_number);
std::uint32_t host_fault_calls();
// Called by host_exit before the process ends; a handler that does not return (it throws) lets
// a test run the program's whole flow, its fatal stops included, in one process.
void host_set_exit_handler(void (*handler)(int code));
