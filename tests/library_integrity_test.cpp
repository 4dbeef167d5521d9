// Whole runs whose input could make the program lose a module, write a library it cannot read
// back, or read past its tables: unusable replacements, objects holding records no reader takes,
// the largest pages, libraries of more pages than can be numbered, and listings that cannot be
// written. Each run's written libraries pass the linker check run_tarn makes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tests/linker_view.h"
#include "tests/message_texts.h"
#include "tests/omf_builder.h"
#include "tests/run_tarn.h"
#include "tests/test_files.h"

namespace {

std::string object_with(const std::string& module_name, const std::string& middle) {
  return omf::theadr(module_name) + middle + omf::modend();
}

// A library of `count` modules of one 16-byte page each, named by four base-36 digits, with an
// empty dictionary block; written here, since the writer refuses what the tests need beyond it.
std::string library_of_tiny_modules(std::uint32_t count) {
  const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  const std::string tail = omf::modend();
  std::string bytes(16, '\0');
  bytes[0] = static_cast<char>(0xF0);
  bytes.replace(1, 2, omf::u16(13));
  bytes.reserve(16 * (count + 2) + 1024);
  for (std::uint32_t n = 0; n < count; ++n) {
    std::string name(4, '0');
    for (std::uint32_t i = 0, v = n; i < 4; ++i, v /= 36) name[3 - i] = digits[v % 36];
    std::string module = omf::theadr(name) + tail;
    module.resize(16, '\0');
    bytes += module;
  }
  bytes.replace(3, 4,
                omf::u32(static_cast<std::uint32_t>(bytes.size()) + 512 - bytes.size() % 512));
  bytes.replace(7, 2, omf::u16(1));
  bytes += "\xF1" + omf::u16(512 - bytes.size() % 512 - 3);
  bytes.resize(bytes.size() + 512 - bytes.size() % 512, '\0');
  bytes += std::string(512, '\0');
  return bytes;
}

}  // namespace

// A replace is a removal and an addition; when the addition cannot succeed the removal is not
// made, so the library keeps the module it had.
TEST(LibraryIntegrity, ReplaceByAnUnusableObjectKeepsTheOldModule) {
  const std::string truncated = omf::theadr("a") + omf::pubdef({{"alpha_two"}});
  for (const std::string& replacement : {std::string("garbage\n"), truncated}) {
    ScratchDir dir;
    const std::string a = omf::object_module("a", {"alpha"});
    write_file(dir.file("a.obj"), a);
    write_file(dir.file("b.obj"), omf::object_module("b", {"beta"}));
    ASSERT_EQ(run_tarn_in(dir, {"/q", "lib", "+a", "+b;"}).exit_code, 0);
    write_file(dir.file("a.obj"), replacement);

    RunResult r = run_tarn_in(dir, {"/q", "/nob", "lib", "-+a;"});
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.err, console_text(message_text(15, dir.file("a.obj").c_str())));

    std::remove(dir.file("a.obj").c_str());
    RunResult extracted = run_tarn_in(dir, {"/q", "lib", "*a;"});
    EXPECT_EQ(extracted.exit_code, 0) << extracted.err;
    EXPECT_EQ(read_file(dir.file("a.obj")), a);
  }
}

// The addition of a replace can fail where its file is there and of a usable kind: a library that
// stops reading part way, or an object whose module name another module holds too (in another
// letter case in a case-sensitive library, or as a later module of a name the library repeats).
// The old module stays, nothing of the new file comes in, and the refusal is reported once.
TEST(LibraryIntegrity, ReplaceWhoseAdditionWouldFailKeepsTheOldModule) {
  struct Case {
    const char* what;
    std::string library;
    std::string operand;
    std::string file;
    std::string replacement;
    std::string message;  // with PATH for the replacement's full path
  };
  std::vector<std::uint32_t> offsets;
  const std::string stops_part_way = omf::library(
      {omf::object_module("p1", {"new_one"}), omf::theadr("p2") + omf::record(0x10, "x")}, {},
      &offsets);
  char offset[16];
  std::snprintf(offset, sizeof offset, "0x%x", offsets.at(1));
  omf::LibraryOptions case_sensitive;
  case_sensitive.flags = 1;
  const std::vector<Case> cases = {
      {"library that stops part way",
       omf::library({omf::object_module("parts", {"old_part"}), omf::object_module("b", {"beta"})}),
       "-+parts.lib", "parts.lib", stops_part_way, console_text(message_text(1, "PATH", offset))},
      {"name held in another case",
       omf::library({omf::object_module("foo", {"old_part"}), omf::object_module("FOO", {"beta"})},
                    case_sensitive),
       "-+foo", "foo.obj", omf::object_module("x", {"new_one"}),
       console_text(message_text(3, "foo", "PATH"))},
      {"name repeated in the library",
       omf::library({omf::object_module("foo", {"old_part"}), omf::object_module("FOO", {"beta"})}),
       "-+foo", "foo.obj", omf::object_module("x", {"new_one"}),
       console_text(message_text(3, "foo", "PATH"))},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    write_file(dir.file("lib.lib"), c.library);
    write_file(dir.file(c.file), c.replacement);
    RunResult r = run_tarn_in(dir, {"/q", "/nob", "lib", c.operand + ";"});
    EXPECT_EQ(r.exit_code, 8) << c.what;
    EXPECT_EQ(r.err, replace_all(c.message, "PATH", dir.file(c.file))) << c.what;

    RunResult listed = run_tarn_in(dir, {"/q", "lib,", "lib.lst;"});
    EXPECT_EQ(listed.exit_code, 0) << c.what << "\n" << listed.err;
    const std::string listing = read_file(dir.file("lib.lst"));
    EXPECT_NE(listing.find("old_part"), std::string::npos) << c.what;
    EXPECT_NE(listing.find("beta"), std::string::npos) << c.what;
    EXPECT_EQ(listing.find("new_one"), std::string::npos) << c.what;
  }
}

// Every object below would make a library that no reader takes (the program's own or a
// linker's): names that run past their record, library records inside a module, a record without
// room for its checksum, and a public name of no length from any record, which would be an empty
// dictionary entry. Each is refused like any invalid object, and the library keeps what it held.
TEST(LibraryIntegrity, ObjectsThatWouldMakeAnUnreadableLibraryAreRefused) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"THEADR name past its record", omf::record(0x80,
                                                  "\x05"
                                                  "ab") +
                                          omf::modend()},
      {"library-module comment name past its record", object_with("a", omf::coment(0xA3,
                                                                                   "\x09"
                                                                                   "ab"))},
      {"library header record", object_with("a", omf::record(0xF0, "xyz"))},
      {"library end record", object_with("a", omf::record(0xF1, std::string(4, '\0')))},
      {"extended dictionary record", object_with("a", omf::record(0xF2, "\x01\x00"))},
      {"record of length 0", object_with("a", std::string("\x88\x00\x00", 3))},
      {"module end of length 0", omf::theadr("a") + std::string("\x8A\x00\x00", 3)},
      {"PUBDEF entry without a name", object_with("a", omf::pubdef({{"good"}, {""}}))},
      {"PUBDEF32 entry without a name", object_with("a", omf::pubdef32({{""}}))},
      {"alias without a name", object_with("a", omf::alias({{"", "good"}}))},
      {"communal made public without a name",
       object_with("a", omf::comdef({{""}}) + omf::communal_publics({1}))},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    write_file(dir.file("a.obj"), c.bytes);
    write_file(dir.file("b.obj"), omf::object_module("b", {"beta"}));
    ASSERT_EQ(run_tarn_in(dir, {"/q", "lib", "+b;"}).exit_code, 0) << c.what;
    RunResult r = run_tarn_in(dir, {"/q", "lib", "+a;"});
    EXPECT_EQ(r.exit_code, 8) << c.what;
    EXPECT_EQ(r.err, console_text(message_text(15, dir.file("a.obj").c_str()))) << c.what;
    RunResult listed = run_tarn_in(dir, {"/q", "lib,", "lib.lst;"});
    EXPECT_EQ(listed.exit_code, 0) << c.what << "\n" << listed.err;
    const std::string listing = read_file(dir.file("lib.lst"));
    EXPECT_NE(listing.find("beta"), std::string::npos) << c.what;
    EXPECT_EQ(listing.find("good"), std::string::npos) << c.what;
  }
}

// The same names in a module of a library being added (or of the library itself): the module is
// the user's and keeps its bytes, the name of no length stays out of the dictionary, and a
// warning names the module once.
TEST(LibraryIntegrity, ALibraryModuleKeepsItsBytesWithoutItsNamesOfNoLength) {
  const struct {
    const char* what;
    std::string middle;
  } cases[] = {
      {"PUBDEF entry without a name", omf::pubdef({{"good"}, {""}})},
      {"PUBDEF32 entry without a name", omf::pubdef32({{""}, {"good"}})},
      {"alias without a name", omf::alias({{"", "good"}}) + omf::pubdef({{"good"}})},
      {"communal made public without a name",
       omf::comdef({{""}}) + omf::communal_publics({1}) + omf::pubdef({{"good"}})},
      {"COMDAT named by an empty name",
       omf::lnames({"", "good"}) + omf::comdat({1}) + omf::comdat({2})},
      {"export without an exported name", omf::export_definition("", "good") +
                                              omf::pubdef({{"good"}})},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string a = object_with("a", c.middle);
    // b refers to the name of no length, which no module defines once it is left out.
    const std::string b = object_with("b", omf::pubdef({{"beta"}}) + omf::extdef({{""}}));
    write_file(dir.file("in.lib"), omf::library({a, b}));
    write_file(dir.file("z.obj"), omf::object_module("z", {"zeta"}));
    // Added to another library, and read as the library a run updates.
    for (const char* library : {"out", "in"}) {
      const bool added = std::string(library) == "out";
      RunResult r = run_tarn_in(dir, {"/q", "/nob", library, added ? "+in.lib;" : "+z;"});
      EXPECT_EQ(r.exit_code, 0) << c.what;
      EXPECT_EQ(r.err, console_text(message_text(88, "a", dir.file("in.lib").c_str())))
          << c.what << " " << library;
      const std::string written = read_file(dir.file(std::string(library) + ".lib"));
      linker_view::LibraryView view = linker_view::read_library(written);
      ASSERT_EQ(view.modules.size(), added ? 2u : 3u) << c.what;
      EXPECT_EQ(linker_view::module_bytes(written, view.modules[0]), a) << c.what;
      std::set<std::string> names;
      for (const auto& entry : view.entries) names.insert(entry.name);
      std::set<std::string> expected{"a!", "b!", "good", "beta"};
      if (!added) expected.insert({"z!", "zeta"});
      EXPECT_EQ(names, expected) << c.what;
    }
  }
}

// An object may carry its own library-module comment; the module added from it is still the one
// named after its file, when it is added and whenever the library is read again.
TEST(LibraryIntegrity, AnObjectsOwnModuleCommentDoesNotRenameIt) {
  ScratchDir dir;
  const std::string a = omf::theadr("a.asm") + omf::library_module_comment("other") +
                        omf::pubdef({{"alpha"}}) + omf::library_module_comment("third") +
                        omf::modend();
  write_file(dir.file("a.obj"), a);
  ASSERT_EQ(run_tarn_in(dir, {"/q", "lib", "+a;"}).exit_code, 0);
  const std::string library = read_file(dir.file("lib.lib"));
  EXPECT_EQ(library.find("other"), std::string::npos);
  EXPECT_EQ(library.find("third"), std::string::npos);

  std::remove(dir.file("a.obj").c_str());
  RunResult extracted = run_tarn_in(dir, {"/q", "lib", "*a;"});
  EXPECT_EQ(extracted.exit_code, 0) << extracted.err;
  EXPECT_EQ(read_file(dir.file("a.obj")),
            omf::theadr("a.asm") + omf::pubdef({{"alpha"}}) + omf::modend());
  RunResult removed = run_tarn_in(dir, {"/q", "/nob", "lib", "-a;"});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(read_file(dir.file("lib.lib")).find("alpha"), std::string::npos);
}

// A module whose MODEND record crosses into the next page reads back at every page size. With
// pages of 32,768 bytes (a 32,760-byte object) almost a whole page of padding follows it: more
// than one buffer holds. At the other sizes the module in the library (the object and the
// 9-byte comment naming it) ends 2 bytes into a page.
TEST(LibraryIntegrity, ModuleEndAcrossAPageBoundaryReadsBack) {
  const std::string head = omf::theadr("big");
  const std::size_t fixed = head.size() + omf::modend().size() + 6;  // 6: the filler's header
  for (std::uint32_t page_size = 16; page_size <= 32768; page_size *= 2) {
    ScratchDir dir;
    std::size_t object_size = 32760;
    if (page_size < 32768) {
      std::size_t in_library = page_size + 2;
      while (in_library < fixed + 9) in_library += page_size;
      object_size = in_library - 9;
    }
    const std::string big =
        head + omf::coment(0x00, std::string(object_size - fixed, 'x')) + omf::modend();
    ASSERT_EQ(big.size(), object_size);
    write_file(dir.file("big.obj"), big);
    write_file(dir.file("b.obj"), omf::object_module("b", {"beta"}));
    const std::string page_option = "/pagesize:" + std::to_string(page_size);
    ASSERT_EQ(run_tarn_in(dir, {"/q", page_option, "lib", "+big", "+b;"}).exit_code, 0)
        << page_size;

    std::remove(dir.file("big.obj").c_str());
    std::remove(dir.file("b.obj").c_str());
    RunResult extracted = run_tarn_in(dir, {"/q", "lib", "*big", "*b;"});
    EXPECT_EQ(extracted.exit_code, 0) << page_size << "\n" << extracted.err;
    EXPECT_TRUE(read_file(dir.file("big.obj")) == big) << page_size;
    RunResult updated = run_tarn_in(dir, {"/q", "/nob", "lib", "-b;"});
    EXPECT_EQ(updated.exit_code, 0) << page_size << "\n" << updated.err;
  }
}

// A library of more pages than a 16-bit page number can name (65,547 modules of one 16-byte page
// each) is refused when read, as a write would refuse it, instead of being numbered with wrapped
// counts.
TEST(LibraryIntegrity, LibraryOfMorePagesThanCanBeNumberedIsRefusedWhenRead) {
  ScratchDir dir;
  const std::string bytes = library_of_tiny_modules(65547);
  write_file(dir.file("big.lib"), bytes);

  RunResult listed = run_tarn_in(dir, {"/q", "/listlevel:3", "big.lib,", "big.lst;"});
  EXPECT_EQ(listed.exit_code, 8);
  EXPECT_NE(listed.err.find(console_text(message_text(12))), std::string::npos)
      << listed.err.substr(0, 500);
  RunResult rewritten = run_tarn_in(dir, {"/q", "big.lib,", ",", "new.lib;"});
  EXPECT_EQ(rewritten.exit_code, 8);
  EXPECT_FALSE(file_exists(dir.file("new.lib")));
  EXPECT_EQ(read_file(dir.file("big.lib")), bytes);
}

// The listing is part of what was asked: one that cannot be written fails the run, and the
// library is written all the same.
TEST(LibraryIntegrity, ListingThatCannotBeWrittenFailsTheRun) {
  ScratchDir dir;
  write_file(dir.file("a.obj"), omf::object_module("a", {"alpha"}));
  write_file(dir.file("b.obj"), omf::object_module("b", {"beta"}));
  ASSERT_EQ(run_tarn_in(dir, {"/q", "lib", "+a;"}).exit_code, 0);
  ASSERT_EQ(mkdir(dir.file("x.lst").c_str(), 0755), 0);

  RunResult r = run_tarn_in(dir, {"/q", "lib", "+b", ",", "x.lst;"});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.err, console_text(message_text(7, "x.lst")));
  EXPECT_NE(read_file(dir.file("lib.lib")).find("beta"), std::string::npos);
  EXPECT_NE(read_file(dir.file("lib.bak")).find("alpha"), std::string::npos);
}

// A listing at level 3 whose dependency lists cannot be built (more modules than the extended
// dictionary can list) is incomplete: the build's message, and the run fails.
TEST(LibraryIntegrity, ListingWhoseDependenciesCannotBeListedFailsTheRun) {
  ScratchDir dir;
  write_file(dir.file("many.lib"), library_of_tiny_modules(16200));
  RunResult r = run_tarn_in(dir, {"/q", "/listlevel:3", "many.lib,", "many.lst;"});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.err, console_text(message_text(11)));
  EXPECT_TRUE(file_exists(dir.file("many.lst")));
}

// A record no linker reads (a library's own record types, or one too short for its checksum) in a
// module of a stored library makes that module invalid, as in an object file: the run returns 8,
// a listing shows the modules before it, and nothing the program writes holds the record.
TEST(LibraryIntegrity, ModulesOfALibraryHoldingRecordsNoLinkerReadsAreNotCopied) {
  struct Case {
    const char* what;
    std::string middle;  // records between the damaged module's THEADR and its end
    std::string end;     // its end record
  };
  const Case cases[] = {
      {"a record of length 0", std::string("\x88\x00\x00", 3), omf::modend()},
      {"a MODEND of length 0", "", std::string("\x8A\x00\x00", 3)},
      {"a library header record", omf::record(0xF0, std::string(12, '\0')), omf::modend()},
      {"a dictionary record", omf::record(0xF2, "x"), omf::modend()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string damaged = omf::theadr("b") + omf::pubdef({{"beta"}}) + c.middle + c.end;
    write_file(dir.file("in.lib"), omf::library({omf::object_module("a", {"alpha"}), damaged,
                                                 omf::object_module("c", {"gamma"})}));
    RunResult added = run_tarn_in(dir, {"/q", "out.lib", "+in.lib;"});
    EXPECT_EQ(added.exit_code, 8);
    EXPECT_NE(added.err.find(message_start(1, dir.file("in.lib"))), std::string::npos) << added.err;
    EXPECT_FALSE(file_exists(dir.file("out.lib")));

    RunResult listed = run_tarn_in(dir, {"/q", "in.lib,", "in.lst;"});
    EXPECT_EQ(listed.exit_code, 8);
    EXPECT_NE(read_file(dir.file("in.lst")).find("alpha"), std::string::npos);
    EXPECT_EQ(read_file(dir.file("in.lst")).find("beta"), std::string::npos);

    RunResult extracted = run_tarn_in(dir, {"/q", "in.lib", "*b;"});
    EXPECT_EQ(extracted.exit_code, 8);
    EXPECT_FALSE(file_exists(dir.file("b.obj")));
  }
}
