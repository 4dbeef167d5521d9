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

#include "frontend/messages.h"
#include "tests/omf_builder.h"
#include "tests/run_tarn.h"

namespace {

namespace fs = std::filesystem;

// Two modules that use each other, with mangled publics and an external no module defines.
const std::string ALPHA = omf::theadr("alpha") +
                          omf::extdef({{"_beta_fun"}, {"_printf"}, {"_ZN3baz3quxEv"}}) +
                          omf::pubdef({{"_alpha_fun", 0}, {"_ZN3foo3barEv", 4}, {"?bar@foo@@QAEXXZ", 8}}) +
                          omf::modend();
const std::string BETA = omf::theadr("beta") + omf::extdef({{"_alpha_fun"}, {"_ZN3foo3barEv"}}) +
                         omf::pubdef({{"_beta_fun", 0}, {"_beta_data_with_a_rather_long_name", 2}}) +
                         omf::modend();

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

  ScratchDir dir_;
};

TEST_F(ListingGolden, LibraryWithoutModulesAtLevelOneIsTheHeadAlone) {
  RunResult result = run({"/quiet", "empty.lib,", "empty.lst;"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(read_file(dir_.file("empty.lst")),
            banner() + "\r\nLibrary name : " + dir_.file("empty.lib") +
                "\r\n\r\nListing detail level : 1\r\n\r\n\n");
}

TEST_F(ListingGolden, EachLevelWithoutTheDemangler) {
  for (int level : {1, 2, 3}) {
    std::string listing = "plain" + std::to_string(level) + ".lst";
    RunResult result = run({"/quiet", "/listlevel:" + std::to_string(level), "two.lib",
                            "+alpha", "+beta,", listing + ";"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    expect_golden(listing, "two.lib", "two_modules_level" + std::to_string(level) + ".lst");
    fs::remove(dir_.file("two.lib"));
    fs::remove(dir_.file("two.bak"));
  }
  std::string text = read_file(dir_.file("plain1.lst"));
  EXPECT_EQ(text.find("[foo::bar()]"), std::string::npos);
  EXPECT_EQ(text.find("__thiscall"), std::string::npos);
}

TEST_F(ListingGolden, EachLevelWithTheDemangler) {
  ASSERT_TRUE(kestral_module_built());
  for (int level : {1, 2, 3}) {
    std::string listing = "kestral" + std::to_string(level) + ".lst";
    RunResult result = run({"/quiet", "/listlevel:" + std::to_string(level), "two.lib",
                            "+alpha", "+beta,", listing + ";"},
                           true);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    expect_golden(listing, "two.lib",
                  "two_modules_level" + std::to_string(level) + "_demangled.lst");
    fs::remove(dir_.file("two.lib"));
    fs::remove(dir_.file("two.bak"));
  }
  std::string text = read_file(dir_.file("kestral1.lst"));
  EXPECT_NE(text.find("     _ZN3foo3barEv\r\n      [foo::bar()]\r\n"), std::string::npos);
  EXPECT_NE(text.find("      [public: void __thiscall foo::bar(void)]\r\n"), std::string::npos);
}

// A module taken from an object file carries the library-module comment the writer adds.
TEST_F(ListingGolden, SizeIsTheModulesSizeInTheWrittenLibrary) {
  RunResult result = run({"/quiet", "one.lib", "+alpha,", "one.lst;"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  char size[16];
  std::snprintf(size, sizeof size, "%08zx", ALPHA.size() + std::strlen("alpha") + 7);
  EXPECT_NE(read_file(dir_.file("one.lst")).find(std::string("(OFFSET:0x00000010, SIZE:0x") + size + "):"),
            std::string::npos);
}

// A run that only reads the library tells from the file whether it has an extended dictionary;
// one that writes it without tells so, and still lists the dependencies.
TEST_F(ListingGolden, ExtendedDictionaryAsTheLibraryHoldsIt) {
  ASSERT_EQ(run({"/quiet", "with.lib", "+alpha", "+beta;"}).exit_code, 0);
  ASSERT_EQ(run({"/quiet", "/listlevel:3", "/noextdictionary", "without.lib", "+alpha", "+beta,",
                 "written.lst;"}).exit_code, 0);
  ASSERT_EQ(run({"/quiet", "/listlevel:3", "with.lib,", "read_with.lst;"}).exit_code, 0);
  ASSERT_EQ(run({"/quiet", "/listlevel:3", "without.lib,", "read_without.lst;"}).exit_code, 0);
  const std::string dependencies = "Module 00000 : (00001) 00001\r\nModule 00001 : (00001) 00000\r\n";
  std::string text = read_file(dir_.file("read_with.lst"));
  EXPECT_NE(text.find("\r\nContains extended dictionary\r\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with(dependencies));
  for (const char* listing : {"written.lst", "read_without.lst"}) {
    text = read_file(dir_.file(listing));
    EXPECT_NE(text.find("\r\nNo extended dictionary\r\n"), std::string::npos) << listing;
    EXPECT_TRUE(text.ends_with(dependencies)) << listing;
  }
}

TEST_F(ListingGolden, ListingFileThatCannotBeCreated) {
  RunResult result = run({"/quiet", "one.lib", "+alpha,", "nodir/one.lst;"});
  EXPECT_EQ(result.exit_code, 0);   // the listing does not decide the run
  EXPECT_NE(result.err.find("Error : Unable to open "), std::string::npos) << result.err;
  EXPECT_TRUE(file_exists(dir_.file("one.lib")));
}

// Counts the occurrences of `part` in `text`.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Runs that only read the library write its listing under a file-size limit: one that stops the
// first write of the full buffer half-way, and one that stops the final write of a short listing.
// Either way the failure is reported once, the run ends as it would without the listing, and the
// file holds the listing's first bytes.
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
    EXPECT_EQ(result.exit_code, 0) << library;
    EXPECT_EQ(occurrences(result.err, "Error : Unable to write "), 1u) << result.err;
    EXPECT_TRUE(result.err.ends_with("cut.lst\r\n")) << result.err;
    EXPECT_EQ(read_file(dir_.file("cut.lst")), full.substr(0, limit)) << library;
  };
  listed_under_limit("big.lib", 20000);
  listed_under_limit("empty.lib", 100);
}

}  // namespace
