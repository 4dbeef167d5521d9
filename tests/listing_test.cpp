// The listing file written from a model built in memory: its head, the module lines, the public
// and external names at each detail level with and without the demangler module, the totals and
// dependencies of level 3, and the failures of creating and writing the file.
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/messages.h"
#include "library/format.h"
#include "library/listing.h"
#include "library/open.h"
#include "tests/message_texts.h"
#include "tests/omf_builder.h"
#include "tests/test_files.h"
#include "tests/test_machine.h"

namespace {

constexpr char LIBRARY_NAME[] = "/work/MYLIB.LIB";

// A line of the listing: blanks with each piece at its column, CR LF right behind the last piece,
// or at `end` when that is further right.
std::string line(std::initializer_list<std::pair<std::size_t, std::string>> pieces,
                 std::size_t end = 0) {
  std::string text(255, ' ');
  for (const auto& [column, piece] : pieces) {
    text.replace(column, piece.size(), piece);
    end = std::max(end, column + piece.size());
  }
  return text.substr(0, end) + "\r\n";
}

std::string head(int level) {
  return banner() + message_text(60, LIBRARY_NAME) + message_text(61, std::to_string(level)) +
         "\r\n\n";
}

std::string module_head(const std::string& number_and_name, const std::string& offset,
                        const std::string& size) {
  return number_and_name + message_text(62, offset) + message_text(63, size) + "):\r\n" +
         message_text(64);
}

const std::string EXTERNALS = message_text(65);
const std::string MODULE_END = "\r\n\r\n";

class Listing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(library_open(dir_.file("lib.~~~").c_str(), &context_, LIBRARY_OPEN_WRITE, nullptr),
              Result::OK);
  }
  void TearDown() override { library_free(&context_); }

  // A module as the scanner leaves it: its name symbol first, then its publics in file order.
  ModuleEntry* add_module(const char* name, std::uint16_t page, std::uint32_t size = 0x40,
                          SymbolKind kind = SYM_MODULE_COMMENT) {
    ModuleEntry* module = module_create(context_);
    module->page = page;
    module->size = size;
    module->ordinal = static_cast<std::uint16_t>(context_->module_count);
    module->source = &context_->own_file;
    ++context_->own_file.use_count;
    if (name != nullptr)
      module->name_symbol = symbol_insert(context_, module, name, std::strlen(name), kind);
    module_list_append(context_, module);
    return module;
  }
  void add_publics(ModuleEntry* module, std::initializer_list<std::string> names,
                   SymbolKind kind = SYM_PUBLIC) {
    for (const std::string& name : names)
      ASSERT_NE(symbol_insert(context_, module, name.data(), name.size(), kind), nullptr);
  }
  void add_externals(ModuleEntry* module, std::initializer_list<std::string> names) {
    for (const std::string& name : names)
      ASSERT_NE(external_append(context_, module, name.data(), name.size(), 0), nullptr);
  }

  Result write(int level, const char* demangler = nullptr) {
    return listing_write_with_demangler(context_, listing_path().c_str(),
                                        static_cast<std::uint16_t>(level), LIBRARY_NAME, demangler);
  }
  // The listing's bytes after a successful write.
  std::string listing(int level, const char* demangler = nullptr) {
    EXPECT_EQ(write(level, demangler), Result::OK);
    return read_file(listing_path());
  }
  std::string listing_path() const { return dir_.file("lib.lst"); }

  ScratchDir dir_;
  LibraryContext* context_ = nullptr;
};

TEST_F(Listing, LibraryWithoutModulesAtLevelOneIsTheHeadAlone) { EXPECT_EQ(listing(1), head(1)); }

TEST_F(Listing, ModuleLineShowsNumberNameOffsetAndSize) {
  context_->page_size = 16;
  add_module("alpha!", 3, 300);
  add_module("IMPORTED", 7, 0x20, SYM_IMPORT);
  add_module(nullptr, 9, 0x10);  // no name symbol: an empty name
  // An import module's name is its import, listed as a public is.
  EXPECT_EQ(listing(1), head(1) + module_head("00000:alpha", "00000030", "0000012c") + EXTERNALS +
                            MODULE_END + module_head("00001:IMPORTED", "00000070", "00000020") +
                            line({{5, "IMPORTED"}}, 78) + EXTERNALS + MODULE_END +
                            module_head("00002:", "00000090", "00000010") + EXTERNALS +
                            MODULE_END);
}

TEST_F(Listing, ModuleNameOnItsLineIsNeverCut) {
  std::string name(254, 'm');
  add_module((name + "!").c_str(), 1);
  std::string text = listing(1);
  EXPECT_NE(text.find("00000:" + name + message_text(62, "00000010")), std::string::npos);
}

TEST_F(Listing, PublicsWithoutDemanglerGoTwoToAnEightyByteLineNewestFirst) {
  ModuleEntry* module = add_module("alpha!", 1);
  std::string forty(40, 'F');
  // Inserted oldest first; the listing shows the newest first: "abc", forty, "fifth".
  add_publics(module, {"fifth", forty, "abc"});
  // Neither exports nor the module's own name are listed; an import is, as a public is.
  add_publics(module, {"_ImportedName"}, SYM_IMPORT);
  add_publics(module, {"_ExportedName"}, SYM_EXPORT);
  std::string expected = head(1) + module_head("00000:alpha", "00000010", "00000040") +
                         line({{5, "_ImportedName"}, {43, "abc"}}, 78) +
                         line({{5, forty.substr(0, 35)}, {43, "fifth"}}, 78) + EXTERNALS +
                         MODULE_END;
  std::string text = listing(1);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(line({{5, "fifth"}}, 78).size(), 80u);
}

TEST_F(Listing, PublicsWithDemanglerGetABracketLineWhenReadable) {
  ASSERT_TRUE(kestral_module_built());
  ModuleEntry* module = add_module("alpha!", 1);
  std::string long_name(255, 'p');
  add_publics(module, {long_name, "?bar@foo@@QAEXXZ", "_ZN3foo3barEv", "_plain"});
  std::string expected = head(1) + module_head("00000:alpha", "00000010", "00000040") +
                         line({{5, "_plain"}}) + line({{5, "_ZN3foo3barEv"}}) +
                         line({{6, "[foo::bar()]"}}) + line({{5, "?bar@foo@@QAEXXZ"}}) +
                         line({{6, "[public: void __thiscall foo::bar(void)]"}}) +
                         line({{5, long_name.substr(0, 250)}}) + EXTERNALS + MODULE_END;
  EXPECT_EQ(listing(1, kestral_module().c_str()), expected);
}

// A module that is missing, or that loads without the three entry points, is passed over
// without a word.
TEST_F(Listing, MissingDemanglerModuleGivesThePackedLayout) {
  ModuleEntry* module = add_module("alpha!", 1);
  add_publics(module, {"_ZN3foo3barEv"});
  for (const char* demangler : {"/nonexistent/libkestral.so", "libm.so.6"}) {
    testing::internal::CaptureStderr();
    std::string text = listing(1, demangler);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << demangler;
    EXPECT_EQ(text, head(1) + module_head("00000:alpha", "00000010", "00000040") +
                        line({{5, "_ZN3foo3barEv"}}, 78) + EXTERNALS + MODULE_END)
        << demangler;
  }
}

// A readable form of 309 bytes: f() with eleven parameters of type aaaaaaaaaaaa::bbbbbbbbbbbb.
const std::string LONG_FORM_NAME =
    "_Z1fN12aaaaaaaaaaaa12bbbbbbbbbbbbES0_S0_S0_S0_S0_S0_S0_S0_S0_S0_";
std::string long_form() {
  std::string form = "f(";
  for (int i = 0; i < 11; ++i) form += std::string(i ? ", " : "") + "aaaaaaaaaaaa::bbbbbbbbbbbb";
  return form + ")";
}

TEST_F(Listing, ReadableFormIsCutInsideTheBrackets) {
  ASSERT_TRUE(kestral_module_built());
  ModuleEntry* module = add_module("alpha!", 1);
  add_publics(module, {LONG_FORM_NAME});
  std::string bracket = "      [" + long_form().substr(0, 247) + "]\r\n";
  EXPECT_EQ(bracket.size(), 257u);
  EXPECT_EQ(listing(1, kestral_module().c_str()),
            head(1) + module_head("00000:alpha", "00000010", "00000040") +
                line({{5, LONG_FORM_NAME}}) + bracket + EXTERNALS + MODULE_END);
}

class ListingExternals : public Listing {
 protected:
  void SetUp() override {
    Listing::SetUp();
    ModuleEntry* user = add_module("user!", 1);
    ModuleEntry* beta = add_module("beta!", 5);
    ModuleEntry* deep = add_module((std::string(40, 'd') + "!").c_str(), 9);
    add_publics(beta, {"_beta_fun", LONG36});
    add_publics(deep, {"_deep"});
    add_externals(user, {"_beta_fun", "_nowhere", LONG36, LONG_UNDEFINED, "_deep", "_BETA_FUN"});
  }
  std::string user_block(const std::string& externals) const {
    return module_head("00000:user", "00000010", "00000040") + EXTERNALS + externals + MODULE_END;
  }
  static inline const std::string LONG36 = "_" + std::string(35, 'L');
  static inline const std::string LONG_UNDEFINED = "_" + std::string(40, 'U');
  const std::string REF_BETA = "<- 00001:beta";
  const std::string REF_DEEP = "<- 00002:" + std::string(29, 'd');
};

TEST_F(ListingExternals, LevelOneShowsNamesWithoutReferences) {
  std::string text = listing(1);
  std::string expected =
      user_block(line({{5, "_beta_fun"}}) + line({{5, "_nowhere"}}) + line({{5, LONG36}}) +
                 line({{5, LONG_UNDEFINED}}) + line({{5, "_deep"}}) + line({{5, "_BETA_FUN"}}));
  EXPECT_EQ(text.substr(head(1).size(), expected.size()), expected);
}

TEST_F(ListingExternals, LevelTwoShowsTheDefiningModule) {
  std::string text = listing(2);
  std::string expected =
      user_block(line({{5, "_beta_fun"}, {40, REF_BETA}}) +  // CR LF in columns 53 and 54
                 line({{5, "_nowhere"}}) + line({{5, LONG36}}) + line({{40, REF_BETA}}) +
                 line({{5, LONG_UNDEFINED}}) +
                 line({{5, "_deep"}, {40, REF_DEEP}}) +      // the module name cut at 29 bytes
                 line({{5, "_BETA_FUN"}, {40, REF_BETA}}));  // letter case ignored
  EXPECT_EQ(text.substr(head(2).size(), expected.size()), expected);
  EXPECT_EQ(line({{5, "_beta_fun"}, {40, REF_BETA}}).size(), 55u);
}

TEST_F(ListingExternals, CaseSensitiveLibraryFindsOnlyTheExactName) {
  context_->header_flags = LIBRARY_FLAG_CASE_SENSITIVE;
  std::string text = listing(2);
  EXPECT_NE(text.find(line({{5, "_beta_fun"}, {40, REF_BETA}})), std::string::npos);
  EXPECT_NE(text.find(line({{5, "_BETA_FUN"}})), std::string::npos);
}

// At levels 2 and 3 a name over 35 bytes takes its own line; its readable form shares the
// reference's line only when it is at most 32 bytes long.
TEST_F(Listing, ReadableFormsOfExternalsAtLevelTwo) {
  ASSERT_TRUE(kestral_module_built());
  ModuleEntry* user = add_module("user!", 1);
  ModuleEntry* lib = add_module("lib!", 5);
  const std::string SHORT = "_ZN3foo3barEv";
  const std::string FORM_32 = "_ZN25" + std::string(25, 's') + "3barEv";  // 36 bytes
  const std::string FORM_37 = "_ZN30" + std::string(30, 'n') + "3barEv";  // 41 bytes
  const std::string UNDEFINED_LONG = "_ZN30" + std::string(30, 'u') + "3barEv";
  const std::string PLAIN_LONG(40, 'x');
  add_publics(lib, {SHORT, FORM_32, FORM_37, LONG_FORM_NAME, PLAIN_LONG});
  add_externals(
      user, {SHORT, "_ZN3baz3quxEv", FORM_32, FORM_37, LONG_FORM_NAME, UNDEFINED_LONG, PLAIN_LONG});
  const std::string REF = "<- 00001:lib";
  std::string expected =
      module_head("00000:user", "00000010", "00000040") + EXTERNALS +
      line({{5, SHORT}, {40, REF}}) + line({{6, "[foo::bar()]"}}) + line({{5, "_ZN3baz3quxEv"}}) +
      line({{6, "[baz::qux()]"}}) + line({{5, FORM_32}}) +
      line({{6, "[" + std::string(25, 's') + "::bar()]"}, {40, REF}}) + line({{5, FORM_37}}) +
      line({{6, "[" + std::string(30, 'n') + "::bar()]"}}) + line({{40, REF}}) +
      line({{5, LONG_FORM_NAME}}) + "      [" + long_form().substr(0, 247) + "]\r\n" +
      line({{40, REF}}) +
      line({{5, UNDEFINED_LONG}}) +  // not defined: not even the bracket line follows
      line({{5, PLAIN_LONG}}) + line({{40, REF}}) + MODULE_END;
  std::string text = listing(2, kestral_module().c_str());
  EXPECT_EQ(text.substr(head(2).size(), expected.size()), expected);
}

// Level 3 of a library without modules: the totals and the heading of the dependencies.
std::string totals(std::uint32_t page_size, const std::string& flags, bool extended,
                   std::uint32_t modules, std::uint32_t bytes, std::uint32_t symbols,
                   std::uint32_t blocks) {
  return message_text(66, std::to_string(page_size)) + message_text(67, flags) +
         message_text(extended ? 68 : 69) + message_text(70, std::to_string(modules)) +
         message_text(71, std::to_string(bytes)) + message_text(72, std::to_string(symbols)) +
         message_text(73, std::to_string(37 * blocks)) + message_text(74, std::to_string(blocks)) +
         "\r\n" + message_text(75);
}

TEST_F(Listing, LevelThreeOfAnEmptyWrittenLibrary) {
  // As the writer leaves the context; the block count shown is the header's, not the one the
  // context started with.
  ASSERT_EQ(context_->dictionary_blocks, 2);
  write_u16(context_->header_image + HEADER_OFFSET_DICTIONARY_BLOCKS, 3);
  context_->library_written = 1;
  context_->ext_dictionary = 1;
  EXPECT_EQ(listing(3), head(3) + totals(16, "0", true, 0, 496, 0, 3));
  context_->ext_dictionary = 0;
  context_->header_flags = 1;
  EXPECT_EQ(listing(3), head(3) + totals(16, "1", false, 0, 496, 0, 3));
}

// A run that only reads the library looks behind its dictionary for the extended dictionary.
TEST(ListingOfReadLibrary, ExtendedDictionaryIsTakenFromTheFile) {
  ScratchDir dir;
  omf::LibraryOptions options;
  options.dictionary_blocks = 2;
  std::string bare = omf::library({}, options);
  for (bool extended : {true, false}) {
    write_file(dir.file("read.lib"), bare + (extended ? std::string("\xF2\x00\x00", 3) : ""));
    LibraryContext* context = nullptr;
    ASSERT_EQ(library_open(dir.file("read.lib").c_str(), &context, LIBRARY_OPEN_READ, nullptr),
              Result::OK);
    ASSERT_EQ(listing_write_with_demangler(context, dir.file("read.lst").c_str(), 3, LIBRARY_NAME,
                                           nullptr),
              Result::OK);
    library_free(&context);
    std::string text = read_file(dir.file("read.lst"));
    // The other line's words may not stand anywhere, whatever line ends surround them.
    std::string other = message_line(extended ? 69 : 68);
    other.erase(0, other.find_first_not_of("\r\n"));
    EXPECT_EQ(text.find(other), std::string::npos);
    EXPECT_NE(text.find(message_text(extended ? 68 : 69)), std::string::npos);
  }
}

TEST_F(Listing, DependenciesNineToALineWithContinuationUnderTheFirstNumber) {
  std::vector<ModuleEntry*> modules;
  for (int i = 0; i < 12; ++i) {
    std::string name = "m" + std::to_string(i) + "!";
    modules.push_back(add_module(name.c_str(), static_cast<std::uint16_t>(i + 1)));
    add_publics(modules.back(), {"_f" + std::to_string(i)});
  }
  // Module 0 needs modules 1 to 10, module 1 needs 2 to 10, module 2 its own name only.
  for (int d = 10; d >= 1; --d) add_externals(modules[0], {"_f" + std::to_string(d)});
  for (int d = 2; d <= 10; ++d) add_externals(modules[1], {"_f" + std::to_string(d)});
  add_externals(modules[2], {"_f2"});
  std::string text = listing(3);
  const std::string heading = message_text(75);
  std::size_t section = text.find(heading);
  ASSERT_NE(section, std::string::npos);
  std::string dependencies = text.substr(section + heading.size());
  std::string expected = message_text(76, "00000") +
                         " : (00010) 00001 00002 00003 00004 00005 00006 00007 00008 00009\r\n" +
                         std::string(22, ' ') + " 00010\r\n" + message_text(76, "00001") +
                         " : (00009) 00002 00003 00004 00005 00006 00007 00008 00009 00010\r\n" +
                         message_text(76, "00002") + " : (00000)\r\n";
  for (int i = 3; i < 12; ++i)
    expected += message_text(76, "000" + std::string(i < 10 ? "0" : "") + std::to_string(i)) +
                " : (00000)\r\n";
  EXPECT_EQ(dependencies, expected);
}

// Every module depends on every other: the lists overflow the extended dictionary. The listing
// is incomplete, which its result tells.
TEST_F(Listing, FailedDependencyBuildReportsAndLeavesTheSectionEmpty) {
  context_->ext_dictionary = 0;
  std::vector<ModuleEntry*> modules;
  const int count = 190;
  for (int i = 0; i < count; ++i) {
    std::string name = "m" + std::to_string(i) + "!";
    modules.push_back(add_module(name.c_str(), static_cast<std::uint16_t>(i + 1)));
    add_publics(modules.back(), {"_f" + std::to_string(i)});
  }
  for (int i = 0; i < count; ++i)
    for (int d = 0; d < count; ++d)
      if (d != i) add_externals(modules[i], {"_f" + std::to_string(d)});
  ContextStatus status = context_->status;
  testing::internal::CaptureStderr();
  EXPECT_EQ(write(3, nullptr), Result::WRITE_FAILED);
  std::string text = read_file(listing_path());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, console_text(message_text(11)));
  EXPECT_TRUE(text.ends_with(message_text(75)));
  EXPECT_EQ(context_->status, status);  // the listing does not end the run
}

TEST_F(Listing, ListingFileThatCannotBeCreated) {
  std::string path = dir_.file("missing/lib.lst");
  testing::internal::CaptureStderr();
  EXPECT_EQ(listing_write_with_demangler(context_, path.c_str(), 1, LIBRARY_NAME, nullptr),
            Result::OPEN_FAILED);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), console_text(message_text(7, path.c_str())));
  EXPECT_FALSE(file_exists(path));
}

// Under a file-size limit the listing's writes fail: for a short listing the final write, for a
// long one already a write of the full buffer. Either way one message and Result::WRITE_FAILED.
TEST_F(Listing, FailedWriteReturnsWriteFailedWithOneMessage) {
  struct Case {
    int modules;
    rlim_t limit;
  } cases[] = {{0, 100}, {400, 20000}};
  for (const Case& c : cases) {
    for (int i = 0; i < c.modules; ++i) {
      ModuleEntry* module = add_module(("m" + std::to_string(i) + "!").c_str(), 1);
      add_externals(module, {std::string(60, 'x') + std::to_string(i)});
    }
    auto write_under_limit = [&] {
      rlimit limit{c.limit, c.limit};
      std::signal(SIGXFSZ, SIG_IGN);
      setrlimit(RLIMIT_FSIZE, &limit);
      std::_Exit(result_exit_code(write(1)));
    };
    EXPECT_EXIT(write_under_limit(),
                testing::ExitedWithCode(result_exit_code(Result::WRITE_FAILED)),
                "^" + as_regex(message_start(9)) + "[^\n]*lib\\.lst\n$")
        << c.modules << " modules";
  }
}

// A write that fails keeps what is stored and drops the piece; the next append writes it out.
TEST(ListingAppend, FailedWriteKeepsStoredBytesDropsThePieceAndRetriesLater) {
  ScratchDir dir;
  RecordWriteBuffer* buffer = write_buffer_create(8);
  ASSERT_NE(buffer, nullptr);
  // A handle open for reading only refuses every write.
  write_file(dir.file("refuses.txt"), "");
  HostHandle refusing = 0, good = 0;
  ASSERT_EQ(host_open(dir.file("refuses.txt").c_str(), HOST_OPEN_READ, &refusing, nullptr),
            HostError::OK);
  ASSERT_EQ(host_open(dir.file("out.txt").c_str(), HOST_OPEN_CREATE_WRITE, &good, nullptr),
            HostError::OK);
  ListingFile file{refusing, buffer, "out.txt", nullptr, false};
  testing::internal::CaptureStderr();
  EXPECT_TRUE(listing_append(&file, "abcdef", 6));
  EXPECT_FALSE(listing_append(&file, "XYZ", 3));  // does not fit, stored bytes not written
  EXPECT_EQ(buffer->used, 6);
  EXPECT_FALSE(listing_append(&file, "XYZ", 3));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), console_text(message_text(9, "out.txt")));
  EXPECT_TRUE(file.write_failed);
  file.handle = good;
  EXPECT_TRUE(listing_append(&file, "ghi", 3));
  EXPECT_EQ(write_buffer_flush(good, buffer), HostError::OK);
  host_close_quietly(good);
  host_close_quietly(refusing);
  EXPECT_EQ(read_file(dir.file("out.txt")), "abcdefghi");
  write_buffer_free(buffer);
}

}  // namespace
