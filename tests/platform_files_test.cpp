// Files through the host layer: sharing between processes, links planted under a created name,
// the sync before the new library is renamed into place, moves that must not replace, and the
// signal-safe discard of the file being written.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host.h"
#include "tests/call_interposer.h"
#include "tests/engine_fixture.h"
#include "tests/test_files.h"

namespace {

// A child process that opens `path` in `mode` and holds it until the parent lets it go.
class OtherProcess {
 public:
  // The parent blocks on the first pipe until the child has tried its open, so the outcome is
  // settled when the constructor returns. The second pipe carries no data: closing its writing end
  // is the signal to let go. If a pipe or the fork fails, holding() stays false.
  OtherProcess(const std::string& path, std::uint32_t mode) {
    int to_parent[2];
    int to_child[2];
    if (pipe(to_parent) != 0 || pipe(to_child) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(to_parent[0]);
      // Without this close the child would itself keep the writing end open, and its read below
      // would never see the end of the pipe.
      close(to_child[1]);
      HostHandle handle = 0;
      char result = host_open(path.c_str(), mode, &handle, nullptr) == HostError::OK ? 'y' : 'n';
      if (write(to_parent[1], &result, 1) != 1) _exit(1);
      char ignored;
      // Blocks until the parent closes its end; read then returns 0, which is the normal release.
      // The file stays open and locked until then.
      if (read(to_child[0], &ignored, 1) < 0) _exit(1);
      // _exit skips the exit handlers and the destructors of the objects copied by the fork, so
      // the child does not clean up the parent's scratch folder.
      _exit(0);
    }
    close(to_parent[1]);
    close(to_child[0]);
    release_ = to_child[1];
    char result = 'n';
    // A child that died before answering gives an end of file here, which counts as not holding.
    if (read(to_parent[0], &result, 1) != 1) result = 'n';
    close(to_parent[0]);
    holding_ = result == 'y';
  }
  // The order matters: the child ends only once the pipe is closed, so waiting first would hang.
  // After the wait the child is gone, and its hold on the file with it.
  ~OtherProcess() {
    if (release_ >= 0) close(release_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool holding() const { return holding_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool holding_ = false;
};

// Gives the error number of an open, 0 for success, and closes the file again at once, so one call
// does not stand in the way of the next. It also checks that a handle is set exactly when the open
// succeeded.
std::uint32_t try_open(const std::string& path, std::uint32_t mode) {
  HostHandle handle = 0;
  std::uint32_t code = host_error_number(host_open(path.c_str(), mode, &handle, nullptr));
  if (code == 0) host_close_quietly(handle);
  EXPECT_EQ(code == 0, handle != 0);
  return code;
}

}  // namespace

TEST(HostSharing, AWriterInAnotherProcessExcludesOpensAndDeletes) {
  ScratchDir dir;
  std::string path = dir.file("MYLIB.~~~");
  write_file(path, "being written");
  // The child's mode creates the file if needed but keeps bytes already there, so the last check
  // can still expect the text written above.
  OtherProcess writer(path, HOST_OPEN_CREATE_READ_WRITE);
  ASSERT_TRUE(writer.holding());
  // Counted after the child is started, because the writer object itself keeps one pipe end open
  // in this process.
  int descriptors = open_descriptor_count();
  EXPECT_EQ(try_open(path, HOST_OPEN_READ), 32u);
  EXPECT_EQ(try_open(path, HOST_OPEN_CREATE_READ_WRITE), 32u);
  EXPECT_EQ(try_open(path, HOST_OPEN_CREATE_WRITE), 32u);
  EXPECT_EQ(host_delete(path.c_str()), HostError::SHARING_VIOLATION);
  EXPECT_EQ(host_delete(dir.file("mylib.~~~").c_str()),
            HostError::SHARING_VIOLATION);          // found by its other spelling
  EXPECT_EQ(open_descriptor_count(), descriptors);  // nothing left open by the failures
  // The losing opens neither truncated nor removed the file.
  EXPECT_EQ(read_file(path), "being written");
}

// Two readers get along, but a reader shuts out both an open for writing and a delete. The refused
// HOST_OPEN_CREATE_WRITE must not have truncated the file on its way to failing.
TEST(HostSharing, ReadersShareButExcludeAWriter) {
  ScratchDir dir;
  std::string path = dir.file("a.obj");
  write_file(path, "object");
  OtherProcess reader(path, HOST_OPEN_READ);
  ASSERT_TRUE(reader.holding());
  EXPECT_EQ(try_open(path, HOST_OPEN_READ), 0u);
  EXPECT_EQ(try_open(path, HOST_OPEN_CREATE_WRITE), 32u);
  EXPECT_EQ(host_delete(path.c_str()), HostError::SHARING_VIOLATION);
  EXPECT_EQ(read_file(path), "object");
}

TEST(HostSharing, AFileNobodyHoldsIsDeleted) {
  ScratchDir dir;
  write_file(dir.file("old.bak"), "x");
  EXPECT_EQ(host_delete(dir.file("OLD.BAK").c_str()), HostError::OK);
  EXPECT_FALSE(file_exists(dir.file("old.bak")));
  EXPECT_EQ(host_delete(dir.file("old.bak").c_str()), HostError::FILE_NOT_FOUND);
  // A link is removed itself; its target stays.
  write_file(dir.file("target"), "keep");
  ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
  EXPECT_EQ(host_delete(dir.file("link").c_str()), HostError::OK);
  EXPECT_EQ(read_file(dir.file("target")), "keep");
}

// What a run meets when the holder of the temporary library renames it into place and lets it go
// between this run's open and its lock: the lock then holds the library, under another name; and
// a third run may already hold a new file of the temporary name.
std::string renamed_from;
// These are globals because the hook is a plain function that can capture nothing.
std::string renamed_to;
// Tells the hook what to do and takes its result: -1 means no third run, 0 asks for one, and
// afterwards it is the descriptor that holds the third run's lock.
int third_run = -1;
void rename_before_the_first_lock(int) {
  // The hook removes itself first, so it acts on one lock only. A second call would rename again,
  // and could move the third run's file over the library.
  call_before_every_lock(nullptr);
  ASSERT_EQ(rename(renamed_from.c_str(), renamed_to.c_str()), 0);
  if (third_run == 0) {
    write_file(renamed_from, "a third run's library");
    third_run = open(renamed_from.c_str(), O_RDONLY);
    // flock belongs to the open file, not to the process, so this lock conflicts with one the host
    // layer takes through its own descriptor, just as another process's would.
    ASSERT_EQ(flock(third_run, LOCK_EX), 0);
  }
}

// Each pass lets the name change hands between the host layer's open and its lock. Opening for
// writing must notice that the locked file is no longer the one under the name and make a new one;
// deleting must leave the third run's locked file alone. In both passes the renamed library keeps
// its bytes.
TEST(HostSharing, AFileRenamedBeforeItsLockIsNeitherTruncatedNorDeleted) {
  ScratchDir dir;
  renamed_from = dir.file("lib.~~~");
  renamed_to = dir.file("lib.lib");
  for (bool deleting : {false, true}) {
    SCOPED_TRACE(deleting ? "delete" : "open for writing");
    write_file(renamed_from, "the new library");
    third_run = deleting ? 0 : -1;
    call_before_every_lock(rename_before_the_first_lock);
    if (deleting) {
      EXPECT_EQ(host_delete(renamed_from.c_str()), HostError::SHARING_VIOLATION);
      EXPECT_EQ(read_file(renamed_from), "a third run's library");
      close(third_run);
    } else {
      HostHandle handle = 0;
      bool created = false;
      ASSERT_EQ(host_open(renamed_from.c_str(), HOST_OPEN_CREATE_WRITE, &handle, &created),
                HostError::OK);
      // The name is free after the rename, so a file can be reported as created only if the layer
      // went back to the name instead of keeping the file it had opened first.
      EXPECT_TRUE(created) << "the lock was taken on the renamed file";
      host_close_quietly(handle);
    }
    // Clears the temporary name for the next pass; the hook is taken out too, in case no lock was
    // reached.
    std::remove(renamed_from.c_str());
    call_before_every_lock(nullptr);
    EXPECT_EQ(read_file(renamed_to), "the new library");
  }
}

// One link has a target and one has none. Following the first could truncate the victim; following
// the second would create the absent file. Both create modes must refuse both links.
TEST(HostFiles, ALinkPlantedUnderACreatedNameIsNotFollowed) {
  ScratchDir dir;
  write_file(dir.file("victim"), "keep");
  ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("MYLIB.~~~").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("absent").c_str(), dir.file("DANGLING.~~~").c_str()), 0);
  for (std::uint32_t mode : {HOST_OPEN_CREATE_WRITE, HOST_OPEN_CREATE_READ_WRITE}) {
    EXPECT_NE(try_open(dir.file("MYLIB.~~~"), mode | HOST_OPEN_SYNC_ON_CLOSE), 0u);
    EXPECT_NE(try_open(dir.file("DANGLING.~~~"), mode), 0u);
  }
  EXPECT_EQ(read_file(dir.file("victim")), "keep");
  EXPECT_FALSE(file_exists(dir.file("absent")));
}

// A file made in the place of another gets that file's bits; where they cannot be given, the
// open fails and leaves no file, unless the file system keeps no bits at all (the owner's part
// of them, never wider, then stands).
TEST(HostFiles, AFileThatCannotTakeItsModelsBitsIsNotLeftBehind) {
  ScratchDir dir;
  write_file(dir.file("model"), "old");
  ASSERT_EQ(chmod(dir.file("model").c_str(), 0640), 0);
  // Error 0 lets fchmod work, so the new file gets the model's 0640. EIO is a real failure and
  // leaves no file. EPERM and EOPNOTSUPP count as a file system without bits, and the file stays
  // with the owner's part: 0640 & 0700 = 0600.
  const struct {
    int error_number;
    HostError expected;
    mode_t bits;  // of the file left, when one is
  } cases[] = {{0, HostError::OK, 0640},
               {EIO, HostError::GENERAL_FAILURE, 0},
               {EPERM, HostError::OK, 0600},
               {EOPNOTSUPP, HostError::OK, 0600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error_number);
    // The file of the previous case must go, or the open would find an existing file instead of
    // making one.
    std::remove(dir.file("new").c_str());
    fail_every_fchmod_with(c.error_number);
    HostHandle handle = 0;
    bool created = false;
    HostError code = host_open_like(dir.file("new").c_str(), HOST_OPEN_CREATE_WRITE,
                                    dir.file("model").c_str(), &handle, &created);
    // Lifted before the checks, since a failing ASSERT leaves the test at once and the forced
    // error would reach later tests.
    fail_every_fchmod_with(0);
    EXPECT_EQ(code, c.expected);
    if (handle != 0) host_close_quietly(handle);
    struct stat info {};
    if (c.expected != HostError::OK) {
      EXPECT_FALSE(file_exists(dir.file("new")));
    } else {
      ASSERT_EQ(stat(dir.file("new").c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, c.bits);
    }
  }
}

TEST(HostFiles, WrittenBytesAreReadBackAndCreateWriteTruncates) {
  ScratchDir dir;
  std::string path = dir.file("out.lib");
  HostHandle handle = 0;
  bool created = false;
  ASSERT_EQ(host_open(path.c_str(), HOST_OPEN_CREATE_READ_WRITE, &handle, &created), HostError::OK);
  EXPECT_TRUE(created);
  std::uint32_t count = 0;
  ASSERT_EQ(host_write(handle, "0123456789", 10, &count), HostError::OK);
  EXPECT_EQ(count, 10u);
  std::uint32_t position = 0;
  // From position 4 of the 10 bytes, 6 are left, so the read below asks for 16, gets 6 and still
  // reports OK.
  ASSERT_EQ(host_seek(handle, 4, &position), HostError::OK);
  EXPECT_EQ(position, 4u);
  char bytes[16] = {};
  ASSERT_EQ(host_read(handle, bytes, sizeof bytes, &count), HostError::OK);
  EXPECT_EQ(std::string(bytes, count), "456789");
  EXPECT_EQ(host_close(handle), HostError::OK);

  ASSERT_EQ(host_open(path.c_str(), HOST_OPEN_CREATE_WRITE, &handle, &created), HostError::OK);
  EXPECT_FALSE(created);
  EXPECT_EQ(host_close(handle), HostError::OK);
  EXPECT_EQ(read_file(path), "");
}

// Both files are written and closed alike; only the library has HOST_OPEN_SYNC_ON_CLOSE. The
// listing shows that the sync comes from the flag, and the check before the closes shows that
// writing alone does not cause it.
TEST(HostFiles, TheLibraryBeingWrittenIsSyncedBeforeItsCloseReturns) {
  ScratchDir dir;
  std::string library = dir.file("MYLIB.~~~");
  std::string listing = dir.file("MYLIB.LST");
  HostHandle library_handle = 0;
  HostHandle listing_handle = 0;
  ASSERT_EQ(host_open(library.c_str(), HOST_OPEN_CREATE_READ_WRITE | HOST_OPEN_SYNC_ON_CLOSE,
                      &library_handle, nullptr),
            HostError::OK);
  ASSERT_EQ(host_open(listing.c_str(), HOST_OPEN_CREATE_WRITE, &listing_handle, nullptr),
            HostError::OK);
  std::uint32_t count = 0;
  (void)host_write(library_handle, "lib", 3, &count);
  (void)host_write(listing_handle, "lst", 3, &count);
  EXPECT_FALSE(was_synced(library));
  EXPECT_EQ(host_close(library_handle), HostError::OK);
  EXPECT_EQ(host_close(listing_handle), HostError::OK);
  EXPECT_TRUE(was_synced(library));
  EXPECT_FALSE(was_synced(listing));
}

TEST(HostFiles, AMoveNeverReplacesAndACompletedMoveSyncsTheDirectory) {
  ScratchDir dir;
  mkdir(dir.file("Libs").c_str(), 0777);
  write_file(dir.file("Libs/new.~~~"), "new");
  write_file(dir.file("Libs/mylib.lib"), "old");
  // The target exists as mylib.lib, which differs from the requested name in letter case only. A
  // plain rename on a case-sensitive file system would succeed and leave two libraries of equal
  // name.
  EXPECT_NE(host_move(dir.file("libs/NEW.~~~").c_str(), dir.file("libs/MYLIB.LIB").c_str()),
            HostError::OK);
  EXPECT_EQ(read_file(dir.file("Libs/mylib.lib")), "old");
  EXPECT_EQ(read_file(dir.file("Libs/new.~~~")), "new");
  EXPECT_FALSE(was_synced(dir.file("Libs")));

  // The folder is found as Libs, while the new name, which matches nothing there, is kept as
  // OTHER.LIB.
  EXPECT_EQ(host_move(dir.file("libs/NEW.~~~").c_str(), dir.file("libs/OTHER.LIB").c_str()),
            HostError::OK);
  EXPECT_EQ(read_file(dir.file("Libs/OTHER.LIB")), "new");
  EXPECT_FALSE(file_exists(dir.file("Libs/new.~~~")));
  EXPECT_TRUE(was_synced(dir.file("Libs")));
  EXPECT_EQ(host_move(dir.file("libs/NEW.~~~").c_str(), dir.file("libs/X.LIB").c_str()),
            HostError::FILE_NOT_FOUND);
  // A missing target folder has its own code, distinct from the missing source above.
  EXPECT_EQ(host_move(dir.file("libs/OTHER.LIB").c_str(), dir.file("none/X.LIB").c_str()),
            HostError::PATH_NOT_FOUND);
}

TEST(HostFiles, DiscardClosesAndDeletesTheFileTheHandleWasOpenedOn) {
  ScratchDir dir;
  std::string path = dir.file("MYLIB.~~~");
  HostHandle handle = 0;
  ASSERT_EQ(host_open(path.c_str(), HOST_OPEN_CREATE_READ_WRITE | HOST_OPEN_SYNC_ON_CLOSE, &handle,
                      nullptr),
            HostError::OK);
  int descriptors = open_descriptor_count();
  host_discard_open_file(handle);
  EXPECT_FALSE(file_exists(path));
  EXPECT_EQ(open_descriptor_count(), descriptors - 1);
}

TEST(HostFiles, DiscardLeavesAFileThatHasTakenTheNameSince) {
  ScratchDir dir;
  std::string path = dir.file("MYLIB.~~~");
  HostHandle handle = 0;
  ASSERT_EQ(host_open(path.c_str(), HOST_OPEN_CREATE_WRITE, &handle, nullptr), HostError::OK);
  write_file(dir.file("other"), "someone else's");
  // The rename replaces the opened file, so the handle now refers to a file without a name.
  // Discard must compare the file under the name with its own before deleting, or it would remove
  // the other one.
  ASSERT_EQ(rename(dir.file("other").c_str(), path.c_str()), 0);
  host_discard_open_file(handle);
  EXPECT_EQ(read_file(path), "someone else's");
}

// Another run that opens the name and takes the lock the moment the discarding run lets go.
std::string discarded_name;
bool taken_over = false;
void take_over_after_close(int) {
  // Removed first, because the close at the end of this function would otherwise call the hook
  // again.
  call_after_every_close(nullptr);
  int other = open(discarded_name.c_str(), O_RDONLY);
  // The wanted outcome: the name is already gone when the discarding run closes its file, so
  // taken_over stays false.
  if (other < 0) return;
  taken_over = flock(other, LOCK_EX | LOCK_NB) == 0;
  close(other);
}

TEST(HostFiles, DiscardDeletesTheFileBeforeItLetsGoOfIt) {
  ScratchDir dir;
  discarded_name = dir.file("lib.~~~");
  HostHandle handle = 0;
  ASSERT_EQ(host_open(discarded_name.c_str(), HOST_OPEN_CREATE_WRITE, &handle, nullptr),
            HostError::OK);
  // Set only after the open, so that a close made during the open cannot use up the hook, which
  // works once.
  call_after_every_close(take_over_after_close);
  host_discard_open_file(handle);
  call_after_every_close(nullptr);
  EXPECT_FALSE(taken_over) << "another run could take the file over before it was deleted";
  EXPECT_FALSE(file_exists(discarded_name));
}

// MYLIB.~~~ is spelt as on disk and goes; OTHER.~~~ differs from other.~~~ in case, so that file
// stays. The calls' results are not looked at; the listing shows the effect.
TEST(HostFiles, DeleteExactConvertsSeparatorsButSearchesNoOtherSpelling) {
  ScratchDir dir;
  write_file(dir.file("MYLIB.~~~"), "x");
  write_file(dir.file("other.~~~"), "x");
  host_delete_exact((dir.path() + "\\MYLIB.~~~").c_str());
  host_delete_exact((dir.path() + "\\OTHER.~~~").c_str());
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"other.~~~"});
}

TEST(HostFiles, TheCurrentDirectoryAndTextFilesAreFound) {
  char buffer[4096];
  ASSERT_EQ(host_current_dir(buffer, sizeof buffer), HostError::OK);
  char expected[4096];
  ASSERT_NE(getcwd(expected, sizeof expected), nullptr);
  EXPECT_STREQ(buffer, expected);
  // Two bytes hold just "/" and its terminator, so this check needs a current directory other than
  // the root.
  char tiny[2];
  EXPECT_EQ(host_current_dir(tiny, sizeof tiny), HostError::NAME_TOO_LONG);

  ScratchDir dir;
  write_file(dir.file("cmds.rsp"), "+a.obj\r\n");
  std::FILE* text = host_open_text((dir.path() + "\\CMDS.RSP").c_str());
  ASSERT_NE(text, nullptr);
  char line[32] = {};
  ASSERT_NE(std::fgets(line, sizeof line, text), nullptr);
  EXPECT_STREQ(line, "+a.obj\r\n");
  std::fclose(text);
  EXPECT_EQ(host_open_text(dir.file("none.rsp").c_str()), nullptr);
  // On Linux, fopen for reading succeeds on a directory and only the reads fail, so the layer has
  // to refuse it by itself.
  EXPECT_EQ(host_open_text(dir.path().c_str()), nullptr) << "a directory holds no lines";
}

// The engine turns a short count into its disk-full failure, so the bytes that did fit must be
// reported as written, and a write with no room at all must say "disk full". Run in a child, as
// the file-size limit would bind the whole test process.
TEST(HostFiles, AWriteThatHitsTheSizeLimitIsShortThenDiskFull) {
  ScratchDir dir;
  std::string path = dir.file("full.lib");
  pid_t child = fork();
  if (child == 0) {
    // The default action of SIGXFSZ would kill the child at the limit; ignored, the write returns
    // an error the host layer can translate.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {5, 5};
    setrlimit(RLIMIT_FSIZE, &limit);
    HostHandle handle = 0;
    if (host_open(path.c_str(), HOST_OPEN_CREATE_WRITE, &handle, nullptr) != HostError::OK)
      _exit(10);
    std::uint32_t written = 0;
    // Of 10 bytes only 5 fit below the limit: the call reports OK with a count of 5. The next
    // write starts at the limit, fits nothing and must report DISK_FULL with 0. The exit code
    // tells the parent which step failed.
    if (host_write(handle, "0123456789", 10, &written) != HostError::OK || written != 5) _exit(11);
    if (host_write(handle, "0123456789", 10, &written) != HostError::DISK_FULL || written != 0)
      _exit(12);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(path), "01234");
}

namespace {

TEST(HostFiles, ACopiedRangeLandsAtTheTargetsEndInTheKernelOrThroughTheBuffer) {
  ScratchDir dir;
  std::string source_bytes;
  // The largest product, 199999 * 7919 = 1583792081, fits in an int. The bytes repeat only every
  // 2048, so a copy shifted by less than that is noticed.
  for (int i = 0; i < 200000; ++i) source_bytes.push_back(static_cast<char>((i * 7919) >> 3));
  write_file(dir.file("source"), source_bytes);
  // A target opened for appending refuses the copy in the kernel, so the buffer takes it.
  for (bool append : {false, true}) {
    write_file(dir.file("target"), "head");
    HostHandle from = 0;
    ASSERT_EQ(host_open(dir.file("source").c_str(), HOST_OPEN_READ, &from, nullptr), HostError::OK);
    int fd = open(dir.file("target").c_str(), O_WRONLY | (append ? O_APPEND : 0));
    ASSERT_GE(fd, 0);
    // The copy goes to the target's current position; without this seek the pass without O_APPEND
    // would overwrite "head".
    ASSERT_EQ(lseek(fd, 0, SEEK_END), 4);
    // A handle is the descriptor plus one, which leaves 0 free to mean no handle.
    HostHandle to = static_cast<HostHandle>(fd + 1);
    std::uint32_t copied = 0;
    EXPECT_EQ(host_copy_range(from, 1000, to, 150000, &copied), HostError::OK);
    EXPECT_EQ(copied, 150000u);
    // A range past the source's end is copied as far as the source goes.
    EXPECT_EQ(host_copy_range(from, 199990, to, 100, &copied), HostError::OK);
    EXPECT_EQ(copied, 10u);
    close(fd);
    host_close_quietly(from);
    // Compared inside EXPECT_TRUE, so a failure does not print both strings of 150014 bytes.
    EXPECT_TRUE(read_file(dir.file("target")) ==
                "head" + source_bytes.substr(1000, 150000) + source_bytes.substr(199990))
        << append;
  }
}

// Runs in a child because the limits bind the whole process, and a lowered hard limit cannot be
// raised again without privileges. Each exit code from 2 to 7 names the step that failed.
TEST(HostFiles, TheOpenFileLimitIsRaisedToTheHardOneAndLeavesAReserve) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 200) _exit(2);
    // Caps the hard limit at 4096, which also turns an unlimited one into a definite number to
    // compare with.
    rlim_t hard = limit.rlim_max > 4096 ? 4096 : limit.rlim_max;
    limit = {40, hard};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
    // The budget is the soft limit less a reserve of 32: 40 - 32 = 8. After the raise it is hard -
    // 32, for example 4096 - 32 = 4064, so it must follow the limit in force and not an earlier
    // answer.
    if (host_open_file_budget() != 8) _exit(4);
    host_raise_open_file_limit();
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur != hard || host_open_file_budget() != hard - 32) _exit(5);
    // A limit below the reserve must give 0; an unsigned 20 - 32 would wrap round to a huge
    // budget.
    limit = {20, 20};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(6);
    _exit(host_open_file_budget() == 0 ? 0 : 7);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
