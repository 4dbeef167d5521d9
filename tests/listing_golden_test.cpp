// Listings written by the real program, compared byte for byte with the expected files in
// tests/golden/. The program runs from a copy in a scratch folder: alone (no demangler module
// beside it, so no readable forms) or with libkestral.so copied beside it. In the expected files
// @BANNER@ stands for the program's banner and @LIBRARY@ for the full name of the library.
//
// Set TARN_UPDATE_GOLDEN=1 to write the files from the program's output instead of comparing;
// read every changed file before committing it.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/messages.h"
#include "tests/message_texts.h"
#include "tests/omf_builder.h"
#include "tests/run_tarn.h"
#include "tests/test_files.h"
#include "tests/test_machine.h"

namespace {

namespace fs = std::filesystem;

// Two modules that use each other, with mangled publics and an external no module defines.
const std::string ALPHA =
    omf::theadr("alpha") + omf::extdef({{"_beta_fun"}, {"_printf"}, {"_ZN3baz3quxEv"}}) +
    omf::pubdef({{"_alpha_fun", 0}, {"_ZN3foo3barEv", 4}, {"?bar@foo@@QAEXXZ", 8}}) + omf::modend();
const std::string BETA =
    omf::theadr("beta") + omf::extdef({{"_alpha_fun"}, {"_ZN3foo3barEv"}}) +
    omf::pubdef({{"_beta_fun", 0}, {"_beta_data_with_a_rather_long_name", 2}}) + omf::modend();

class ListingGolden : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.file("plain"));
    fs::copy_file(tarn_binary(), dir_.file("plain/tarn"));
    if (!kestral_module().empty()) {
      fs::create_directories(dir_.file("kestral"));
      fs::copy_file(tarn_binary(), dir_.file("kestral/tarn"));
      fs::copy_file(kestral_module(), dir_.file("kestral/libkestral.so"));
    }
    write_file(dir_.file("alpha.obj"), ALPHA);
    write_file(dir_.file("beta.obj"), BETA);
  }

  RunResult run(const std::vector<std::string>& words, bool with_kestral = false) {
    RunOptions options;
    options.cwd = dir_.path();
    options.program = dir_.file(with_kestral ? "kestral/tarn" : "plain/tarn");
    return run_tarn(words, options);
  }

  // Compares a listing with tests/golden/<name>, or writes it there when asked to.
  void expect_golden(const std::string& listing_file, const std::string& library,
                     const std::string& name) {
    std::string actual = read_file(dir_.file(listing_file));
    std::string golden_path = source_dir() + "/tests/golden/" + name;
    std::string library_name = dir_.file(library);
    if (std::getenv("TARN_UPDATE_GOLDEN") != nullptr) {
      std::string text = replace_all(actual, library_name, "@LIBRARY@");
      if (text.starts_with(banner())) text = "@BANNER@" + text.substr(banner().size());
      write_file(golden_path, text);
      return;
    }
    ASSERT_TRUE(file_exists(golden_path)) << golden_path;
    std::string expected = read_file(golden_path);
    ASSERT_TRUE(expected.starts_with("@BANNER@")) << golden_path;
    expected = replace_all(banner() + expected.substr(8), "@LIBRARY@", library_name);
    EXPECT_EQ(actual, expected) << "listing differs from " << golden_path;
  }

  // Writes two.lib from alpha and beta at each level and compares each listing with
  // two_modules_level<n><suffix>.lst.
  void list_each_level(bool with_kestral, const std::string& suffix) {
    for (int level : {1, 2, 3}) {
      std::string listing = (with_kestral ? "kestral" : "plain") + std::to_string(level) + ".lst";
      RunResult result = run({"/quiet", "/listlevel:" + std::to_string(level), "two.lib", "+alpha",
                              "+beta,", listing + ";"},
                             with_kestral);
      ASSERT_EQ(result.exit_code, 0) << result.err;
      expect_golden(listing, "two.lib",
                    "two_modules_level" + std::to_string(level) + suffix + ".lst");
      fs::remove(dir_.file("two.lib"));
      fs::remove(dir_.file("two.bak"));
    }
  }

  ScratchDir dir_;
};

TEST_F(ListingGolden, LibraryWithoutModulesAtLevelOneIsTheHeadAlone) {
  RunResult result = run({"/quiet", "empty.lib,", "empty.lst;"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(read_file(dir_.file("empty.lst")),
            banner() + message_text(60, dir_.file("empty.lib")) + message_text(61, "1") + "\r\n\n");
}

TEST_F(ListingGolden, EachLevelWithoutTheDemangler) {
  list_each_level(false, "");
  std::string text = read_file(dir_.file("plain1.lst"));
  EXPECT_EQ(text.find("[foo::bar()]"), std::string::npos);
  EXPECT_EQ(text.find("__thiscall"), std::string::npos);
}

TEST_F(ListingGolden, EachLevelWithTheDemangler) {
  ASSERT_TRUE(kestral_module_built());
  list_each_level(true, "_demangled");
  std::string text = read_file(dir_.file("kestral1.lst"));
  EXPECT_NE(text.find("     _ZN3foo3barEv\r\n      [foo::bar()]\r\n"), std::string::npos);
  EXPECT_NE(text.find("      [public: void __thiscall foo::bar(void)]\r\n"), std::string::npos);
}

// Without a module beside the program, the one on the library path serves.
TEST_F(ListingGolden, DemanglerOnTheLibraryPath) {
  ASSERT_TRUE(kestral_module_built());
  RunOptions options;
  options.cwd = dir_.path();
  options.program = dir_.file("plain/tarn");
  options.env = {"LD_LIBRARY_PATH=" + dir_.file("kestral")};
  RunResult result = run_tarn({"/quiet", "two.lib", "+alpha", "+beta,", "path.lst;"}, options);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  expect_golden("path.lst", "two.lib", "two_modules_level1_demangled.lst");
}

// A readable form of 309 bytes: f() with eleven parameters of type aaaaaaaaaaaa::bbbbbbbbbbbb.
const std::string LONG_FORM_NAME =
    "_Z1fN12aaaaaaaaaaaa12bbbbbbbbbbbbES0_S0_S0_S0_S0_S0_S0_S0_S0_S0_";
const std::string NAME_36 = "_" + std::string(35, 'L');

// A library whose listing shows the layouts at their edges: module 1 on page 3 (offset 0x30)
// with 300 bytes; publics of 5, 40 and 3 bytes, listed newest first; modules with 9 and with 10
// dependencies; module 4 with none; a 36-byte external defined elsewhere; and a readable form
// longer than a bracket line holds. The second listing comes from a run that only reads the
// library, so it must show every module as the writing run did.
TEST_F(ListingGolden, EdgesOfTheLayoutAtLevelThree) {
  const std::vector<std::string> defined = {"_a",  "abc", "_nine", "_lonely", NAME_36,
                                            "_d6", "_d7", "_d8",   "_d9",     "_d10"};
  auto externals = [](std::vector<std::string> names) {
    std::vector<omf::External> list;
    for (std::string& name : names) list.push_back({std::move(name)});
    return omf::extdef(list);
  };
  std::string pubs =
      omf::theadr("pubs") + omf::pubdef({{"fifth", 0}, {std::string(40, 'F'), 2}, {"abc", 4}});
  // Filled so that the module, with the 11-byte comment the writer adds, is 300 bytes long.
  std::size_t fill = 300 - 11 - pubs.size() - omf::coment(0, "").size() - omf::modend().size();
  pubs += omf::coment(0, std::string(fill, 'x')) + omf::modend();
  ASSERT_EQ(pubs.size() + 11, 300u);
  std::vector<std::pair<std::string, std::string>> objects = {
      {"a", omf::object_module("a", {"_a"})},
      {"pubs", pubs},
      {"nine",
       omf::theadr("nine") + omf::pubdef({{"_nine", 0}}) +
           externals({"_a", "abc", "_lonely", NAME_36, "_d6", "_d7", "_d8", "_d9", "_d10"}) +
           omf::modend()},
      {"ten",
       omf::theadr("ten") + externals(defined) + externals({LONG_FORM_NAME}) + omf::modend()},
      {"lonely", omf::theadr("lonely") + omf::pubdef({{"_lonely", 0}}) + externals({"_nowhere"}) +
                     omf::modend()},
      {"long", omf::object_module("long", {NAME_36, LONG_FORM_NAME})},
  };
  for (int d = 6; d <= 10; ++d) {
    std::string name = "d" + std::to_string(d);
    objects.push_back({name, omf::object_module(name, {"_" + name})});
  }
  std::vector<std::string> words = {"/quiet", "/listlevel:3", "edges.lib"};
  for (const auto& [name, bytes] : objects) {
    write_file(dir_.file(name + ".obj"), bytes);
    words.push_back("+" + name);
  }
  words.back() += ",";
  words.push_back("written.lst;");
  RunResult result = run(words);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  expect_golden("written.lst", "edges.lib", "edges_level3.lst");

  ASSERT_TRUE(kestral_module_built());
  result = run({"/quiet", "/listlevel:3", "edges.lib,", "read.lst;"}, true);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  expect_golden("read.lst", "edges.lib", "edges_level3_demangled.lst");
}

// A module taken from an object file carries the library-module comment the writer adds.
TEST_F(ListingGolden, SizeIsTheModulesSizeInTheWrittenLibrary) {
  RunResult result = run({"/quiet", "one.lib", "+alpha,", "one.lst;"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  char size[16];
  std::snprintf(size, sizeof size, "%08zx", ALPHA.size() + std::strlen("alpha") + 7);
  EXPECT_NE(read_file(dir_.file("one.lst"))
                .find(message_text(62, "00000010") + message_text(63, size) + "):"),
            std::string::npos);
}

// A run that only reads the library tells from the file whether it has an extended dictionary;
// one that writes it without tells so, and still lists the dependencies.
TEST_F(ListingGolden, ExtendedDictionaryAsTheLibraryHoldsIt) {
  ASSERT_EQ(run({"/quiet", "with.lib", "+alpha", "+beta;"}).exit_code, 0);
  ASSERT_EQ(run({"/quiet", "/listlevel:3", "/noextdictionary", "without.lib", "+alpha", "+beta,",
                 "written.lst;"})
                .exit_code,
            0);
  ASSERT_EQ(run({"/quiet", "/listlevel:3", "with.lib,", "read_with.lst;"}).exit_code, 0);
  ASSERT_EQ(run({"/quiet", "/listlevel:3", "without.lib,", "read_without.lst;"}).exit_code, 0);
  const std::string dependencies = message_text(76, "00000") + " : (00001) 00001\r\n" +
                                   message_text(76, "00001") + " : (00001) 00000\r\n";
  std::string text = read_file(dir_.file("read_with.lst"));
  EXPECT_NE(text.find(message_text(68)), std::string::npos);
  EXPECT_TRUE(text.ends_with(dependencies));
  for (const char* listing : {"written.lst", "read_without.lst"}) {
    text = read_file(dir_.file(listing));
    EXPECT_NE(text.find(message_text(69)), std::string::npos) << listing;
    EXPECT_TRUE(text.ends_with(dependencies)) << listing;
  }
}

TEST_F(ListingGolden, ListingFileThatCannotBeCreated) {
  RunResult result = run({"/quiet", "one.lib", "+alpha,", "nodir/one.lst;"});
  EXPECT_EQ(result.exit_code, 8);  // a listing asked for and not written fails the run
  EXPECT_NE(result.err.find(message_start(7)), std::string::npos) << result.err;
  EXPECT_TRUE(file_exists(dir_.file("one.lib")));
}

// Counts the occurrences of `part` in `text`.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// Runs that only read the library write its listing under a file-size limit: one that stops the
// first write of the full buffer half-way, and one that stops the final write of a short listing.
// Either way the failure is reported once, the run returns 8, and the file holds the listing's
// first bytes.
TEST_F(ListingGolden, FailedWritesAreReportedOnceAndTheFileKeepsWhatWasWritten) {
  // Long external names, one line each: a listing of over 40,000 bytes from a small dictionary.
  std::string big = omf::theadr("big");
  for (int record = 0; record < 12; ++record) {
    std::vector<omf::External> externals;
    for (int i = 0; i < 50; ++i)
      externals.push_back({"_external_" + std::string(50, 'x') + std::to_string(record * 100 + i)});
    big += omf::extdef(externals);
  }
  write_file(dir_.file("big.obj"), big + omf::modend());
  ASSERT_EQ(run({"/quiet", "big.lib", "+big;"}).exit_code, 0);
  ASSERT_EQ(run({"/quiet", "empty.lib;"}).exit_code, 0);

  auto listed_under_limit = [&](const std::string& library, std::size_t limit) {
    ASSERT_EQ(run({"/quiet", library + ",", "full.lst;"}).exit_code, 0);
    std::string full = read_file(dir_.file("full.lst"));
    ASSERT_GT(full.size(), limit);
    RunOptions options;
    options.cwd = dir_.path();
    options.program = dir_.file("plain/tarn");
    options.file_size_limit = static_cast<long>(limit);
    RunResult result = run_tarn({"/quiet", library + ",", "cut.lst;"}, options);
    EXPECT_EQ(result.exit_code, 8) << library;
    EXPECT_EQ(occurrences(result.err, message_start(9)), 1u) << result.err;
    EXPECT_TRUE(result.err.ends_with(console_text("cut.lst\r\n"))) << result.err;
    EXPECT_EQ(read_file(dir_.file("cut.lst")), full.substr(0, limit)) << library;
  };
  listed_under_limit("big.lib", 20000);
  listed_under_limit("empty.lib", 100);
}

}  // namespace
