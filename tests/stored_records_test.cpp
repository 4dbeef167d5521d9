// Records that the libraries of real toolchains hold and that decide what a linker finds: COMDAT
// and ALIAS names, CEXTDEF references, LHEADR, the publics of Easy OMF-386 objects. A library built
// from objects holding them, and rebuilt from itself, must keep every module and every name, pass
// the linker's-eye check and give each object back byte for byte.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/linker_check.h"
#include "tests/linker_view.h"
#include "tests/message_texts.h"
#include "tests/omf_builder.h"
#include "tests/run_tarn.h"
#include "tests/test_files.h"

namespace {

using omf::Comdat;

// Segment and code shared by the objects below: LNAMES 1 to 3 are "", "_TEXT", "CODE".
std::string code_segment() { return omf::lnames({"", "_TEXT", "CODE"}) + omf::segdef(2, 4); }

// fmt: COMDATs of both widths, a local one and a continued one, an alias of a COMDAT, and a
// CEXTDEF reference to str's COMDAT.
std::string fmt_object() {
  Comdat vsprintf{4};
  Comdat helper{5};
  helper.attributes = 0x12;  // pick any, no public base
  Comdat local{6};
  local.flags = omf::COMDAT_LOCAL;
  Comdat continued{4};
  continued.flags = omf::COMDAT_CONTINUATION;
  return omf::theadr("fmt.c") + code_segment() + omf::lnames({"_vsprintf", "_helper"}) +
         omf::llnames({"_local", "_strlen"}) + omf::comdat(vsprintf) + omf::comdat(helper, true) +
         omf::comdat(local) + omf::comdat(continued) +
         omf::alias({{"_sprintf_alias", "_vsprintf"}}) + omf::cextdef({{7, 0}}) +
         omf::ledata(1, 0, "\xC3") + omf::modend();
}

// str: its own COMDAT, and a COMDAT _helper that fmt holds as well, which the first keeps.
std::string str_object() {
  return omf::theadr("str.c") + code_segment() + omf::lnames({"_strlen", "_helper"}) +
         omf::comdat(Comdat{4}) + omf::comdat(Comdat{5}) + omf::modend();
}

// main: needs the alias through an EXTDEF and the shared COMDAT through a CEXTDEF.
std::string main_object() {
  return omf::theadr("main.c") + omf::lnames({"_helper"}) + omf::extdef({{"_sprintf_alias"}}) +
         omf::cextdef({{1, 0}}) + omf::pubdef({{"_main"}}) + omf::modend();
}

// easy: an Easy OMF-386 object, whose 0x90 publics carry 4-byte offsets.
std::string easy_object() {
  return omf::theadr("easy.c") + omf::easy_omf_comment() + code_segment() +
         omf::easy_omf_pubdef({{"_easy_big", 0x10000}, {"_easy_small", 5, 130}}) +
         omf::extdef({{"_strlen"}}) + omf::modend(true);
}

// lh: begins with LHEADR.
std::string lheadr_object() { return omf::lheadr("lh") + omf::pubdef({{"_lh"}}) + omf::modend(); }

struct Object {
  std::string name;
  std::string bytes;
};
std::vector<Object> objects() {
  return {{"fmt", fmt_object()},
          {"str", str_object()},
          {"main", main_object()},
          {"easy", easy_object()},
          {"lh", lheadr_object()}};
}

// The dictionary's names (without module names) with the module each leads to.
std::set<std::pair<std::string, std::string>> names_by_module(const std::string& path) {
  const std::string bytes = read_file(path);
  const linker_view::LibraryView view = linker_view::read_library(bytes);
  std::map<std::uint16_t, std::string> module_at;
  for (const auto& m : view.modules)
    for (const auto& n : m.names)
      if (n.kind == linker_view::NameKind::module_name) module_at[m.page] = n.name;
  std::set<std::pair<std::string, std::string>> out;
  for (const auto& e : view.entries)
    if (e.name.back() != '!') out.insert({e.name, module_at[e.page]});
  return out;
}

TEST(StoredRecords, ALibraryOfComdatAliasAndCextdefRecordsRebuildsWithEveryNameAndExtracts) {
  ScratchDir dir;
  std::vector<std::string> build = {"/q", "made.lib"};
  for (const Object& o : objects()) {
    write_file(dir.file(o.name + ".obj"), o.bytes);
    build.push_back("+" + o.name);
  }
  build.push_back(";");
  RunResult r = run_tarn_in(dir, build);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");  // a COMDAT in two modules is no duplicate
  const std::set<std::pair<std::string, std::string>> expected = {
      {"_vsprintf", "fmt!"},    {"_helper", "fmt!"}, {"_sprintf_alias", "fmt!"},
      {"_strlen", "str!"},      {"_main", "main!"},  {"_easy_big", "easy!"},
      {"_easy_small", "easy!"}, {"_lh", "lh!"}};
  EXPECT_EQ(names_by_module(dir.file("made.lib")), expected);
  // fmt needs str (CEXTDEF _strlen); main needs fmt (the alias, and _helper by CEXTDEF).
  const auto view = linker_view::read_library(read_file(dir.file("made.lib")));
  EXPECT_EQ(linker_view::ext_dictionary_lists(view),
            (std::vector<std::vector<std::uint16_t>>{{1}, {}, {0}, {1}, {}}));

  // Rebuilt from itself: the same modules, the same names.
  r = run_tarn_in(dir, {"/q", "again.lib", "+made.lib;"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(names_by_module(dir.file("again.lib")), expected);
  const std::string made = read_file(dir.file("made.lib")),
                    again = read_file(dir.file("again.lib"));
  const auto made_view = linker_view::read_library(made),
             again_view = linker_view::read_library(again);
  ASSERT_EQ(again_view.modules.size(), made_view.modules.size());
  for (std::size_t i = 0; i < made_view.modules.size(); ++i)
    EXPECT_EQ(linker_view::module_bytes(again, again_view.modules[i]),
              linker_view::module_bytes(made, made_view.modules[i]));

  // Without fmt, str's copy of the shared COMDAT is the one the dictionary leads to.
  r = run_tarn_in(dir, {"/q", "made.lib", "-fmt;"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(names_by_module(dir.file("made.lib")),
            (std::set<std::pair<std::string, std::string>>{{"_helper", "str!"},
                                                           {"_strlen", "str!"},
                                                           {"_main", "main!"},
                                                           {"_easy_big", "easy!"},
                                                           {"_easy_small", "easy!"},
                                                           {"_lh", "lh!"}}));

  ScratchDir out;
  std::vector<std::string> extract = {"/q", "\"" + dir.file("again.lib") + "\""};
  for (const Object& o : objects()) extract.push_back("*" + o.name);
  extract.push_back(";");
  r = run_tarn_in(out, extract);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const Object& o : objects())
    EXPECT_EQ(read_file(out.file(o.name + ".obj")), o.bytes) << o.name;
}

// A library another librarian made: its modules carry no library-module comment.
TEST(StoredRecords, ModulesOfALibraryMadeElsewhereKeepEveryName) {
  ScratchDir dir;
  const std::vector<std::string> modules = {fmt_object(), str_object(), easy_object(),
                                            lheadr_object()};
  write_file(dir.file("other.lib"), omf::library(modules, 32));
  RunResult r = run_tarn_in(dir, {"/q", "new.lib", "+other.lib;"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::set<std::string> names;
  for (const auto& [name, module] : names_by_module(dir.file("new.lib"))) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"_vsprintf", "_helper", "_sprintf_alias", "_strlen",
                                          "_easy_big", "_easy_small", "_lh"}));

  ScratchDir out;
  // A THEADR "fmt.c" names the module fmt.
  r = run_tarn_in(out, {"/q", "\"" + dir.file("new.lib") + "\"", "*lh", "*fmt;"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(out.file("lh.obj")), lheadr_object());
  EXPECT_EQ(read_file(out.file("fmt.obj")), fmt_object());
}

TEST(StoredRecords, APublicAndAComdatOfOneNameAreADuplicate) {
  ScratchDir dir;
  write_file(dir.file("pub.obj"), omf::theadr("pub") + omf::pubdef({{"_twice"}}) + omf::modend());
  write_file(dir.file("dat.obj"),
             omf::theadr("dat") + omf::lnames({"_twice"}) + omf::comdat(Comdat{1}) + omf::modend());
  RunResult r = run_tarn_in(dir, {"/q", "lib.lib", "+pub", "+dat;"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find(message_start(2, "dat", "_twice")), std::string::npos) << r.err;
  EXPECT_EQ(names_by_module(dir.file("lib.lib")),
            (std::set<std::pair<std::string, std::string>>{{"_twice", "pub!"}}));
}

}  // namespace

// Weak and lazy externals name their external by its number among every external the module
// declares (EXTDEF, LEXTDEF, COMDEF, LCOMDEF and CEXTDEF in record order). Here a local external
// comes first, so the comment's 2 is weak_name and its default 3 is dflt: the module needs b,
// which defines dflt, and not c, which defines weak_name.
TEST(StoredRecords, AWeakExternalIsNumberedOverEveryKindOfExternal) {
  for (std::uint8_t comment_class : {std::uint8_t{0xA8}, std::uint8_t{0xA9}}) {
    ScratchDir dir;
    write_file(dir.file("a.obj"),
               omf::theadr("a") + omf::lextdef({{"local_x"}}) +
                   omf::extdef({{"weak_name"}, {"dflt"}}) +
                   omf::weak_externals({{2, 3}}, comment_class) + omf::modend());
    write_file(dir.file("b.obj"), omf::object_module("b", {"dflt"}));
    write_file(dir.file("c.obj"), omf::object_module("c", {"weak_name"}));
    RunResult r = run_tarn_in(dir, {"/q", "/listlevel:3", "lib", "+a", "+b", "+c,", "lib.lst;"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string listing = read_file(dir.file("lib.lst"));
    EXPECT_NE(listing.find("Module 00000 : (00001) 00001\r\n"), std::string::npos)
        << int{comment_class} << "\n" << listing.substr(listing.find("========"));
  }
}
