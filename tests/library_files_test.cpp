// The files a run makes and replaces, as a Linux user sees them: the letter case of the names
// TARN makes, temporary and backup names that must stay in the library's folder, a library that
// is a symbolic link, and the permission bits a replacing file keeps.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>

#include <cstdio>

#include <string>
#include <vector>

#include "base/run_settings.h"
#include "frontend/program_flow.h"
#include "tests/call_interposer.h"
#include "tests/linker_check.h"
#include "tests/message_texts.h"
#include "tests/omf_builder.h"
#include "tests/run_tarn.h"
#include "tests/test_files.h"

namespace {

std::string make_object(const ScratchDir& dir, const std::string& file, const std::string& name) {
  std::string bytes = omf::code_object(name + ".asm", {name + "_entry"});
  write_file(dir.file(file), bytes);
  return bytes;
}

RunOptions plain_names() {
  RunOptions options;
  options.unset_env = {"NO_DEFAULT_EXT"};
  return options;
}

mode_t permissions_of(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

mode_t current_umask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

TEST(MadeNames, TakeTheCaseOfTheNameTheyExtend) {
  struct Step {
    std::vector<std::string> words;
    std::vector<std::string> folder;  // afterwards
  };
  const Step steps[] = {
      {{"/q", "mylib", "+alpha", ";"}, {"ALPHA.OBJ", "alpha.obj", "mylib.lib"}},
      {{"/q", "MYLIB2", "+ALPHA", ";"}, {"ALPHA.OBJ", "MYLIB2.LIB", "alpha.obj", "mylib.lib"}},
      // The backups, and a new library named without extension.
      {{"/q", "mylib", "-alpha", ",", ",", "out", ";"},
       {"ALPHA.OBJ", "MYLIB2.LIB", "alpha.obj", "mylib.lib", "out.lib"}},
      {{"/q", "mylib", "+ALPHA", ";"},
       {"ALPHA.OBJ", "MYLIB2.LIB", "alpha.obj", "mylib.bak", "mylib.lib", "out.lib"}},
      {{"/q", "MYLIB2", "-ALPHA", ";"},
       {"ALPHA.OBJ", "MYLIB2.BAK", "MYLIB2.LIB", "alpha.obj", "mylib.bak", "mylib.lib", "out.lib"}},
  };
  ScratchDir dir;
  make_object(dir, "alpha.obj", "alpha");
  make_object(dir, "ALPHA.OBJ", "ALPHA");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.words[1] + " " + step.words[2]);
    RunResult r = run_tarn_in(dir, step.words, plain_names());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(list_dir(dir.path()), step.folder);
  }
  // An extraction writes the object under the operand's name with the extension in its case.
  ScratchDir out;
  RunResult r =
      run_tarn_in(out, {"/q", "\"" + dir.file("mylib") + "\"", "*alpha", ";"}, plain_names());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(list_dir(out.path()), std::vector<std::string>{"alpha.obj"});
}

TEST(MadeNames, TemporaryAndBackupNamesOutsideTheLibrarysFolderAreRefused) {
  // With names keeping their extensions, the last three characters of sub/.a reach back over
  // the separator: its names would be ../sub~~~ and ../subBAK, where another file may stand.
  for (const char* name : {"sub/.a", "sub/x.", "sub/.."}) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    make_object(dir, "alpha.obj", "alpha");
    mkdir(dir.file("sub").c_str(), 0777);
    write_file(dir.file("subBAK"), "a stranger's file");
    RunOptions keep_extensions;
    keep_extensions.env = {"NO_DEFAULT_EXT="};
    RunResult r = run_tarn_in(dir, {"/q", "\"" + std::string(name) + "\"", "+alpha.obj", ";"},
                              keep_extensions);
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_TRUE(shows_message(r.err, 7, dir.file(name).c_str())) << r.err;
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"alpha.obj", "sub", "subBAK"}));
    EXPECT_TRUE(list_dir(dir.file("sub")).empty());
    EXPECT_EQ(read_file(dir.file("subBAK")), "a stranger's file");
  }
}

TEST(LinkedLibrary, IsUpdatedWhereTheLinkLeads) {
  struct Case {
    const char* link;     // the link's text
    const char* library;  // what the link finally names, from the scratch folder
    const char* backup;
  };
  const Case cases[] = {{"store/real.lib", "store/real.lib", "store/real.bak"},
                        {"chain.lib", "store/real.lib", "store/real.bak"},  // a link to a link
                        {"store/real.a", "store/real.a", "store/reabak"}};  // another extension
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    ScratchDir dir;
    mkdir(dir.file("store").c_str(), 0777);
    make_object(dir, "alpha.obj", "alpha");
    make_object(dir, "beta.obj", "beta");
    ASSERT_EQ(run_tarn_in(dir, {"/q", "first", "+alpha", ";"}, plain_names()).exit_code, 0);
    std::rename(dir.file("first.lib").c_str(), dir.file(c.library).c_str());
    const std::string old_library = read_file(dir.file(c.library));
    if (std::string(c.link) == "chain.lib")
      symlink("store/real.lib", dir.file("chain.lib").c_str());
    ASSERT_EQ(symlink(c.link, dir.file("lib.lib").c_str()), 0);

    RunResult r = run_tarn_in(dir, {"/q", "lib", "+beta", ";"}, plain_names());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(is_symbolic_link(dir.file("lib.lib")));
    EXPECT_LIBRARY_OK(dir.file(c.library));
    EXPECT_NE(read_file(dir.file("lib.lib")).find("beta"), std::string::npos);
    // The backup lies beside the library and holds the old bytes; nothing lies beside the link.
    EXPECT_EQ(read_file(dir.file(c.backup)), old_library);
    std::vector<std::string> top = {"alpha.obj", "beta.obj", "lib.lib", "store"};
    if (std::string(c.link) == "chain.lib") top.insert(top.begin() + 2, "chain.lib");
    EXPECT_EQ(list_dir(dir.path()), top);
    EXPECT_EQ(list_dir(dir.file("store")).size(), 2u);
  }
}

// The link names its target in another letter case than the file on disk has. Reading and
// replacing must find the same file: the old library is read, backed up and replaced, never
// taken for missing and replaced by a library without its modules.
TEST(LinkedLibrary, ALinkThatNamesItsTargetInAnotherCaseUpdatesThatLibrary) {
  ScratchDir dir;
  mkdir(dir.file("store").c_str(), 0777);
  make_object(dir, "alpha.obj", "alpha");
  make_object(dir, "beta.obj", "beta");
  ASSERT_EQ(run_tarn_in(dir, {"/q", "first", "+alpha", "+beta", ";"}, plain_names()).exit_code, 0);
  std::rename(dir.file("first.lib").c_str(), dir.file("store/Real.LIB").c_str());
  const std::string old_library = read_file(dir.file("store/Real.LIB"));
  ASSERT_EQ(symlink("store/real.lib", dir.file("lib.lib").c_str()), 0);

  // A run that only reads finds it too.
  std::remove(dir.file("alpha.obj").c_str());
  RunResult read = run_tarn_in(dir, {"/q", "lib", "*alpha", ";"}, plain_names());
  EXPECT_EQ(read.exit_code, 0) << read.err;
  EXPECT_TRUE(file_exists(dir.file("alpha.obj")));

  RunResult r = run_tarn_in(dir, {"/q", "lib", "-beta", ";"}, plain_names());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(is_symbolic_link(dir.file("lib.lib")));
  EXPECT_LIBRARY_OK(dir.file("store/Real.LIB"));
  const std::string updated = read_file(dir.file("store/Real.LIB"));
  EXPECT_NE(updated.find("alpha"), std::string::npos);
  EXPECT_EQ(updated.find("beta"), std::string::npos);
  EXPECT_EQ(read_file(dir.file("store/real.bak")), old_library);
  EXPECT_EQ(list_dir(dir.file("store")), (std::vector<std::string>{"Real.LIB", "real.bak"}));

  // A link that leads to a file as written, or to nothing, is read through its own name, which
  // messages show.
  ASSERT_EQ(symlink("store", dir.file("folder.lib").c_str()), 0);
  RunResult unreadable = run_tarn_in(dir, {"/q", "folder", "+alpha", ";"}, plain_names());
  EXPECT_EQ(unreadable.exit_code, 8);
  EXPECT_TRUE(shows_message(unreadable.err, 8, dir.file("folder.lib").c_str())) << unreadable.err;
  ASSERT_EQ(symlink("store/none.lib", dir.file("none.lib").c_str()), 0);
  RunResult missing = run_tarn_in(dir, {"/q", "none", "*alpha", ";"}, plain_names());
  EXPECT_NE(missing.exit_code, 0);
  EXPECT_TRUE(shows_message(missing.err, 7, dir.file("none.lib").c_str())) << missing.err;
}

namespace {

// The file each rename of a run put in place of another, in a child running the whole program.
std::string renamed_from;

void note_rename(const char* from, const char*) {
  if (renamed_from.empty()) renamed_from = from;
}

[[noreturn]] void update_noting_rename(const ScratchDir& dir, std::vector<const char*> argv) {
  if (chdir(dir.path().c_str()) != 0) std::_Exit(99);
  run_settings_reset();
  call_before_every_rename(note_rename);
  int code = run_program(static_cast<int>(argv.size()), argv.data());
  write_file(dir.file("renamed.txt"), renamed_from);
  std::_Exit(code);
}

}  // namespace

// Runs on one library must meet at one temporary file, whose lock lets one of them write at a
// time: through a link that names the library in another letter case, the temporary name follows
// the library's spelling on disk, as it does for a name typed in another case.
TEST(LinkedLibrary, ALinkInAnotherCaseWritesTheTemporaryFileThatADirectRunWrites) {
  ScratchDir dir;
  mkdir(dir.file("store").c_str(), 0777);
  make_object(dir, "alpha.obj", "alpha");
  make_object(dir, "beta.obj", "beta");
  ASSERT_EQ(run_tarn_in(dir, {"/q", "first", "+alpha", ";"}, plain_names()).exit_code, 0);
  std::rename(dir.file("first.lib").c_str(), dir.file("store/Real.LIB").c_str());
  ASSERT_EQ(symlink("store/real.lib", dir.file("lib.lib").c_str()), 0);
  for (const char* name : {"lib", "store/real"}) {
    SCOPED_TRACE(name);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) update_noting_rename(dir, {"tarn", "/q", "/nob", name, "-+beta", ";"});
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(dir.file("renamed.txt")), dir.file("store/Real.~~~"));
  }
}

TEST(LinkedLibrary, ANewLibraryNamedByALinkIsWrittenWhereItLeads) {
  for (bool older : {true, false}) {
    SCOPED_TRACE(older ? "a link to an older file" : "a link that leads nowhere");
    ScratchDir dir;
    mkdir(dir.file("store").c_str(), 0777);
    make_object(dir, "alpha.obj", "alpha");
    ASSERT_EQ(run_tarn_in(dir, {"/q", "lib", "+alpha", ";"}, plain_names()).exit_code, 0);
    if (older) write_file(dir.file("store/out.lib"), "older output");
    ASSERT_EQ(symlink("store/out.lib", dir.file("out.lib").c_str()), 0);
    RunResult r =
        run_tarn_in(dir, {"/q", "lib", "-alpha", ",", ",", "out.lib", ";"}, plain_names());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(is_symbolic_link(dir.file("out.lib")));
    EXPECT_LIBRARY_OK(dir.file("store/out.lib"));
    EXPECT_EQ(list_dir(dir.file("store")), std::vector<std::string>{"out.lib"});
  }
}

// An object file that is a symbolic link is written where the link leads, as a library is: the
// link stays a link, an older file there is replaced, and nothing is left beside the link.
TEST(LinkedLibrary, AnExtractionNamedByALinkIsWrittenWhereItLeads) {
  for (bool older : {true, false}) {
    SCOPED_TRACE(older ? "a link to an older object" : "a link that leads nowhere");
    ScratchDir dir;
    mkdir(dir.file("store").c_str(), 0777);
    const std::string alpha = make_object(dir, "alpha.obj", "alpha");
    ASSERT_EQ(run_tarn_in(dir, {"/q", "lib", "+alpha", ";"}, plain_names()).exit_code, 0);
    std::remove(dir.file("alpha.obj").c_str());
    if (older) write_file(dir.file("store/out.obj"), "an older object");
    ASSERT_EQ(symlink("store/out.obj", dir.file("alpha.obj").c_str()), 0);
    RunResult r = run_tarn_in(dir, {"/q", "lib", "*alpha", ";"}, plain_names());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(is_symbolic_link(dir.file("alpha.obj")));
    EXPECT_EQ(read_file(dir.file("store/out.obj")), alpha);
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"alpha.obj", "lib.lib", "store"}));
    EXPECT_EQ(list_dir(dir.file("store")), std::vector<std::string>{"out.obj"});
  }
}

// A link that leads to a file an extraction of the same run wrote is not written through, or it
// would replace that module's file: the link gives way to a file of its own, and both come out.
TEST(LinkedLibrary, AnExtractionDoesNotReachAFileTheRunWroteThroughALink) {
  const std::vector<std::vector<std::string>> commands = {{"/q", "lib", "*alpha", "*beta", ";"},
                                                          {"lib", "--extract-all"}};
  for (const std::vector<std::string>& words : commands) {
    SCOPED_TRACE(words.back());
    ScratchDir dir;
    const std::string alpha = make_object(dir, "alpha.obj", "alpha");
    const std::string beta = make_object(dir, "beta.obj", "beta");
    ASSERT_EQ(run_tarn_in(dir, {"/q", "lib", "+alpha", "+beta", ";"}, plain_names()).exit_code, 0);
    std::remove(dir.file("alpha.obj").c_str());
    std::remove(dir.file("beta.obj").c_str());
    ASSERT_EQ(symlink("alpha.obj", dir.file("beta.obj").c_str()), 0);
    RunResult r = run_tarn_in(dir, words, plain_names());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir.file("alpha.obj")), alpha);
    EXPECT_FALSE(is_symbolic_link(dir.file("beta.obj")));
    EXPECT_EQ(read_file(dir.file("beta.obj")), beta);
    EXPECT_EQ(list_dir(dir.path()),
              (std::vector<std::string>{"alpha.obj", "beta.obj", "lib.lib"}));
  }
  // The same name again writes where the link leads again: the link stays.
  ScratchDir dir;
  const std::string alpha = make_object(dir, "alpha.obj", "alpha");
  ASSERT_EQ(run_tarn_in(dir, {"/q", "lib", "+alpha", ";"}, plain_names()).exit_code, 0);
  std::remove(dir.file("alpha.obj").c_str());
  ASSERT_EQ(symlink("out.obj", dir.file("alpha.obj").c_str()), 0);
  RunResult r = run_tarn_in(dir, {"/q", "lib", "*alpha", "*alpha", ";"}, plain_names());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(is_symbolic_link(dir.file("alpha.obj")));
  EXPECT_EQ(read_file(dir.file("out.obj")), alpha);
}

TEST(FileModes, AReplacingFileKeepsTheBitsOfTheFileItReplaces) {
  for (mode_t bits : {mode_t{0600}, mode_t{0640}, mode_t{0664}}) {
    SCOPED_TRACE(bits);
    ScratchDir dir;
    make_object(dir, "alpha.obj", "alpha");
    make_object(dir, "beta.obj", "beta");
    ASSERT_EQ(run_tarn_in(dir, {"/q", "lib", "+alpha", ";"}, plain_names()).exit_code, 0);

    // An update in place.
    chmod(dir.file("lib.lib").c_str(), bits);
    ASSERT_EQ(run_tarn_in(dir, {"/q", "lib", "+beta", ";"}, plain_names()).exit_code, 0);
    EXPECT_EQ(permissions_of(dir.file("lib.lib")), bits);

    // A new library in place of an older file of its name.
    write_file(dir.file("out.lib"), "older output");
    chmod(dir.file("out.lib").c_str(), bits);
    ASSERT_EQ(
        run_tarn_in(dir, {"/q", "lib", "-beta", ",", ",", "out", ";"}, plain_names()).exit_code, 0);
    EXPECT_EQ(permissions_of(dir.file("out.lib")), bits);

    // An extracted object in place of an older file.
    chmod(dir.file("alpha.obj").c_str(), bits);
    ASSERT_EQ(run_tarn_in(dir, {"/q", "lib", "*alpha", ";"}, plain_names()).exit_code, 0);
    EXPECT_EQ(permissions_of(dir.file("alpha.obj")), bits);
  }
  // Files that replace nothing get 0666 less the umask.
  ScratchDir dir;
  make_object(dir, "alpha.obj", "alpha");
  ASSERT_EQ(run_tarn_in(dir, {"/q", "lib", "+alpha", ";"}, plain_names()).exit_code, 0);
  std::remove(dir.file("alpha.obj").c_str());
  ASSERT_EQ(run_tarn_in(dir, {"/q", "lib", "*alpha", ";"}, plain_names()).exit_code, 0);
  const mode_t fresh = 0666 & ~current_umask();
  EXPECT_EQ(permissions_of(dir.file("lib.lib")), fresh);
  EXPECT_EQ(permissions_of(dir.file("alpha.obj")), fresh);
}

namespace {

// The permission bits and the group of the temporary library when the run locks it, right after
// its creation and before a byte is written; -1 when it was never seen.
int temporary_bits = -1;
long temporary_group = -1;
const ScratchDir* bits_dir = nullptr;

void note_temporary_bits(int fd) {
  if (descriptor_path(fd) != bits_dir->file("lib.~~~")) return;
  struct stat info {};
  if (temporary_bits < 0 && fstat(fd, &info) == 0) {
    temporary_bits = info.st_mode & 0777;
    temporary_group = static_cast<long>(info.st_gid);
  }
}

// In a child: one update of lib.lib; the bits seen are written to bits.txt.
[[noreturn]] void update_noting_bits(const ScratchDir& dir) {
  if (chdir(dir.path().c_str()) != 0) std::_Exit(99);
  run_settings_reset();
  bits_dir = &dir;
  call_before_every_lock(note_temporary_bits);
  const char* argv[] = {"tarn", "/q", "lib", "+beta", ";"};
  int code = run_program(5, argv);
  write_file(dir.file("bits.txt"), std::to_string(temporary_bits));
  write_file(dir.file("group.txt"), std::to_string(temporary_group));
  std::_Exit(code);
}

}  // namespace

// A group other than the run's own that the run may give to a file: any group for root, else one
// of the user's other groups; the run's own group when there is none.
gid_t second_group() {
  if (geteuid() == 0) return 4242;
  gid_t groups[64];
  int count = getgroups(64, groups);
  gid_t other = getegid();
  for (int i = 0; i < count; ++i)
    if (groups[i] != getegid()) other = groups[i];
  return other;
}

TEST(FileModes, TheTemporaryLibraryIsNeverMoreWidelyOpenThanTheLibrary) {
  // The last case: a library of another group, whose members may read it. Until the temporary
  // file has that group, the run's own group must not be able to open it.
  struct Case {
    mode_t bits;
    bool other_group;
  };
  for (Case c : {Case{0600, false}, Case{0640, false}, Case{0640, true}}) {
    const mode_t bits = c.bits;
    SCOPED_TRACE(bits);
    if (c.other_group && second_group() == getegid()) continue;
    ScratchDir dir;
    make_object(dir, "alpha.obj", "alpha");
    make_object(dir, "beta.obj", "beta");
    ASSERT_EQ(run_tarn_in(dir, {"/q", "lib", "+alpha", ";"}, plain_names()).exit_code, 0);
    chmod(dir.file("lib.lib").c_str(), bits);
    if (c.other_group) {
      ASSERT_EQ(chown(dir.file("lib.lib").c_str(), static_cast<uid_t>(-1), second_group()), 0);
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) update_noting_bits(dir);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const int seen = std::stoi(read_file(dir.file("bits.txt")));
    ASSERT_GE(seen, 0);
    EXPECT_EQ(static_cast<mode_t>(seen) & ~bits, 0u) << std::oct << seen;
    const long group = std::stol(read_file(dir.file("group.txt")));
    if (c.other_group && group != static_cast<long>(second_group())) {
      EXPECT_EQ(static_cast<mode_t>(seen) & 077, 0u) << std::oct << seen << " group " << group;
    }
    EXPECT_EQ(permissions_of(dir.file("lib.lib")), bits);
  }
}

TEST(FileModes, AReplacingFileKeepsTheGroupOfTheFileItReplacesWhereTheRunMayGiveIt) {
  // A group other than the run's own that the run may give: any group for root, else one of the
  // user's other groups.
  gid_t other = 4242;
  if (geteuid() != 0) {
    gid_t groups[64];
    int count = getgroups(64, groups);
    other = getegid();
    for (int i = 0; i < count; ++i)
      if (groups[i] != getegid()) other = groups[i];
  }
  // Nothing to show where the run may give no other group.
  if (other == getegid()) GTEST_SKIP() << "the user running the tests has no second group";
  ScratchDir dir;
  make_object(dir, "alpha.obj", "alpha");
  make_object(dir, "beta.obj", "beta");
  ASSERT_EQ(run_tarn_in(dir, {"/q", "lib", "+alpha", ";"}, plain_names()).exit_code, 0);
  ASSERT_EQ(chown(dir.file("lib.lib").c_str(), static_cast<uid_t>(-1), other), 0);
  chmod(dir.file("lib.lib").c_str(), 0640);
  ASSERT_EQ(run_tarn_in(dir, {"/q", "lib", "+beta", ";"}, plain_names()).exit_code, 0);
  struct stat info {};
  ASSERT_EQ(stat(dir.file("lib.lib").c_str(), &info), 0);
  EXPECT_EQ(info.st_gid, other);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(FileModes, AReplacingFileKeepsTheOwnerOfTheFileItReplacesWhereTheRunMayGiveIt) {
  // Only root may give a file to another user: a `sudo make` on a user's library must leave the
  // user the owner, or a library of bits 0600 is lost to them.
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  const uid_t other = 4243;
  struct Case {
    const char* file;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"lib.lib", {"/q", "lib", "+beta", ";"}},
      {"alpha.obj", {"/q", "lib", "*alpha", ";"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ScratchDir dir;
    make_object(dir, "alpha.obj", "alpha");
    make_object(dir, "beta.obj", "beta");
    ASSERT_EQ(run_tarn_in(dir, {"/q", "lib", "+alpha", ";"}, plain_names()).exit_code, 0);
    ASSERT_EQ(chown(dir.file(c.file).c_str(), other, static_cast<gid_t>(-1)), 0);
    chmod(dir.file(c.file).c_str(), 0600);
    ASSERT_EQ(run_tarn_in(dir, c.words, plain_names()).exit_code, 0);
    struct stat info {};
    ASSERT_EQ(stat(dir.file(c.file).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, other);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

TEST(InputFiles, ANamedPipeWithoutAWriterReadsAsEmptyAndOneFedByACommandIsRead) {
  // A pipe nobody writes to must not hold the run: it is read as it stands, empty, and the run
  // says so; the library stays as it was and the pipe stays a pipe.
  struct Case {
    std::vector<std::string> words;
    const char* pipe;
  };
  const Case cases[] = {
      {{"/q", "lib", "+a", ";"}, "lib.lib"},
      {{"/q", "lib", "+p", ";"}, "p.obj"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pipe);
    ScratchDir dir;
    make_object(dir, "a.obj", "alpha");
    ASSERT_EQ(mkfifo(dir.file(c.pipe).c_str(), 0644), 0);
    RunResult r = run_tarn_in(dir, c.words, plain_names());
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.err, console_text(message_text(8, dir.file(c.pipe).c_str())));
    struct stat info {};
    ASSERT_EQ(lstat(dir.file(c.pipe).c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"a.obj", c.pipe}));
  }
  // An object piped in by a command is read as an object file is.
  ScratchDir dir;
  make_object(dir, "a.obj", "alpha");
  RunOptions piped = plain_names();
  piped.env.push_back("NO_DEFAULT_EXT=");
  piped.stdin_text = read_file(dir.file("a.obj"));
  RunResult r = run_tarn_in(dir, {"/q", "lib.lib", "+/dev/stdin", ";"}, piped);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(read_file(dir.file("lib.lib")).find("alpha"), std::string::npos);
}
