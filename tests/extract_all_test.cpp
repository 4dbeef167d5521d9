// `tarn LIBRARY --extract-all [FOLDER]`: every module into a file of its own, made names where
// a module's name cannot be its file's name, and nothing else changed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/linker_view.h"
#include "tests/message_texts.h"
#include "tests/omf_builder.h"
#include "tests/run_tarn.h"
#include "tests/test_files.h"
#include "tests/test_machine.h"

namespace {

// A module named by its library-module comment, which may hold any bytes.
std::string named_module(const std::string& name, const std::string& public_name) {
  return omf::theadr("src.c") + omf::library_module_comment(name) +
         omf::pubdef({{public_name}}) + omf::modend();
}

// What each module of the library holds as an object file, in library order.
std::vector<std::string> objects_of(const std::string& library_bytes) {
  std::vector<std::string> objects;
  for (const linker_view::ModuleView& m : linker_view::read_library(library_bytes).modules)
    objects.push_back(linker_view::object_records(linker_view::module_bytes(library_bytes, m)));
  return objects;
}

std::string made_line(const char* number, const std::string& name, const std::string& file) {
  return console_text(message_text(89, number, name.c_str(), file.c_str()));
}

}  // namespace

// Repeated names, a name differing only in case, names with a NUL or a '/' first, and names of
// 252 to 254 bytes all come out, each to a file of its own; adding every file back gives a
// library with every module.
TEST(ExtractAll, EveryModuleComesOutAndGoesBackIn) {
  ScratchDir dir;
  const std::string n252(252, 'n');
  const std::string n253 = n252 + "n";
  const std::string n254 = n253 + "n";
  const std::vector<std::string> modules = {
      omf::object_module("alpha", {"a1"}), omf::object_module("alpha", {"a2"}),
      omf::object_module("ALPHA", {"a3"}), named_module(std::string("\0nul", 4), "z1"),
      named_module("/slash", "s1"),        named_module(n252, "l2"),
      named_module(n253, "l3"),            named_module(n254, "l4"),
      omf::object_module("beta", {"b1"}),
  };
  write_file(dir.file("in.lib"), omf::library(modules));
  const std::string before = read_file(dir.file("in.lib"));
  mkdir(dir.file("out").c_str(), 0755);

  RunResult r = run_tarn_in(dir, {"in", "--extract-all", "out"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The long names are cut to fit the longest full name, 259 bytes, with "~N.obj".
  const std::size_t cut = 259 - dir.file("out/").size() - 6;
  const std::string long_made = std::string(cut, 'n');
  EXPECT_EQ(r.out, made_line("00001", "alpha", "out/alpha~2.obj") +
                       made_line("00002", "ALPHA", "out/ALPHA~3.OBJ") +
                       made_line("00003", "?nul", "out/_nul~2.obj") +
                       made_line("00004", "/slash", "out/_slash~2.obj") +
                       made_line("00005", n252, "out/" + long_made + "~2.obj") +
                       made_line("00006", n253, "out/" + long_made + "~3.obj") +
                       made_line("00007", n254, "out/" + long_made + "~4.obj"));
  std::vector<std::string> files = list_dir(dir.file("out"));
  EXPECT_EQ(files.size(), modules.size());
  EXPECT_EQ(read_file(dir.file("out/alpha.obj")), modules[0]);
  EXPECT_EQ(read_file(dir.file("out/alpha~2.obj")), modules[1]);
  EXPECT_EQ(read_file(dir.file("out/beta.obj")), modules[8]);
  EXPECT_TRUE(read_file(dir.file("in.lib")) == before);

  std::vector<std::string> words = {"/q", "back"};
  for (const std::string& file : files) words.push_back("+\"out/" + file + "\"");
  words.back() += ";";
  RunResult back = run_tarn_in(dir, words);
  EXPECT_EQ(back.exit_code, 0) << back.err;
  std::vector<std::string> original = objects_of(before);
  std::vector<std::string> returned = objects_of(read_file(dir.file("back.lib")));
  std::sort(original.begin(), original.end());
  std::sort(returned.begin(), returned.end());
  EXPECT_TRUE(returned == original);
}

// The current folder by default; an older file is replaced under its own spelling, as `*NAME`
// replaces it, and the result is the same bytes `*NAME` writes; the library is left alone.
TEST(ExtractAll, WritesWhatExtractingEachModuleWrites) {
  ScratchDir dir;
  const std::vector<std::string> modules = {omf::object_module("alpha", {"a1"}),
                                            named_module("Beta", "b1")};
  write_file(dir.file("in.lib"), omf::library(modules));
  write_file(dir.file("ALPHA.OBJ"), "older");
  struct stat before {};
  stat(dir.file("in.lib").c_str(), &before);

  RunResult r = run_tarn_in(dir, {"in", "--extract-all"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"ALPHA.OBJ", "Beta.obj", "in.lib"}));
  const std::string alpha = read_file(dir.file("ALPHA.OBJ"));
  const std::string beta = read_file(dir.file("Beta.obj"));
  EXPECT_EQ(alpha, modules[0]);
  struct stat after {};
  stat(dir.file("in.lib").c_str(), &after);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  ASSERT_EQ(run_tarn_in(dir, {"/q", "in", "*alpha", "*Beta;"}).exit_code, 0);
  EXPECT_EQ(read_file(dir.file("ALPHA.OBJ")), alpha);
  EXPECT_EQ(read_file(dir.file("Beta.obj")), beta);
}

// What fails: a folder or library that is not there, and a module whose file cannot be written
// (the others still are, and the return code is 8).
TEST(ExtractAll, FailuresAreReported) {
  ScratchDir dir;
  write_file(dir.file("in.lib"), omf::library({omf::object_module("alpha", {"a1"}),
                                               omf::object_module("beta", {"b1"})}));
  RunResult no_folder = run_tarn_in(dir, {"in", "--extract-all", "nowhere"});
  EXPECT_EQ(no_folder.exit_code, 8);
  EXPECT_EQ(no_folder.err, console_text(message_text(7, "nowhere")));

  RunResult no_library = run_tarn_in(dir, {"missing", "--extract-all"});
  EXPECT_EQ(no_library.exit_code, 249);
  EXPECT_EQ(no_library.err, console_text(message_text(7, dir.file("missing.lib").c_str())));

  mkdir(dir.file("out").c_str(), 0755);
  mkdir(dir.file("out/alpha.obj").c_str(), 0755);
  RunResult blocked = run_tarn_in(dir, {"in", "--extract-all", "out/"});
  EXPECT_EQ(blocked.exit_code, 8);
  EXPECT_EQ(blocked.err, console_text(message_text(7, dir.file("out/alpha.obj").c_str())));
  EXPECT_EQ(read_file(dir.file("out/beta.obj")), omf::object_module("beta", {"b1"}));
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"in.lib", "out"}));
}

// Only the exact words make the command; a folder or library name with a blank is quoted.
TEST(ExtractAll, TheCommandsWords) {
  ScratchDir dir;
  write_file(dir.file("my lib.lib"), omf::library({omf::object_module("alpha", {"a1"})}));
  mkdir(dir.file("my out").c_str(), 0755);
  RunResult quoted = run_tarn_in(dir, {"my lib", "--extract-all", "my out"});
  EXPECT_EQ(quoted.exit_code, 0) << quoted.err;
  EXPECT_TRUE(file_exists(dir.file("my out/alpha.obj")));

  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"my lib", "--extract-all", "my out", "more"},
                                             {"my lib", "--Extract-all"}}) {
    RunResult other = run_tarn_in(dir, words);
    EXPECT_EQ(other.exit_code, 8) << words[1];
    EXPECT_TRUE(shows_message(other.err, 47)) << other.err;
  }
}

// A made name is not one the user asked for: an older file that holds it (in any letter case)
// stays as it was, and the module goes to the next made name, which the line names. A module's
// own name still replaces an older file, as `*NAME` does.
TEST(ExtractAll, AMadeNameNeverTakesAnOlderFilesPlace) {
  ScratchDir dir;
  const std::vector<std::string> modules = {omf::object_module("alpha", {"a1"}),
                                            omf::object_module("alpha", {"a2"})};
  write_file(dir.file("in.lib"), omf::library(modules));
  write_file(dir.file("ALPHA~2.OBJ"), "older");
  write_file(dir.file("Alpha.obj"), "older too");

  RunResult r = run_tarn_in(dir, {"in", "--extract-all"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, made_line("00001", "alpha", "alpha~3.obj"));
  EXPECT_EQ(read_file(dir.file("ALPHA~2.OBJ")), "older");
  EXPECT_EQ(read_file(dir.file("Alpha.obj")), modules[0]);
  EXPECT_EQ(read_file(dir.file("alpha~3.obj")), modules[1]);
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"ALPHA~2.OBJ", "Alpha.obj", "alpha~3.obj", "in.lib"}));
}

// Another run holding a module's file makes the run busy (32), as elsewhere; the other modules
// still come out.
TEST(ExtractAll, AFileAnotherRunHoldsIsBusy) {
  ScratchDir dir;
  write_file(dir.file("in.lib"), omf::library({omf::object_module("alpha", {"a1"}),
                                               omf::object_module("beta", {"b1"})}));
  write_file(dir.file("alpha.obj"), "held");
  const int held = open(dir.file("alpha.obj").c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  RunResult r = run_tarn_in(dir, {"in", "--extract-all"});
  close(held);
  EXPECT_EQ(r.exit_code, 32) << r.err;
  EXPECT_EQ(r.err, console_text(message_text(7, dir.file("alpha.obj").c_str())));
  EXPECT_EQ(read_file(dir.file("alpha.obj")), "held");
  EXPECT_EQ(read_file(dir.file("beta.obj")), omf::object_module("beta", {"b1"}));
}

// The temporary file an extraction writes through is a name of the program's own: a user's file
// spelt like it in other letters is neither deleted nor written, by `*NAME` or by --extract-all.
TEST(ExtractAll, AFileSpeltLikeTheTemporaryNameStays) {
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"in", "*alpha;"}, {"in", "--extract-all"}}) {
    ScratchDir dir;
    const std::string alpha = omf::object_module("alpha", {"a1"});
    write_file(dir.file("in.lib"), omf::library({alpha}));
    write_file(dir.file("ALPHA.OBJ~"), "mine");
    RunResult r = run_tarn_in(dir, words);
    EXPECT_EQ(r.exit_code, 0) << words[1] << r.err;
    EXPECT_EQ(read_file(dir.file("ALPHA.OBJ~")), "mine") << words[1];
    EXPECT_EQ(read_file(dir.file("alpha.obj")), alpha) << words[1];
  }
}

// A module's file that is a link to another module's name in the folder is written where it
// leads, and that file is then the run's: the module whose name it is comes out under a made name.
TEST(ExtractAll, AFileWrittenThroughALinkIsNotReplacedByALaterModule) {
  ScratchDir dir;
  const std::vector<std::string> modules = {omf::object_module("alpha", {"a1"}),
                                            omf::object_module("beta", {"b1"})};
  write_file(dir.file("in.lib"), omf::library(modules));
  mkdir(dir.file("out").c_str(), 0755);
  ASSERT_EQ(symlink("beta.obj", dir.file("out/alpha.obj").c_str()), 0);

  RunResult r = run_tarn_in(dir, {"in", "--extract-all", "out"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, made_line("00001", "beta", "out/beta~2.obj"));
  EXPECT_TRUE(is_symbolic_link(dir.file("out/alpha.obj")));
  EXPECT_EQ(read_file(dir.file("out/beta.obj")), modules[0]);
  EXPECT_EQ(read_file(dir.file("out/beta~2.obj")), modules[1]);
}

// In a double-byte code page a made name never ends its module's part in a lead byte without
// its trail, which would take the "~" of the made part for its own: the byte goes.
TEST(ExtractAll, AMadeNameDropsALeadByteLeftWithoutItsTrail) {
  ScratchDir dir;
  ASSERT_TRUE(make_shift_jis_locale(dir));
  const std::string name = "ab\x83";
  const std::vector<std::string> modules = {named_module(name, "p1"), named_module(name, "p2")};
  write_file(dir.file("in.lib"), omf::library(modules));
  mkdir(dir.file("out").c_str(), 0755);
  RunOptions sjis;
  sjis.env = {"LOCPATH=" + dir.path(), "LC_ALL=sjis"};
  RunResult r = run_tarn_in(dir, {"in", "--extract-all", "out"}, sjis);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, made_line("00001", name, "out/ab~2.obj"));
  EXPECT_EQ(read_file(dir.file("out/ab~2.obj")), objects_of(read_file(dir.file("in.lib")))[1]);
}
