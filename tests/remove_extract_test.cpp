// Finding, removing and extracting modules on a model built in memory over real source files.
#include "library/remove_extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/call_interposer.h"
#include "tests/engine_fixture.h"
#include "tests/message_texts.h"
#include "tests/omf_builder.h"
#include "tests/run_tarn.h"
#include "tests/test_files.h"

namespace {

struct LibraryWithModule {
  std::string module;  // the module's records as the library holds them
  std::string plain;   // the same without the library-module comment
};

// in.lib holds a filler module and then `name` with a library-module comment.
LibraryWithModule make_library(EngineFixture& fx, const std::string& name) {
  LibraryWithModule m;
  std::string body =
      omf::pubdef({{name + "_entry", 0}}) + omf::ledata(1, 0, "code") + omf::modend();
  m.module = omf::theadr(name) + omf::library_module_comment(name) + body;
  m.plain = omf::theadr(name) + body;
  std::vector<std::uint32_t> offsets;
  std::string filler = omf::object_module("filler", {"f"});
  write_file(fx.dir().file("in.lib"),
             omf::library({filler, m.module}, omf::LibraryOptions{}, &offsets));
  fx.add_module(name, {name + "_entry"}, fx.dir().file("in.lib"), FileKind::LIBRARY, offsets[1]);
  return m;
}

}  // namespace

TEST(ModuleExtract, CopiesTheRecordsWithoutTheLibraryModuleComment) {
  EngineFixture fx;
  LibraryWithModule m = make_library(fx, "foo");
  EXPECT_EQ(module_extract(fx.context(), fx.dir().file("FOO.OBJ").c_str()), Result::OK);
  EXPECT_TRUE(read_file(fx.dir().file("FOO.OBJ")) == m.plain);
  EXPECT_EQ(fx.context()->module_count, 1);  // the model is unchanged
  std::vector<std::string> expected = {"FOO.OBJ", "in.lib", "out.lib"};
  EXPECT_EQ(list_dir(fx.dir().path()), expected);     // no temporary name left
  EXPECT_TRUE(was_synced(fx.dir().file("FOO.OBJ")));  // before it took the place of an older one
}

TEST(ModuleExtract, OutputFileNameFromTheOperand) {
  // The module name comes from the operand as the add path names files: for sub.d/foo the
  // last dot lies in the folder name, so the module looked for is "sub".
  struct Case {
    const char* operand;
    const char* module;
    const char* created;
  };
  for (Case c : {Case{"foo.OBJ", "foo", "foo.OBJ"}, Case{"foo.o", "foo", "foo.o"},
                 Case{"foo.O", "foo", "foo.O"}, Case{"foo.asm.o", "foo.asm", "foo.asm.o"},
                 Case{"foo.a", "foo", "foo.obj"}, Case{"foo", "foo", "foo.obj"},
                 Case{"sub.d/foo", "sub", "sub.d/foo.obj"}, Case{"foo.Obj", "foo", "foo.Obj"},
                 Case{"foo.objx", "foo", "foo.obj"}}) {
    EngineFixture fx;
    mkdir(fx.dir().file("sub.d").c_str(), 0755);
    LibraryWithModule m = make_library(fx, c.module);
    EXPECT_EQ(module_extract(fx.context(), fx.dir().file(c.operand).c_str()), Result::OK)
        << c.operand;
    EXPECT_TRUE(read_file(fx.dir().file(c.created)) == m.plain) << c.operand;
  }
}

TEST(ModuleExtract, MissingModuleIsMessage4AndResult200) {
  EngineFixture fx;
  make_library(fx, "foo");
  EXPECT_EQ(module_extract(fx.context(), fx.dir().file("nothere.obj").c_str()), Result::NOT_FOUND);
  EXPECT_EQ(module_remove(fx.context(), "nothere"), Result::NOT_FOUND);
  ASSERT_EQ(fx.messages().lines.size(), 2u);
  EXPECT_EQ(fx.messages().lines[0], message_line(4, "nothere"));
  EXPECT_FALSE(file_exists(fx.dir().file("nothere.obj")));
}

TEST(ModuleExtract, ModuleCutShortLeavesNoFileAndAnOlderFileAsItWas) {
  EngineFixture fx;
  // The module's records stop before its module end record.
  std::string cut = omf::theadr("cut") + omf::pubdef({{"x", 0}});
  write_file(fx.dir().file("cut.src"), cut);
  fx.add_module("cut", {"x"}, fx.dir().file("cut.src"), FileKind::OBJECT);
  write_file(fx.dir().file("cut.obj"), "older");
  EXPECT_EQ(module_extract(fx.context(), fx.dir().file("cut").c_str()), Result::BAD_INPUT);
  EXPECT_EQ(fx.messages().count(8), 1u);
  EXPECT_EQ(read_file(fx.dir().file("cut.obj")), "older");
  EXPECT_FALSE(file_exists(fx.dir().file("cut.obj~")));
}

TEST(ModuleExtract, OutputThatCannotBeWrittenIsMessage7) {
  EngineFixture fx;
  make_library(fx, "foo");
  // A folder of that name cannot be written by anybody, root included.
  mkdir(fx.dir().file("foo.obj").c_str(), 0755);
  write_file(fx.dir().file("foo.obj/inside"), "kept");
  EXPECT_EQ(module_extract(fx.context(), fx.dir().file("foo.obj").c_str()), Result::OPEN_FAILED);
  ASSERT_EQ(fx.messages().lines.size(), 1u);
  EXPECT_EQ(fx.messages().lines[0], message_line(7, fx.dir().file("foo.obj")));
  EXPECT_EQ(read_file(fx.dir().file("foo.obj/inside")), "kept");
  EXPECT_FALSE(file_exists(fx.dir().file("foo.obj~")));
}

// An output name of the longest length a path may have (259 bytes) leaves no room for the "~"
// of the temporary name: the copy is made under a name of the same length, never under one of
// the user's files, and nothing of it is left.
TEST(ModuleExtract, AnOutputPathOf259BytesIsWritten) {
  EngineFixture fx;
  const std::string folder = fx.dir().path() + "/";
  ASSERT_LT(folder.size(), 259u - 4 - 200);
  const std::string name(259 - 4 - folder.size(), 'm');
  LibraryWithModule m = make_library(fx, name);
  const std::string output = folder + name + ".obj";
  ASSERT_EQ(output.size(), 259u);
  // Files of the user's under the first names the temporary copy might take.
  write_file(folder + name + ".ob~", "mine");
  write_file(folder + name + ".o~0", "mine too");
  write_file(output, "older");

  EXPECT_EQ(module_extract(fx.context(), (folder + name).c_str()), Result::OK);
  EXPECT_TRUE(read_file(output) == m.plain);
  EXPECT_EQ(read_file(folder + name + ".ob~"), "mine");
  EXPECT_EQ(read_file(folder + name + ".o~0"), "mine too");
  EXPECT_EQ(list_dir(fx.dir().path()).size(), 5u);  // in.lib, out.lib, the output, the two
  EXPECT_TRUE(fx.messages().lines.empty());
}

TEST(ModuleFind, AnyCaseOfTheModuleNameAndTheExactImportName) {
  EngineFixture fx;
  ModuleEntry* plain = fx.add_module("Mixed", {"p1"});
  ModuleEntry* import = fx.add_unnamed_module({});
  SymbolEntry* imported = fx.add_symbol(import, "ImpName", SYM_IMPORT);
  import->name_symbol = imported;
  fx.add_symbol(import, "other", SYM_PUBLIC);

  EXPECT_EQ(module_find(fx.context(), "mIXED.obj")->module, plain);
  EXPECT_EQ(module_find(fx.context(), "dir/ImpName")->module, import);
  EXPECT_EQ(module_find(fx.context(), "impname"), nullptr);
  EXPECT_EQ(module_find(fx.context(), "p1"), nullptr);  // a public is no module name
  EXPECT_EQ(fx.messages().lines,
            (std::vector<std::string>{message_line(4, "impname"), message_line(4, "p1")}));
  // The silent look-up finds the same and says nothing.
  EXPECT_EQ(module_lookup(fx.context(), "mIXED.obj")->module, plain);
  EXPECT_EQ(module_lookup(fx.context(), "dir/p1"), nullptr);
  EXPECT_EQ(fx.messages().lines.size(), 2u);
  // An imported name may take all 255 bytes; it has no "!" to make room for.
  ModuleEntry* long_import = fx.add_unnamed_module({});
  std::string long_name(255, 'L');
  fx.add_symbol(long_import, long_name, SYM_IMPORT);
  ASSERT_NE(module_find(fx.context(), long_name.c_str()), nullptr);
  EXPECT_EQ(module_find(fx.context(), long_name.c_str())->module, long_import);
  ASSERT_EQ(module_remove(fx.context(), long_name.c_str()), Result::OK);

  const std::uint32_t symbols = fx.context()->symbol_count;
  EXPECT_EQ(module_remove(fx.context(), "ImpName"), Result::OK);
  EXPECT_EQ(fx.context()->module_count, 1);
  EXPECT_EQ(fx.context()->symbol_count, symbols - 2);
  EXPECT_EQ(symbol_lookup(fx.context(), "other", true), nullptr);
  EXPECT_EQ(fx.context()->first_module, plain);
}

// A case-sensitive library may hold Foo and foo side by side; the operand names the one it
// spells exactly, and only a spelling that matches neither falls back to the first in any case.
TEST(ModuleFind, CaseSensitiveLibraryTakesTheExactSpellingFirst) {
  ScratchDir dir;
  omf::LibraryOptions case_sensitive;
  case_sensitive.flags = 1;
  write_file(dir.file("cs.lib"), omf::library({omf::object_module("Foo", {"upper_entry"}),
                                               omf::object_module("foo", {"lower_entry"})},
                                              case_sensitive));
  const std::string before = read_file(dir.file("cs.lib"));
  struct Case {
    const char* operand;
    const char* kept;
    const char* gone;
  };
  for (const Case& c :
       {Case{"foo", "upper_entry", "lower_entry"}, Case{"Foo", "lower_entry", "upper_entry"},
        Case{"FOO", "lower_entry", "upper_entry"}}) {
    write_file(dir.file("cs.lib"), before);
    RunResult out = run_tarn_in(dir, {"/q", "cs.lib", std::string("*") + c.operand + ".obj;"});
    ASSERT_EQ(out.exit_code, 0) << out.err;
    const std::string extracted = read_file(dir.file(std::string(c.operand) + ".obj"));
    std::remove(dir.file(std::string(c.operand) + ".obj").c_str());
    EXPECT_NE(extracted.find(c.gone), std::string::npos) << c.operand;
    EXPECT_EQ(extracted.find(c.kept), std::string::npos) << c.operand;

    RunResult removed =
        run_tarn_in(dir, {"/q", "/nob", "cs.lib", std::string("-") + c.operand + ";"});
    ASSERT_EQ(removed.exit_code, 0) << removed.err;
    const std::string library = read_file(dir.file("cs.lib"));
    EXPECT_NE(library.find(c.kept), std::string::npos) << c.operand;
    EXPECT_EQ(library.find(c.gone), std::string::npos) << c.operand;
  }
}

// Two modules whose names differ only in letter case go to two files: the second extraction's
// letter-case search does not take the file the first one has just written, while a file that
// was there before the run is still replaced under its own spelling.
TEST(ModuleExtract, AFileWrittenEarlierInTheRunIsNotTakenForAnotherSpelling) {
  ScratchDir dir;
  omf::LibraryOptions case_sensitive;
  case_sensitive.flags = 1;
  const std::string upper = omf::object_module("Foo", {"upper_entry"});
  const std::string lower = omf::object_module("foo", {"lower_entry"});
  const std::string bar = omf::object_module("bar", {"bar_entry"});
  write_file(dir.file("cs.lib"), omf::library({upper, lower, bar}, case_sensitive));
  write_file(dir.file("BAR.OBJ"), "older");

  RunResult r = run_tarn_in(dir, {"/q", "cs.lib", "*Foo", "*foo", "*bar;"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("Foo.obj")), upper);
  EXPECT_EQ(read_file(dir.file("foo.obj")), lower);
  EXPECT_EQ(read_file(dir.file("BAR.OBJ")), bar);
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"BAR.OBJ", "Foo.obj", "cs.lib", "foo.obj"}));
}
