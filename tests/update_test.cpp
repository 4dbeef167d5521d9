// Whole runs of the program that create, update and extract from libraries: what is left on
// disk, the return code, and that nothing is lost when a run fails or is interrupted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/run_settings.h"
#include "frontend/program_flow.h"
#include "tests/call_interposer.h"
#include "tests/linker_check.h"
#include "tests/linker_view.h"
#include "tests/message_texts.h"
#include "tests/omf_builder.h"
#include "tests/run_tarn.h"
#include "tests/test_files.h"

namespace {

// An object file `name`.obj holding one module with the given publics and externals.
std::string make_object(const ScratchDir& dir, const std::string& name,
                        const std::vector<std::string>& publics,
                        const std::vector<std::string>& externals = {}) {
  std::string bytes = omf::code_object(name + ".asm", publics, externals, "\x90\x90\x90\xC3");
  write_file(dir.file(name + ".obj"), bytes);
  return bytes;
}

struct stat stat_of(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st;
}

bool same_mtime(const struct stat& a, const struct stat& b) {
  return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Every name in the folder that looks like a temporary file of the program.
std::vector<std::string> temporaries(const ScratchDir& dir) {
  std::vector<std::string> found;
  for (const std::string& name : list_dir(dir.path()))
    if (name.find("~") != std::string::npos) found.push_back(name);
  return found;
}

}  // namespace

TEST(UpdateRun, EmptyLibrariesHaveTheirExactSizes) {
  ScratchDir dir;
  RunResult quiet = run_tarn_in(dir, {"/q", "new.lib;"});
  EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
  std::string with_ext = read_file(dir.file("new.lib"));
  EXPECT_EQ(with_ext.size(), 1539u);
  EXPECT_EQ(with_ext.substr(1536), std::string("\xF2\x00\x00", 3));
  EXPECT_EQ(with_ext.substr(0, 16),
            std::string("\xF0\x0D\x00\x00\x02\x00\x00\x02\x00\x00ZEP\0\0\0", 16));
  EXPECT_EQ(static_cast<unsigned char>(with_ext[16]), 0xF1);
  EXPECT_LIBRARY_OK(dir.file("new.lib"));

  // /nologo also switches the extended dictionary off.
  RunResult nologo = run_tarn_in(dir, {"/nologo", "new2.lib;"});
  EXPECT_EQ(nologo.exit_code, 0) << nologo.err;
  EXPECT_EQ(read_file(dir.file("new2.lib")).size(), 1536u);
  EXPECT_LIBRARY_OK(dir.file("new2.lib"));

  // With 512-byte pages the end record starts on a 512-byte boundary and is 512 bytes long.
  RunResult wide = run_tarn_in(dir, {"/nologo", "/pagesize:512", "wide.lib;"});
  EXPECT_EQ(wide.exit_code, 0) << wide.err;
  std::string wide_lib = read_file(dir.file("wide.lib"));
  ASSERT_EQ(wide_lib.size(), 512u + 512u + 1024u);
  EXPECT_EQ(wide_lib.substr(512, 3), std::string("\xF1\xFD\x01", 3));    // 512 - 3
  EXPECT_EQ(wide_lib.substr(3, 4), std::string("\x00\x04\x00\x00", 4));  // dictionary at 1,024
  EXPECT_LIBRARY_OK(dir.file("wide.lib"));
  EXPECT_TRUE(temporaries(dir).empty());
}

TEST(UpdateRun, CreateFromObjectsAndExtractThemBackElsewhere) {
  ScratchDir dir;
  std::string a = make_object(dir, "a", {"alpha"}, {"beta"});
  std::string b = make_object(dir, "b", {"beta"});
  RunResult made = run_tarn_in(dir, {"/nologo", "lib.lib", "+a.obj", "+b.obj;"});
  EXPECT_EQ(made.exit_code, 0) << made.err;
  EXPECT_LIBRARY_OK(dir.file("lib.lib"));
  EXPECT_FALSE(file_exists(dir.file("lib.bak")));  // nothing to back up

  ScratchDir other;
  write_file(other.file("lib.lib"), read_file(dir.file("lib.lib")));
  // The operand rule gives b the extension ".OBJ".
  RunResult out = run_tarn_in(other, {"/nologo", "lib.lib", "*a.obj", "*b;"});
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_TRUE(read_file(other.file("a.obj")) == a);
  EXPECT_TRUE(read_file(other.file("b.obj")) == b);
}

TEST(UpdateRun, ModulesOfOnePageAndOfOnePageAndOneByte) {
  // With 32-byte pages p1, with the library-module comment the library adds (9 bytes for the
  // name "p1"), fills one page exactly; p2 is one byte longer.
  ScratchDir dir;
  std::size_t frame =
      omf::theadr("p1").size() + omf::ledata(1, 0, "").size() + omf::modend().size();
  std::string data(32 - 9 - frame, 'x');
  write_file(dir.file("p1.obj"), omf::theadr("p1") + omf::ledata(1, 0, data) + omf::modend());
  write_file(dir.file("p2.obj"), omf::theadr("p2") + omf::ledata(1, 0, data + "y") + omf::modend());
  write_file(dir.file("p3.obj"), omf::object_module("p3", {"three"}));
  RunResult r = run_tarn_in(dir, {"/nologo", "/pagesize:32", "pages.lib", "+p1", "+p2", "+p3;"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string lib = read_file(dir.file("pages.lib"));
  // p1 fills page 1 exactly, p2 starts on page 2 and takes 33 bytes, so p3 starts on page 4.
  EXPECT_EQ(static_cast<unsigned char>(lib[32]), 0x80);
  EXPECT_EQ(static_cast<unsigned char>(lib[64]), 0x80);
  EXPECT_EQ(lib.substr(64 + 33, 31), std::string(31, '\0'));
  EXPECT_EQ(static_cast<unsigned char>(lib[128]), 0x80);
  EXPECT_LIBRARY_OK(dir.file("pages.lib"));
}

TEST(UpdateRun, InPlaceUpdateKeepsTheOldLibraryAsBackup) {
  ScratchDir dir;
  make_object(dir, "a", {"alpha"});
  make_object(dir, "b", {"beta"});
  ASSERT_EQ(run_tarn_in(dir, {"/nologo", "lib.lib", "+a.obj", "+b.obj;"}).exit_code, 0);
  std::string before = read_file(dir.file("lib.lib"));
  make_object(dir, "a", {"alpha", "alpha2"});
  RunResult r = run_tarn_in(dir, {"/nologo", "lib.lib", "-+a.obj;"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(read_file(dir.file("lib.bak")) == before);
  EXPECT_FALSE(read_file(dir.file("lib.lib")) == before);
  EXPECT_LIBRARY_OK(dir.file("lib.lib"));
  EXPECT_TRUE(temporaries(dir).empty());

  // /nobackup: the old library is replaced and no backup is made.
  ScratchDir plain;
  make_object(plain, "a", {"alpha"});
  ASSERT_EQ(run_tarn_in(plain, {"/nologo", "lib.lib", "+a.obj;"}).exit_code, 0);
  make_object(plain, "b", {"beta"});
  RunResult nb = run_tarn_in(plain, {"/nologo", "/nobackup", "lib.lib", "+b.obj;"});
  EXPECT_EQ(nb.exit_code, 0) << nb.err;
  EXPECT_FALSE(file_exists(plain.file("lib.bak")));
  EXPECT_LIBRARY_OK(plain.file("lib.lib"));
}

TEST(UpdateRun, MissingModulesInReplaceRemoveAndExtract) {
  ScratchDir dir;
  make_object(dir, "a", {"alpha"});
  make_object(dir, "b", {"beta"});
  make_object(dir, "c", {"gamma"});
  ASSERT_EQ(run_tarn_in(dir, {"/nologo", "lib.lib", "+a.obj;"}).exit_code, 0);

  // Replacing a module the library does not hold simply adds it.
  RunResult replace = run_tarn_in(dir, {"/nologo", "lib.lib", "-+b.obj;"});
  EXPECT_EQ(replace.exit_code, 0) << replace.err;
  EXPECT_NE(replace.err.find(message_line(4, "b")), std::string::npos);
  std::remove(dir.file("b.obj").c_str());
  ASSERT_EQ(run_tarn_in(dir, {"/nologo", "lib.lib", "*b.obj;"}).exit_code, 0);
  EXPECT_TRUE(file_exists(dir.file("b.obj")));

  // A missing module in a strict removal or extraction: return code 8, the rest still tried,
  // and the library as it was.
  const std::string before = read_file(dir.file("lib.lib"));
  RunResult remove = run_tarn_in(dir, {"/nologo", "lib.lib", "-nothere", "+c.obj;"});
  EXPECT_EQ(remove.exit_code, 8);
  EXPECT_NE(remove.err.find(message_line(4, "nothere")), std::string::npos);
  EXPECT_TRUE(read_file(dir.file("lib.lib")) == before);
  std::remove(dir.file("a.obj").c_str());
  RunResult extract = run_tarn_in(dir, {"/nologo", "lib.lib", "*nothere", "*a.obj;"});
  EXPECT_EQ(extract.exit_code, 8);
  EXPECT_TRUE(file_exists(dir.file("a.obj")));

  // A strict addition of a file that does not exist: its message, return code 8, and the
  // other operations are not made either.
  make_object(dir, "d", {"delta"});
  RunResult add = run_tarn_in(dir, {"/nologo", "lib.lib", "+nothere.obj", "-b", "+d.obj;"});
  EXPECT_EQ(add.exit_code, 8);
  EXPECT_NE(add.err.find(message_start(7)), std::string::npos) << add.err;
  EXPECT_TRUE(read_file(dir.file("lib.lib")) == before);
  std::remove(dir.file("d.obj").c_str());
  EXPECT_EQ(run_tarn_in(dir, {"/nologo", "lib.lib", "*d.obj;"}).exit_code, 8);
  EXPECT_EQ(run_tarn_in(dir, {"/nologo", "lib.lib", "*b.obj;"}).exit_code, 0);
}

// A makefile's replace of a module whose object file is not there (not built, a wrong folder,
// a misspelt name) fails, and the library keeps the modules it had.
TEST(UpdateRun, ReplaceByAMissingFileKeepsTheOldModule) {
  ScratchDir dir;
  make_object(dir, "a", {"alpha"});
  const std::string old_b = make_object(dir, "b", {"beta"});
  ASSERT_EQ(run_tarn_in(dir, {"/q", "lib", "+a", "+b;"}).exit_code, 0);
  std::remove(dir.file("a.obj").c_str());
  make_object(dir, "b", {"beta", "beta_two"});

  RunResult r = run_tarn_in(dir, {"/q", "/nob", "lib", "-+a", "-+b;"});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.err, console_text(message_text(7, dir.file("a.obj").c_str())));
  ASSERT_EQ(run_tarn_in(dir, {"/q", "lib", "*a", "*b;"}).exit_code, 0);
  EXPECT_NE(read_file(dir.file("a.obj")).find("alpha"), std::string::npos);
  EXPECT_EQ(read_file(dir.file("b.obj")), old_b);
}

TEST(UpdateRun, FailedExtractionKeepsTheModuleOfARemoveAndExtract) {
  ScratchDir dir;
  make_object(dir, "a", {"alpha"});
  make_object(dir, "b", {"beta"});
  ASSERT_EQ(run_tarn_in(dir, {"/nologo", "lib.lib", "+a.obj", "+b.obj;"}).exit_code, 0);
  // The object file cannot be written: a folder holds its name.
  std::remove(dir.file("a.obj").c_str());
  mkdir(dir.file("a.obj").c_str(), 0755);
  RunResult r = run_tarn_in(dir, {"/nologo", "lib.lib", "-*a.obj", "-b;"});
  EXPECT_EQ(r.exit_code, 8);
  rmdir(dir.file("a.obj").c_str());
  // The run failed: a and b are both still there.
  EXPECT_EQ(run_tarn_in(dir, {"/nologo", "lib.lib", "*a.obj", "*b.obj;"}).exit_code, 0);
  EXPECT_TRUE(file_exists(dir.file("a.obj")));
  EXPECT_LIBRARY_OK(dir.file("lib.lib"));

  // However many extractions fail, each is reported, and the library keeps every module.
  make_object(dir, "c", {"gamma"});
  ASSERT_EQ(run_tarn_in(dir, {"/nologo", "lib.lib", "+c.obj;"}).exit_code, 0);
  std::vector<std::string> words = {"/nologo", "lib.lib"};
  for (int i = 0; i < 70; ++i) words.push_back("*missing" + std::to_string(i));
  words.push_back("-c;");
  RunResult many = run_tarn_in(dir, words);
  EXPECT_EQ(many.exit_code, 8);
  EXPECT_NE(many.err.find(message_line(4, "missing69")), std::string::npos) << many.err;
  EXPECT_EQ(run_tarn_in(dir, {"/nologo", "lib.lib", "*c.obj;"}).exit_code, 0);
}

TEST(UpdateRun, OnlyExtractionsLeaveTheLibraryFileAlone) {
  ScratchDir dir;
  make_object(dir, "a", {"alpha"});
  ASSERT_EQ(run_tarn_in(dir, {"/nologo", "lib.lib", "+a.obj;"}).exit_code, 0);
  std::string before = read_file(dir.file("lib.lib"));
  struct stat st_before = stat_of(dir.file("lib.lib"));
  std::remove(dir.file("a.obj").c_str());
  RunResult r = run_tarn_in(dir, {"/nologo", "lib.lib", "*a.obj;"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(file_exists(dir.file("a.obj")));
  EXPECT_TRUE(read_file(dir.file("lib.lib")) == before);
  EXPECT_TRUE(same_mtime(st_before, stat_of(dir.file("lib.lib"))));
  EXPECT_FALSE(file_exists(dir.file("lib.bak")));
  EXPECT_TRUE(temporaries(dir).empty());

  // Only a listing: it is written, and nothing else changes.
  RunResult listed = run_tarn_in(dir, {"/nologo", "lib.lib,", "lib.lst;"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_NE(read_file(dir.file("lib.lst")).find("alpha"), std::string::npos);
  EXPECT_TRUE(read_file(dir.file("lib.lib")) == before);
  EXPECT_TRUE(same_mtime(st_before, stat_of(dir.file("lib.lib"))));
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"a.obj", "lib.lib", "lib.lst"}));
}

TEST(UpdateRun, NewLibraryNameLeavesTheOldOneUntouched) {
  ScratchDir dir;
  make_object(dir, "a", {"alpha"});
  make_object(dir, "b", {"beta"});
  ASSERT_EQ(run_tarn_in(dir, {"/nologo", "lib.lib", "+a.obj;"}).exit_code, 0);
  std::string before = read_file(dir.file("lib.lib"));
  RunResult r = run_tarn_in(dir, {"/nologo", "lib.lib", "+b.obj,", ",", "other.lib;"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(read_file(dir.file("lib.lib")) == before);
  EXPECT_FALSE(file_exists(dir.file("lib.bak")));
  EXPECT_FALSE(file_exists(dir.file("other.bak")));
  EXPECT_TRUE(file_exists(dir.file("other.lib")));
  EXPECT_LIBRARY_OK(dir.file("other.lib"));
}

TEST(UpdateRun, ANewLibraryNameThatIsTheLibrarySpeltAnotherWayUpdatesItInPlace) {
  ScratchDir dir;
  make_object(dir, "a", {"alpha"});
  make_object(dir, "b", {"beta"});
  ASSERT_EQ(run_tarn_in(dir, {"/nologo", "lib.lib", "+a.obj;"}).exit_code, 0);
  const std::string before = read_file(dir.file("lib.lib"));
  mkdir(dir.file("sub").c_str(), 0755);
  ASSERT_EQ(symlink("lib.lib", dir.file("link.lib").c_str()), 0);
  const std::string folder = dir.path().substr(dir.path().rfind('/') + 1);
  // As `, , lib` does: the library gets the new version and the old one stays as the backup
  // (whose name follows the new-library name's letters, as any name the program makes does).
  const std::pair<std::string, std::string> cases[] = {
      {"lib", "lib.bak"},     {"./lib", "lib.bak"},      {"LIB", "LIB.BAK"},
      {"../" + folder + "/lib", "lib.bak"}, {"sub/../lib", "lib.bak"}, {"link", "lib.bak"}};
  for (const auto& [name, backup] : cases) {
    SCOPED_TRACE(name);
    write_file(dir.file("lib.lib"), before);
    RunResult r = run_tarn_in(dir, {"/nologo", "lib.lib", "+b.obj,", ",", name + ";"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(read_file(dir.file(backup)) == before);
    EXPECT_NE(read_file(dir.file("lib.lib")).find("beta"), std::string::npos);
    EXPECT_LIBRARY_OK(dir.file("lib.lib"));
    EXPECT_TRUE(is_symbolic_link(dir.file("link.lib")));
    std::vector<std::string> files = {"a.obj", "b.obj", backup, "lib.lib", "link.lib", "sub"};
    std::sort(files.begin(), files.end());
    EXPECT_EQ(list_dir(dir.path()), files);
    std::remove(dir.file(backup).c_str());
  }
}

TEST(UpdateRun, DifferentPageSizeRewritesTheLibrary) {
  ScratchDir dir;
  make_object(dir, "a", {"alpha"});
  ASSERT_EQ(run_tarn_in(dir, {"/nologo", "lib.lib", "+a.obj;"}).exit_code, 0);
  std::string before = read_file(dir.file("lib.lib"));
  RunResult r = run_tarn_in(dir, {"/nologo", "/pagesize:64", "lib.lib;"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string after = read_file(dir.file("lib.lib"));
  EXPECT_EQ(after.substr(1, 2), std::string("\x3D\x00", 2));  // 64 - 3
  EXPECT_TRUE(read_file(dir.file("lib.bak")) == before);
  EXPECT_LIBRARY_OK(dir.file("lib.lib"));

  // The page size the library already has rewrites nothing: an extraction leaves it alone.
  std::remove(dir.file("lib.bak").c_str());
  std::remove(dir.file("a.obj").c_str());
  struct stat st_after = stat_of(dir.file("lib.lib"));
  RunResult same = run_tarn_in(dir, {"/nologo", "/pagesize:64", "lib.lib", "*a.obj;"});
  EXPECT_EQ(same.exit_code, 0) << same.err;
  EXPECT_TRUE(read_file(dir.file("lib.lib")) == after);
  EXPECT_TRUE(same_mtime(st_after, stat_of(dir.file("lib.lib"))));
  EXPECT_FALSE(file_exists(dir.file("lib.bak")));
  EXPECT_TRUE(file_exists(dir.file("a.obj")));
  EXPECT_TRUE(temporaries(dir).empty());
}

// Four modules of 420 KB each: the fourth starts beyond 65,535 pages of 16 bytes. A new library for
// which no page size was asked gets the smallest that serves; one asked for, or adopted from the
// old library, that is too small still fails with message 12 and leaves nothing behind.
TEST(UpdateRun, ANewLibraryGetsThePageSizeItsModulesNeed) {
  ScratchDir dir;
  std::string big = omf::theadr("big.asm");
  for (int i = 0; i < 14; ++i)
    big += omf::ledata(1, 0, std::string(30000, static_cast<char>('a' + i)));
  big += omf::modend();
  for (const char* name : {"a", "b", "c", "d"})
    write_file(dir.file(name + std::string(".obj")), big);
  RunResult r = run_tarn_in(dir, {"/q", "new.lib", "+a", "+b", "+c", "+d;"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(omf::u16_at(read_file(dir.file("new.lib")), 1), 32u - 3);

  const std::string too_many = console_text(message_text(12));
  r = run_tarn_in(dir, {"/q", "/pagesize:16", "asked.lib", "+a", "+b", "+c", "+d;"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.err, too_many);
  EXPECT_FALSE(file_exists(dir.file("asked.lib")));

  // An old library of 16-byte pages with three of them keeps its page size, which the fourth
  // module does not fit.
  ASSERT_EQ(run_tarn_in(dir, {"/q", "old.lib", "+a", "+b", "+c;"}).exit_code, 0);
  EXPECT_EQ(omf::u16_at(read_file(dir.file("old.lib")), 1), 16u - 3);
  const std::string before = read_file(dir.file("old.lib"));
  r = run_tarn_in(dir, {"/q", "old.lib", "+d;"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.err, too_many);
  EXPECT_TRUE(read_file(dir.file("old.lib")) == before);
  EXPECT_TRUE(temporaries(dir).empty());
}

// An object's own library-module comment is left out of the library and the comment naming it
// after its file put in: the page size is chosen by the bytes written. An object of 1,048,544
// bytes whose own comment is as long as the one it gets ends at page 65,535 of 16 bytes, where
// the second module starts.
TEST(UpdateRun, TheChosenPageSizeCountsTheBytesWrittenNotTheBytesScanned) {
  ScratchDir dir;
  std::string big = omf::theadr("big") + omf::library_module_comment("big");
  const std::string tail = omf::modend();
  for (std::size_t left = 1048544 - big.size() - tail.size(); left != 0;) {
    const std::size_t data = std::min<std::size_t>(30000, left - 7);  // 7 bytes around the data
    big += omf::ledata(1, 0, std::string(data, 'x'));
    left -= data + 7;
  }
  big += tail;
  ASSERT_EQ(big.size(), 1048544u);
  write_file(dir.file("big.obj"), big);
  write_file(dir.file("small.obj"), omf::object_module("small", {"s"}));
  RunResult r = run_tarn_in(dir, {"/q", "new.lib", "+big", "+small;"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string chosen = read_file(dir.file("new.lib"));
  EXPECT_EQ(omf::u16_at(chosen, 1), 16u - 3);
  ASSERT_GT(chosen.size(), 65535u * 16);
  EXPECT_EQ(chosen.substr(65535u * 16, omf::theadr("small").size()), omf::theadr("small"));
  ASSERT_EQ(run_tarn_in(dir, {"/q", "/pagesize:16", "asked.lib", "+big", "+small;"}).exit_code, 0);
  EXPECT_TRUE(read_file(dir.file("asked.lib")) == chosen);
}

TEST(UpdateRun, FailedOpenEndsWithTheOpensResult) {
  ScratchDir dir;
  RunResult r = run_tarn_in(dir, {"/nologo", "missing.lib", "*a;"});
  EXPECT_EQ(r.exit_code, 249);
  // The message names the library the user asked for, not a temporary file.
  EXPECT_EQ(r.err, console_text(message_text(7, dir.file("missing.lib").c_str())));
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

TEST(UpdateRun, DuplicatePublicKeepsTheFirstModule) {
  ScratchDir dir;
  make_object(dir, "first", {"shared", "one"});
  make_object(dir, "second", {"SHARED", "two"});
  RunResult r = run_tarn_in(dir, {"/nologo", "lib.lib", "+first", "+second;"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find(message_start(2, "second", "SHARED")), std::string::npos) << r.err;
  EXPECT_LIBRARY_OK(dir.file("lib.lib"));
}

TEST(UpdateRun, DictionariesOfSeveralBlocksAndOneThatNeedsTheRetry) {
  // 60 short names and 4 module names ask for two blocks; 40 names of 200 bytes ask for two and
  // need many more.
  for (std::size_t length : {std::size_t{6}, std::size_t{200}}) {
    ScratchDir dir;
    std::vector<std::string> words = {"/nologo", "lib.lib"};
    for (int m = 0; m < 4; ++m) {
      std::vector<std::string> publics;
      for (int i = 0; i < (length > 100 ? 10 : 15); ++i) {
        std::string name = "m" + std::to_string(m) + "_" + std::to_string(i);
        name.resize(length, 'k');
        publics.push_back(name);
      }
      make_object(dir, "mod" + std::to_string(m), publics);
      words.push_back("+mod" + std::to_string(m));
    }
    words.back() += ";";
    RunResult r = run_tarn_in(dir, words);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string lib = read_file(dir.file("lib.lib"));
    std::uint32_t blocks = omf::u16_at(lib, 7);
    if (length > 100) {
      EXPECT_GE(blocks, 23u);  // 40 entries of 204 bytes, two to a block: the prime above 20
    } else {
      // 64 names in the two blocks asked for, both of them used.
      ASSERT_EQ(blocks, 2u);
      std::uint32_t dictionary = omf::u32_at(lib, 3);
      for (std::uint32_t b = 0; b < 2; ++b)
        EXPECT_GT(static_cast<unsigned char>(lib[dictionary + 512 * b + 37]), 19) << b;
    }
    EXPECT_LIBRARY_OK(dir.file("lib.lib"));
  }
}

TEST(UpdateRun, RunFailingHalfWayThroughWritingLosesNothing) {
  ScratchDir dir;
  make_object(dir, "a", {"alpha"});
  ASSERT_EQ(run_tarn_in(dir, {"/nologo", "lib.lib", "+a.obj;"}).exit_code, 0);
  std::string before = read_file(dir.file("lib.lib"));
  struct stat st_before = stat_of(dir.file("lib.lib"));
  // An object of some 200 KB does not fit under a 64 KB file-size limit.
  std::string big = omf::theadr("big");
  for (int i = 0; i < 7; ++i) big += omf::ledata(1, 0, std::string(30000, 'b'));
  big += omf::modend();
  write_file(dir.file("big.obj"), big);
  RunOptions options;
  options.file_size_limit = 64 * 1024;
  RunResult r = run_tarn_in(dir, {"/nologo", "lib.lib", "+big.obj;"}, options);
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_NE(r.err.find(console_text(message_end(16))), std::string::npos) << r.err;
  EXPECT_TRUE(read_file(dir.file("lib.lib")) == before);
  EXPECT_TRUE(same_mtime(st_before, stat_of(dir.file("lib.lib"))));
  EXPECT_FALSE(file_exists(dir.file("lib.bak")));
  EXPECT_TRUE(temporaries(dir).empty());
}

// The end of every child below: the program runs in `dir` with `words` on fresh settings, and the
// child ends with its return code (99 when the folder cannot be entered).
[[noreturn]] void run_program_in_child(const ScratchDir& dir,
                                       const std::vector<std::string>& words) {
  if (chdir(dir.path().c_str()) != 0) std::_Exit(99);
  run_settings_reset();
  std::vector<const char*> argv = {"tarn"};
  for (const std::string& word : words) argv.push_back(word.c_str());
  std::_Exit(run_program(static_cast<int>(argv.size()), argv.data()));
}

// In a child of the test: the program adds b.obj to `library` with every fsync failing.
[[noreturn]] void run_with_failing_sync(const ScratchDir& dir, const char* library) {
  fail_every_sync_with(EIO);
  run_program_in_child(dir, {"/nologo", library, "+b.obj;"});
}

// The program's exit status when its standard output and error are a pipe that nobody reads any
// more (its reading end closed before the start), as when a makefile's output goes to a reader
// that has ended.
int status_with_output_to_a_closed_pipe(const ScratchDir& dir, std::vector<std::string> words) {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  close(ends[0]);
  std::string program = tarn_binary();
  words.insert(words.begin(), program);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    dup2(ends[1], 1);
    dup2(ends[1], 2);
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(ends[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(UpdateRun, OutputToAReaderThatHasGoneLosesNothing) {
  ScratchDir dir;
  make_object(dir, "a", {"alpha"});
  make_object(dir, "b", {"beta"});
  ASSERT_EQ(run_tarn_in(dir, {"/nologo", "lib.lib", "+a.obj;"}).exit_code, 0);
  std::string before = read_file(dir.file("lib.lib"));
  // The message about the missing file comes while the new library is being built; the run goes
  // on without its messages and ends as it would have: failed, the library as it was.
  int status =
      status_with_output_to_a_closed_pipe(dir, {"/nologo", "lib.lib", "+b.obj", "+missing.obj;"});
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 8);
  EXPECT_TRUE(temporaries(dir).empty());
  EXPECT_FALSE(file_exists(dir.file("lib.bak")));
  EXPECT_TRUE(read_file(dir.file("lib.lib")) == before);
}

TEST(UpdateRun, FailedSyncOfTheNewLibraryLosesNothing) {
  ScratchDir dir;
  make_object(dir, "a", {"alpha"});
  ASSERT_EQ(run_tarn_in(dir, {"/nologo", "lib.lib", "+a.obj;"}).exit_code, 0);
  std::string before = read_file(dir.file("lib.lib"));
  make_object(dir, "b", {"beta"});
  // The program runs in a child of the test, whose fsync fails as a full or failing disk's can
  // once the bytes are written. The folder is named in another letter case, as a user may type
  // it; the new library must go all the same.
  mkdir(dir.file("Sub").c_str(), 0755);
  write_file(dir.file("Sub/lib.lib"), before);
  for (const char* library : {"lib.lib", "sub/lib.lib"}) {
    EXPECT_EXIT(run_with_failing_sync(dir, library), testing::ExitedWithCode(8),
                as_regex(console_text(message_end(16))))
        << library;
  }
  for (const char* folder : {"", "Sub/"}) {
    EXPECT_TRUE(read_file(dir.file(std::string(folder) + "lib.lib")) == before) << folder;
    EXPECT_FALSE(file_exists(dir.file(std::string(folder) + "lib.bak"))) << folder;
  }
  EXPECT_TRUE(temporaries(dir).empty());
  EXPECT_EQ(list_dir(dir.file("Sub")), std::vector<std::string>{"lib.lib"});
}

// The program's exit code when it runs in a child of the test with `words`, every stat and lstat
// of a path ending in `suffix` failing with `error_number` once `passed` of them went through;
// its standard error goes to err.txt, and failed.txt tells that a failure came.
int run_with_failing_status_calls(const ScratchDir& dir, const std::vector<std::string>& words,
                                  const char* suffix, int error_number, int passed) {
  std::remove(dir.file("failed.txt").c_str());
  pid_t pid = fork();
  if (pid == 0) {
    int err = open(dir.file("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) dup2(err, 2);
    fail_status_calls(suffix, error_number, passed, dir.file("failed.txt"));
    run_program_in_child(dir, words);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UpdateRun, AnExistenceTestThatCannotTellEndsTheRunAndChangesNothing) {
  ScratchDir dir;
  make_object(dir, "a", {"alpha"});
  make_object(dir, "b", {"beta"});
  ASSERT_EQ(run_tarn_in(dir, {"/nologo", "lib.lib", "+a.obj;"}).exit_code, 0);
  const std::string before = read_file(dir.file("lib.lib"));
  ASSERT_EQ(symlink("lib.lib", dir.file("link.lib").c_str()), 0);
  // Each look at the library in turn fails as a failing disk or a network file system fails it.
  // The run must never take the library for missing: it stops with the library as it was, or,
  // where the look did not matter, ends with both modules in the library. Named through a link,
  // the library stays where the link leads and the link stays a link.
  for (const char* library : {"lib.lib", "link.lib"}) {
    for (int error_number : {EIO, ESTALE, ETIMEDOUT, EACCES}) {
      bool reached_the_end = false;
      for (int passed = 0; passed < 60 && !reached_the_end; ++passed) {
        SCOPED_TRACE(std::string(library) + ": " + strerror(error_number) + " after " +
                     std::to_string(passed));
        write_file(dir.file("lib.lib"), before);
        std::remove(dir.file("lib.bak").c_str());
        const int code = run_with_failing_status_calls(dir, {"/nologo", library, "+b.obj;"},
                                                       "lib.lib", error_number, passed);
        reached_the_end = !file_exists(dir.file("failed.txt"));
        const std::string after = read_file(dir.file("lib.lib"));
        if (code == 0) {
          EXPECT_NE(after.find("alpha"), std::string::npos);
          EXPECT_NE(after.find("beta"), std::string::npos);
          EXPECT_TRUE(read_file(dir.file("lib.bak")) == before);
        } else {
          EXPECT_TRUE(after == before);
          EXPECT_FALSE(file_exists(dir.file("lib.bak")));
          EXPECT_NE(read_file(dir.file("err.txt")), "");
        }
        if (passed == 0 && std::string(library) == "lib.lib") {
          EXPECT_EQ(code, 8);
          EXPECT_EQ(read_file(dir.file("err.txt")),
                    console_text(message_text(8, dir.file("lib.lib"))));
        }
        EXPECT_TRUE(is_symbolic_link(dir.file("link.lib")));
        EXPECT_TRUE(temporaries(dir).empty());
      }
      EXPECT_TRUE(reached_the_end);
    }
  }
}

// In a child of the test: the program runs with `words`, and just before each of its renames a
// second run is started with `rival_words`; the second run's exit codes are noted in rivals.txt.
const ScratchDir* rival_dir = nullptr;
std::vector<std::string> rival_words;

void run_rival(const char*, const char*) {
  RunOptions options;
  options.check_libraries = false;
  RunResult r = run_tarn_in(*rival_dir, rival_words, options);
  std::ofstream(rival_dir->file("rivals.txt"), std::ios::app) << r.exit_code << "\n";
}

[[noreturn]] void run_with_rival_at_renames(const ScratchDir& dir,
                                            const std::vector<std::string>& words,
                                            const std::vector<std::string>& rival) {
  rival_dir = &dir;
  rival_words = rival;
  call_before_every_rename(run_rival);
  run_program_in_child(dir, words);
}

TEST(UpdateRun, ASecondRunDuringTheRenamesEndsWithThirtyTwoAndChangesNothing) {
  ScratchDir dir;
  make_object(dir, "a", {"alpha"});
  make_object(dir, "b", {"beta"});
  make_object(dir, "c", {"gamma"});
  ASSERT_EQ(run_tarn_in(dir, {"/nologo", "lib.lib", "+a.obj;"}).exit_code, 0);
  std::string before = read_file(dir.file("lib.lib"));
  // The finished new library is held until it stands under its name: a rival must neither delete
  // it nor put its own bytes under the temporary name.
  EXPECT_EXIT(run_with_rival_at_renames(dir, {"/nologo", "lib.lib", "+b.obj;"},
                                        {"/nologo", "lib.lib", "+c.obj;"}),
              testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(dir.file("rivals.txt")), "32\n");
  EXPECT_TRUE(read_file(dir.file("lib.bak")) == before);
  std::string after = read_file(dir.file("lib.lib"));
  EXPECT_NE(after.find("beta"), std::string::npos);
  EXPECT_EQ(after.find("gamma"), std::string::npos);
  EXPECT_LIBRARY_OK(dir.file("lib.lib"));
  EXPECT_TRUE(temporaries(dir).empty());
}

// In a child of the test: the program runs with `words`, and while it syncs a folder (the rename
// that commits its new library is made, the file is still held) a second run is started with
// `rival_words`; the second run's exit codes are noted in rivals.txt.
void run_rival_at_folder_sync(int fd) {
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) run_rival(nullptr, nullptr);
}

[[noreturn]] void run_with_rival_at_folder_syncs(const ScratchDir& dir,
                                                 const std::vector<std::string>& words,
                                                 const std::vector<std::string>& rival) {
  rival_dir = &dir;
  rival_words = rival;
  call_before_every_sync(run_rival_at_folder_sync);
  run_program_in_child(dir, words);
}

TEST(UpdateRun, ARunThatMeetsAnotherRunsCommitIsBusy) {
  ScratchDir dir;
  make_object(dir, "a", {"alpha"});
  make_object(dir, "b", {"beta"});
  make_object(dir, "c", {"gamma"});
  ASSERT_EQ(run_tarn_in(dir, {"/nologo", "lib.lib", "+a.obj;"}).exit_code, 0);
  const std::string before = read_file(dir.file("lib.lib"));
  // A makefile tells "retry" from "failed" by the return code alone: whatever the rival wanted
  // of the library, it is refused as busy.
  const std::vector<std::string> rivals[] = {
      {"/nologo", "lib.lib", "+c.obj;"},
      {"/nologo", "lib.lib", "*a;"},
      {"/nologo", "lib.lib", ",", "lib.lst;"},
  };
  for (const std::vector<std::string>& rival : rivals) {
    SCOPED_TRACE(rival[2]);
    write_file(dir.file("lib.lib"), before);
    std::remove(dir.file("rivals.txt").c_str());
    EXPECT_EXIT(run_with_rival_at_folder_syncs(dir, {"/nologo", "lib.lib", "+b.obj;"}, rival),
                testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file(dir.file("rivals.txt")), "32\n");
    const std::string after = read_file(dir.file("lib.lib"));
    EXPECT_NE(after.find("beta"), std::string::npos);
    EXPECT_EQ(after.find("gamma"), std::string::npos);
    EXPECT_TRUE(temporaries(dir).empty());
  }
}

TEST(UpdateRun, AReaderAtTheMomentOfTheRenamesFindsTheOldLibrary) {
  ScratchDir dir;
  make_object(dir, "a", {"alpha"});
  make_object(dir, "b", {"beta"});
  ASSERT_EQ(run_tarn_in(dir, {"/nologo", "lib.lib", "+a.obj;"}).exit_code, 0);
  std::string before = read_file(dir.file("lib.lib"));
  // Up to the rename that puts the new library in place the old one stands under its name, with
  // and without a backup: a crash or a listing run then still finds a library there.
  for (const char* backup : {"/nologo", "/nobackup"}) {
    std::remove(dir.file("rivals.txt").c_str());
    std::remove(dir.file("lib.bak").c_str());
    write_file(dir.file("lib.lib"), before);
    EXPECT_EXIT(run_with_rival_at_renames(dir, {"/nologo", backup, "lib.lib", "+b.obj;"},
                                          {"/nologo", "lib.lib", ",", "lib.lst;"}),
                testing::ExitedWithCode(0), "")
        << backup;
    EXPECT_EQ(read_file(dir.file("rivals.txt")), "0\n") << backup;
    EXPECT_NE(read_file(dir.file("lib.lst")).find("alpha"), std::string::npos) << backup;
    EXPECT_EQ(read_file(dir.file("lib.lst")).find("beta"), std::string::npos) << backup;
    EXPECT_NE(read_file(dir.file("lib.lib")).find("beta"), std::string::npos) << backup;
    EXPECT_EQ(file_exists(dir.file("lib.bak")), std::string(backup) == "/nologo") << backup;
    EXPECT_TRUE(temporaries(dir).empty()) << backup;
  }
}

TEST(UpdateRun, ALibraryHeldForWritingElsewhereIsBusyAndLeftAsItIs) {
  ScratchDir dir;
  make_object(dir, "a", {"alpha"});
  make_object(dir, "b", {"beta"});
  ASSERT_EQ(run_tarn_in(dir, {"/nologo", "lib.lib", "+a.obj;"}).exit_code, 0);
  std::string before = read_file(dir.file("lib.lib"));
  // As a run that has just renamed its new library into place holds it.
  int held = open(dir.file("lib.lib").c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  RunResult r = run_tarn_in(dir, {"/nologo", "lib.lib", "+b.obj;"});
  close(held);
  EXPECT_EQ(r.exit_code, 32) << r.err;
  EXPECT_NE(r.err.find(message_start(7)), std::string::npos) << r.err;
  EXPECT_TRUE(read_file(dir.file("lib.lib")) == before);
  EXPECT_FALSE(file_exists(dir.file("lib.bak")));
  EXPECT_TRUE(temporaries(dir).empty());
}

TEST(UpdateRun, ASecondExtractionDuringTheRenameOfTheFirstLeavesItTheObjectFile) {
  ScratchDir dir;
  std::string module = make_object(dir, "a", {"alpha"});
  ASSERT_EQ(run_tarn_in(dir, {"/nologo", "lib.lib", "+a.obj;"}).exit_code, 0);
  write_file(dir.file("a.obj"), "older");
  // The finished copy is held until it stands under its name: the rival can neither delete it
  // nor have its own partial copy renamed into place.
  EXPECT_EXIT(
      run_with_rival_at_renames(dir, {"/nologo", "lib.lib", "*a;"}, {"/nologo", "lib.lib", "*a;"}),
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(dir.file("rivals.txt")), "32\n");
  EXPECT_TRUE(read_file(dir.file("a.obj")) == module);
  EXPECT_TRUE(temporaries(dir).empty());
}

// In a child of the test: the program extracts a.obj and is interrupted just as its copy is
// renamed into the place of the older file, which is gone by then.
void interrupt_now(const char*, const char*) {
  call_before_every_rename(nullptr);
  raise(SIGINT);
}

[[noreturn]] void run_extraction_interrupted_at_its_rename(const ScratchDir& dir) {
  call_before_every_rename(interrupt_now);
  run_program_in_child(dir, {"/nologo", "lib.lib", "*a;"});
}

TEST(UpdateRun, InterruptAsAnExtractedCopyReplacesTheOlderFileLeavesOneOfThem) {
  ScratchDir dir;
  std::string module = make_object(dir, "a", {"alpha"});
  ASSERT_EQ(run_tarn_in(dir, {"/nologo", "lib.lib", "+a.obj;"}).exit_code, 0);
  write_file(dir.file("a.obj"), "older");
  EXPECT_EXIT(run_extraction_interrupted_at_its_rename(dir), testing::ExitedWithCode(8), "");
  ASSERT_TRUE(file_exists(dir.file("a.obj")));
  EXPECT_TRUE(read_file(dir.file("a.obj")) == module);
  EXPECT_TRUE(temporaries(dir).empty());
}

// In a child of the test: the program replaces a and z in lib.lib, and `change` is done to a.obj
// the moment z.obj is locked, after a.obj has been scanned for its replace and before the
// addition that takes it.
const ScratchDir* changing_dir = nullptr;
void (*change_of_a)(const ScratchDir&) = nullptr;

void change_a_at_lock_of_z(int fd) {
  if (change_of_a == nullptr || descriptor_path(fd) != changing_dir->file("z.obj")) return;
  auto change = change_of_a;
  change_of_a = nullptr;
  change(*changing_dir);
}

[[noreturn]] void replace_while_a_changes(const ScratchDir& dir,
                                          void (*change)(const ScratchDir&)) {
  changing_dir = &dir;
  change_of_a = change;
  call_before_every_lock(change_a_at_lock_of_z);
  run_program_in_child(dir, {"/q", "/nob", "lib.lib", "-+a", "-+z;"});
}

// What a replace adds is what it scanned: whatever becomes of the file's name after the scan, the
// library ends with the new module or, when not even the held file can be copied, as it was;
// never without the module.
TEST(UpdateRun, AReplaceAddsTheFileItScannedWhateverBecomesOfItsName) {
  const struct {
    const char* what;
    bool held_file_intact;
    void (*change)(const ScratchDir&);
  } cases[] = {
      {"removed", true, [](const ScratchDir& d) { std::remove(d.file("a.obj").c_str()); }},
      {"another file renamed over it", true,
       [](const ScratchDir& d) {
         write_file(d.file("a.new"), omf::object_module("a", {"alpha_other"}));
         std::rename(d.file("a.new").c_str(), d.file("a.obj").c_str());
       }},
      {"cut short in place", false,
       [](const ScratchDir& d) { (void)truncate(d.file("a.obj").c_str(), 20); }},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    make_object(dir, "a", {"alpha_old"});
    make_object(dir, "z", {"zeta"});
    ASSERT_EQ(run_tarn_in(dir, {"/q", "lib.lib", "+a", "+z;"}).exit_code, 0);
    const std::string before = read_file(dir.file("lib.lib"));
    make_object(dir, "a", {"alpha_new"});
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) replace_while_a_changes(dir, c.change);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << c.what;
    const std::string after = read_file(dir.file("lib.lib"));
    if (WEXITSTATUS(status) == 0) {
      EXPECT_LIBRARY_OK(dir.file("lib.lib"));
      EXPECT_NE(after.find("alpha_new"), std::string::npos) << c.what;
      EXPECT_EQ(after.find("alpha_other"), std::string::npos) << c.what;
    } else {
      EXPECT_TRUE(after == before) << c.what << ": exit " << WEXITSTATUS(status);
    }
    // A file the run holds open is copied whole whatever its name now leads to.
    if (c.held_file_intact) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << c.what;
    }
  }
}

// In a child of the test: the program adds b.obj to lib.lib and is interrupted at the moment the
// temporary library has just been created, before the file is locked.
void interrupt_at_lock_of_the_temporary(int fd) {
  if (descriptor_path(fd).ends_with(".~~~")) {
    call_before_every_lock(nullptr);
    raise(SIGINT);
  }
}

[[noreturn]] void run_interrupted_at_the_open(const ScratchDir& dir) {
  call_before_every_lock(interrupt_at_lock_of_the_temporary);
  run_program_in_child(dir, {"/nologo", "lib.lib", "+b.obj;"});
}

TEST(UpdateRun, InterruptAsTheTemporaryLibraryIsCreatedLeavesNoFile) {
  ScratchDir dir;
  make_object(dir, "a", {"alpha"});
  make_object(dir, "b", {"beta"});
  ASSERT_EQ(run_tarn_in(dir, {"/nologo", "lib.lib", "+a.obj;"}).exit_code, 0);
  std::string before = read_file(dir.file("lib.lib"));
  EXPECT_EXIT(run_interrupted_at_the_open(dir), testing::ExitedWithCode(8), "");
  EXPECT_TRUE(read_file(dir.file("lib.lib")) == before);
  EXPECT_FALSE(file_exists(dir.file("lib.bak")));
  EXPECT_TRUE(temporaries(dir).empty()) << temporaries(dir)[0];
}

TEST(UpdateRun, InterruptWhileWritingLosesNothing) {
  ScratchDir dir;
  // A library of some 30 MB in 2 KB pages, rewritten with a new module.
  std::string chunk = omf::ledata(1, 0, std::string(32000, 'i'));
  std::vector<std::string> modules;
  for (int m = 0; m < 8; ++m) {
    std::string module =
        omf::theadr("big" + std::to_string(m)) + omf::pubdef({{"big" + std::to_string(m), 0}});
    for (int i = 0; i < 120; ++i) module += chunk;
    modules.push_back(module + omf::modend());
  }
  std::string before = omf::library(modules, 2048);
  make_object(dir, "a", {"alpha"});
  RunOptions options;
  options.signal_when_written = dir.file("lib.~~~");
  options.signal_number = SIGINT;
  // The signal goes out once the temporary library holds data. On a busy machine the run may
  // reach its end first (once the new library is on disk it commits and ignores the interrupt);
  // then it is repeated.
  bool interrupted = false;
  for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
    write_file(dir.file("lib.lib"), before);
    std::remove(dir.file("lib.bak").c_str());
    RunResult r = run_tarn_in(dir, {"/nologo", "lib.lib", "+a.obj;"}, options);
    EXPECT_TRUE(temporaries(dir).empty());
    if (r.exit_code == 0) {
      EXPECT_TRUE(read_file(dir.file("lib.bak")) == before);
      continue;
    }
    interrupted = true;
    EXPECT_EQ(r.exit_code, 8) << r.err;
    EXPECT_TRUE(read_file(dir.file("lib.lib")) == before);
    EXPECT_FALSE(file_exists(dir.file("lib.bak")));
  }
  EXPECT_TRUE(interrupted);
}

TEST(UpdateRun, InterruptDuringExtractionLeavesNoPartialObject) {
  ScratchDir dir;
  // One module of some 32 MB, extracted over an older object file of its name.
  std::string module = omf::theadr("huge") + omf::pubdef({{"huge", 0}});
  std::string chunk = omf::ledata(1, 0, std::string(32000, 'h'));
  for (int i = 0; i < 1000; ++i) module += chunk;
  module += omf::modend();
  write_file(dir.file("lib.lib"), omf::library({module}, 512));
  std::string before = read_file(dir.file("lib.lib"));
  RunOptions options;
  options.signal_when_written = dir.file("huge.obj~");
  options.signal_number = SIGINT;
  // The signal goes out once the partial copy holds data; a run that finishes first is repeated.
  bool interrupted = false;
  for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
    write_file(dir.file("huge.obj"), "older");
    RunResult r = run_tarn_in(dir, {"/nologo", "lib.lib", "*huge.obj;"}, options);
    EXPECT_TRUE(temporaries(dir).empty()) << r.err;
    std::string object = read_file(dir.file("huge.obj"));
    if (r.exit_code == 0) {
      EXPECT_TRUE(object == module);
      continue;
    }
    interrupted = true;
    EXPECT_EQ(r.exit_code, 8) << r.err;
    // Interrupted during the copy the older file stands; only a signal that came after the
    // rename can find the whole module in its place.
    EXPECT_TRUE(object == "older" || object == module);
  }
  EXPECT_TRUE(interrupted);
  EXPECT_TRUE(read_file(dir.file("lib.lib")) == before);
}

TEST(UpdateRun, UnreadableOldLibraryIsNotRewritten) {
  ScratchDir dir;
  // The second module stops before its module end record, at the end of the file.
  std::string good = omf::object_module("good", {"g"});
  std::string cut = omf::theadr("cut") + omf::pubdef({{"c", 0}});
  omf::LibraryOptions no_end;
  no_end.end_record = false;
  write_file(dir.file("lib.lib"), omf::library({good, cut}, no_end));
  std::string before = read_file(dir.file("lib.lib"));
  make_object(dir, "a", {"alpha"});
  RunResult r = run_tarn_in(dir, {"/nologo", "lib.lib", "+a.obj;"});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_TRUE(read_file(dir.file("lib.lib")) == before);
  EXPECT_FALSE(file_exists(dir.file("lib.bak")));
  EXPECT_TRUE(temporaries(dir).empty());

  // Extracting and listing still take what can be read, but the run does not end as a success.
  RunResult out = run_tarn_in(dir, {"/nologo", "lib.lib", "*good.obj;"});
  EXPECT_TRUE(file_exists(dir.file("good.obj"))) << out.err;
  EXPECT_EQ(out.exit_code, 8);
  RunResult listed = run_tarn_in(dir, {"/nologo", "lib.lib,", "lib.lst;"});
  EXPECT_EQ(listed.exit_code, 8);
  EXPECT_NE(read_file(dir.file("lib.lst")).find("00000:good"), std::string::npos);
  EXPECT_TRUE(read_file(dir.file("lib.lib")) == before);
}

// Libraries made elsewhere often hold several modules of one name (a compiler splits one source
// file into many). Every one of them is kept, in its order and without a message; removal and
// extraction act on the first; the listing shows them all.
TEST(UpdateRun, OldLibraryWithModulesOfOneNameKeepsThemAll) {
  ScratchDir dir;
  const std::string first = omf::object_module("src\\util.c", {"first_fn"});
  const std::string second = omf::object_module("UTIL.C", {"second_fn"});
  const std::string third = omf::object_module("lib/util.c", {"third_fn"});
  write_file(dir.file("lib.lib"), omf::library({first, second, third}));
  make_object(dir, "a", {"alpha"});
  RunResult r = run_tarn_in(dir, {"/q", "lib", "+a,", "lib.lst;"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  auto view = linker_view::read_library(read_file(dir.file("lib.lib")));
  ASSERT_EQ(view.modules.size(), 4u);
  const std::string listing = read_file(dir.file("lib.lst"));
  for (const char* line : {"00000:util (", "00001:UTIL (", "00002:util (", "00003:a ("})
    EXPECT_NE(listing.find(line), std::string::npos) << line;
  const auto entries = linker_view::dictionary_entry_set(read_file(dir.file("lib.lib")));
  EXPECT_EQ(entries.count({"util!", view.modules[0].page}), 1u);
  EXPECT_EQ(entries.count({"second_fn", view.modules[1].page}), 1u);
  EXPECT_EQ(entries.count({"third_fn", view.modules[2].page}), 1u);

  // Adding an object of that name stays refused.
  write_file(dir.file("Util.obj"), omf::object_module("x", {"fourth_fn"}));
  r = run_tarn_in(dir, {"/q", "lib", "+Util;"});
  EXPECT_EQ(r.err, console_text(message_text(3, "Util", dir.file("Util.obj"))));
  std::remove(dir.file("Util.obj").c_str());  // the extraction below would write into it

  // Extraction takes the first of the name, removal takes it out and leaves the others.
  r = run_tarn_in(dir, {"/q", "lib", "-*util;"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("util.obj")), first);
  view = linker_view::read_library(read_file(dir.file("lib.lib")));
  ASSERT_EQ(view.modules.size(), 3u);
  const std::string bytes = read_file(dir.file("lib.lib"));
  EXPECT_EQ(linker_view::module_bytes(bytes, view.modules[0]), second);
  EXPECT_EQ(linker_view::module_bytes(bytes, view.modules[1]), third);
  EXPECT_EQ(bytes.find("first_fn"), std::string::npos);
  // The module that now comes first of the name holds it in the dictionary, and is taken next.
  EXPECT_EQ(linker_view::dictionary_entry_set(bytes).count({"UTIL!", view.modules[0].page}), 1u);
  r = run_tarn_in(dir, {"/q", "lib", "-util;"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  view = linker_view::read_library(read_file(dir.file("lib.lib")));
  ASSERT_EQ(view.modules.size(), 2u);
  EXPECT_EQ(linker_view::module_bytes(read_file(dir.file("lib.lib")), view.modules[0]), third);
}

// The names a run makes from a library's (its temporary and backup files) are looked for exactly
// as made: another library whose name differs only in letter case keeps its own.
TEST(UpdateRun, TheMadeNamesOfALibraryAreNotTakenForThoseOfAnotherSpelling) {
  ScratchDir dir;
  make_object(dir, "a", {"alpha"});
  make_object(dir, "b", {"beta"});
  make_object(dir, "c", {"gamma"});
  ASSERT_EQ(run_tarn_in(dir, {"/q", "first", "+a;"}).exit_code, 0);
  ASSERT_EQ(run_tarn_in(dir, {"/q", "second", "+b;"}).exit_code, 0);
  ASSERT_EQ(std::rename(dir.file("first.lib").c_str(), dir.file("Big.lib").c_str()), 0);
  ASSERT_EQ(std::rename(dir.file("second.lib").c_str(), dir.file("big.lib").c_str()), 0);
  const std::string other = read_file(dir.file("Big.lib"));
  const std::string before = read_file(dir.file("big.lib"));
  write_file(dir.file("Big.bak"), "the other library's backup");
  write_file(dir.file("Big.~~~"), "the other library's next version");
  // The second time, a run writing the other library holds its temporary file.
  for (bool other_run_writes : {false, true}) {
    SCOPED_TRACE(other_run_writes ? "Big.~~~ held" : "Big.~~~ left over");
    write_file(dir.file("big.lib"), before);
    std::remove(dir.file("big.bak").c_str());
    int held = open(dir.file("Big.~~~").c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    if (other_run_writes) {
      ASSERT_EQ(flock(held, LOCK_EX), 0);
    }
    RunResult r = run_tarn_in(dir, {"/q", "big", "+c;"});
    close(held);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(read_file(dir.file("big.lib")).find("gamma"), std::string::npos);
    EXPECT_TRUE(read_file(dir.file("big.bak")) == before);
    EXPECT_TRUE(read_file(dir.file("Big.lib")) == other);
    EXPECT_TRUE(read_file(dir.file("Big.bak")) == "the other library's backup");
    EXPECT_TRUE(read_file(dir.file("Big.~~~")) == "the other library's next version");
  }
}

TEST(UpdateRun, FilesReplacedUnderAnotherLetterCaseKeepTheirSpellingOnDisk) {
  ScratchDir dir;
  std::string a = make_object(dir, "a", {"alpha"});
  make_object(dir, "b", {"beta"});
  ASSERT_EQ(run_tarn_in(dir, {"/q", "MYLIB", "+a;"}).exit_code, 0);
  std::rename(dir.file("a.obj").c_str(), dir.file("A.Obj").c_str());

  // The updated library keeps the name it has on disk (a backup that did not exist is made as
  // the name was typed); the extraction of a replaces A.Obj under its own spelling.
  RunResult r = run_tarn_in(dir, {"/q", "mylib", "+b", "*a;"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"A.Obj", "MYLIB.LIB", "b.obj", "mylib.bak"}));
  EXPECT_EQ(read_file(dir.file("A.Obj")), a);
}

// In a child of the test: the name of the temporary library the run locks goes into the file
// "locked" of its folder.
void note_the_temporary_locked(int fd) {
  const std::string name = descriptor_path(fd);
  if (name.ends_with("~~~")) {
    call_before_every_lock(nullptr);
    write_file("locked", name.substr(name.rfind('/') + 1));
  }
}

[[noreturn]] void run_noting_the_temporary(const ScratchDir& dir, const char* library) {
  call_before_every_lock(note_the_temporary_locked);
  run_program_in_child(dir, {"/q", library, "+b;"});
}

// Two runs that name one library in different letter cases must contend for one temporary file,
// or both would write the library at once and one run's module would be lost.
TEST(UpdateRun, ALibraryNamedInAnotherLetterCaseIsWrittenUnderTheOneTemporaryName) {
  ScratchDir dir;
  make_object(dir, "a", {"alpha"});
  make_object(dir, "b", {"beta"});
  ASSERT_EQ(run_tarn_in(dir, {"/q", "lib.lib", "+a;"}).exit_code, 0);
  EXPECT_EXIT(run_noting_the_temporary(dir, "LIB.LIB"), testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(dir.file("locked")), "lib.~~~");
  EXPECT_TRUE(temporaries(dir).empty());
}

TEST(UpdateRun, AListingNamedLikeTheLibraryIsRefusedAndTheLibraryKept) {
  ScratchDir dir;
  make_object(dir, "a", {"alpha"});
  make_object(dir, "b", {"beta"});
  ASSERT_EQ(run_tarn_in(dir, {"/q", "lib", "+a;"}).exit_code, 0);
  const std::string old_library = read_file(dir.file("lib.lib"));

  // Only read: the library stays as it is.
  RunResult read_only = run_tarn_in(dir, {"/q", "lib,", "LIB.lib;"});
  EXPECT_EQ(read_only.exit_code, 8);
  EXPECT_EQ(read_only.err, console_text(message_text(7, "LIB.lib")));
  EXPECT_EQ(read_file(dir.file("lib.lib")), old_library);

  // Written: the new library takes its place and the backup holds the old library.
  RunResult written = run_tarn_in(dir, {"/q", "lib", "+b,", "lib.LIB;"});
  EXPECT_EQ(written.exit_code, 8);
  EXPECT_EQ(written.err, console_text(message_text(7, "lib.LIB")));
  EXPECT_EQ(read_file(dir.file("lib.bak")), old_library);
  EXPECT_NE(read_file(dir.file("lib.lib")).find("beta"), std::string::npos);
}

// The renames at the end delete whatever stands under the new library's or the backup's name,
// in any letter case; a listing given such a name would vanish without a word.
TEST(UpdateRun, AListingNamedLikeTheNewLibraryOrTheBackupIsRefused) {
  ScratchDir dir;
  make_object(dir, "a", {"alpha"});
  make_object(dir, "b", {"beta"});
  ASSERT_EQ(run_tarn_in(dir, {"/q", "lib", "+a;"}).exit_code, 0);
  const std::string old_library = read_file(dir.file("lib.lib"));

  RunResult separate = run_tarn_in(dir, {"/q", "lib", "+b,", "NEW.LIB,", "new;"});
  EXPECT_EQ(separate.exit_code, 8);
  EXPECT_EQ(separate.err, console_text(message_text(7, "NEW.LIB")));
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"a.obj", "b.obj", "lib.lib", "new.lib"}));
  EXPECT_NE(read_file(dir.file("new.lib")).find("beta"), std::string::npos);

  RunResult backup = run_tarn_in(dir, {"/q", "lib", "+b,", "lib.bak;"});
  EXPECT_EQ(backup.exit_code, 8);
  EXPECT_EQ(backup.err, console_text(message_text(7, "lib.bak")));
  EXPECT_EQ(read_file(dir.file("lib.bak")), old_library);

  // Where no backup is made, that name is an ordinary listing.
  RunResult no_backup = run_tarn_in(dir, {"/q", "/nob", "lib", "-b,", "lib.bak;"});
  EXPECT_EQ(no_backup.exit_code, 0) << no_backup.err;
  EXPECT_NE(read_file(dir.file("lib.bak")).find(message_start(61)), std::string::npos);
}

TEST(UpdateRun, AListingNamedLikeAFileTheRunAddsOrExtractsIsRefusedAndTheFileKept) {
  // An object a makefile built, a library merged in, or an extraction the run kept is not the
  // listing's to overwrite, also when another operation failed; the library itself is still
  // written when nothing failed.
  struct Case {
    std::vector<std::string> words;
    const char* listing;
    const char* kept;
    bool written;
  };
  const Case cases[] = {
      {{"/q", "lib", "+b,", "b.obj;"}, "b.obj", "b.obj", true},
      {{"/q", "lib", "+other.lib,", "./OTHER.LIB;"}, "./OTHER.LIB", "other.lib", true},
      {{"/q", "lib", "+b", "-missing,", "b.obj;"}, "b.obj", "b.obj", false},
      {{"/q", "lib", "*a", "-missing,", "a.obj;"}, "a.obj", "a.obj", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[2] + c.words[3]);
    ScratchDir dir;
    make_object(dir, "a", {"alpha"});
    make_object(dir, "b", {"beta"});
    make_object(dir, "g", {"gamma"});
    ASSERT_EQ(run_tarn_in(dir, {"/q", "lib", "+a;"}).exit_code, 0);
    ASSERT_EQ(run_tarn_in(dir, {"/q", "other", "+g;"}).exit_code, 0);
    const std::string kept = read_file(dir.file(c.kept));
    RunResult r = run_tarn_in(dir, c.words);
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_NE(r.err.find(console_text(message_text(7, c.listing))), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir.file(c.kept)), kept);
    EXPECT_EQ(file_exists(dir.file("lib.bak")), c.written);
  }
}

TEST(UpdateRun, ALibraryThatWouldBeItsOwnBackupIsRefusedUntouched) {
  ScratchDir dir;
  make_object(dir, "a", {"alpha"});
  ASSERT_EQ(run_tarn_in(dir, {"/q", "lib", "+a;"}).exit_code, 0);
  std::rename(dir.file("lib.lib").c_str(), dir.file("old.bak").c_str());
  const std::string before = read_file(dir.file("old.bak"));

  // With names keeping their extensions, old.bak's backup name would be old.bak itself.
  RunOptions keep_extensions;
  keep_extensions.env = {"NO_DEFAULT_EXT="};
  RunResult r = run_tarn_in(dir, {"/q", "old.bak", "-a;"}, keep_extensions);
  EXPECT_EQ(r.exit_code, 249);
  EXPECT_EQ(r.err, console_text(message_text(7, dir.file("old.bak").c_str())));
  EXPECT_EQ(read_file(dir.file("old.bak")), before);
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"a.obj", "old.bak"}));
}
