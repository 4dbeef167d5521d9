// A run that only extracts finds its module through the library's dictionary, but never takes
// another module than a scan of the whole library would: where the dictionary leads elsewhere
// or cannot show that no earlier module bears the name, the library is scanned.
#include <gtest/gtest.h>

#include <string>

#include "tests/linker_view.h"
#include "tests/omf_builder.h"
#include "tests/run_tarn.h"
#include "tests/test_files.h"

namespace {

// Exchanges the pages two dictionary entries lead to.
void swap_entry_pages(std::string& library, const std::string& first, const std::string& second) {
  const linker_view::LibraryView view = linker_view::read_library(library);
  std::size_t at[2] = {0, 0};
  for (const linker_view::DictionaryEntry& entry : view.entries) {
    for (int i = 0; i < 2; ++i) {
      if (entry.name != (i == 0 ? first : second)) continue;
      const std::size_t block = view.dictionary_offset + entry.block * 512;
      const std::size_t offset = 2 * static_cast<unsigned char>(library[block + entry.bucket]);
      at[i] = block + offset + 1 + entry.name.size();
    }
  }
  ASSERT_NE(at[0], 0u);
  ASSERT_NE(at[1], 0u);
  for (std::size_t k = 0; k < 2; ++k) std::swap(library[at[0] + k], library[at[1] + k]);
}

}  // namespace

TEST(DictionaryFind, AnEntryLeadingToAnotherModuleIsNotFollowed) {
  ScratchDir dir;
  const std::string a = omf::code_object("a.asm", {"alpha"});
  const std::string b = omf::code_object("b.asm", {"beta"});
  write_file(dir.file("a.obj"), a);
  write_file(dir.file("b.obj"), b);
  ASSERT_EQ(run_tarn_in(dir, {"/q", "lib", "+a", "+b;"}).exit_code, 0);
  std::remove(dir.file("a.obj").c_str());
  std::remove(dir.file("b.obj").c_str());
  std::string library = read_file(dir.file("lib.lib"));
  swap_entry_pages(library, "a!", "b!");
  write_file(dir.file("lib.lib"), library);

  const RunResult r = run_tarn_in(dir, {"/q", "lib", "*b", "*a;"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("b.obj")), b);
  EXPECT_EQ(read_file(dir.file("a.obj")), a);
  EXPECT_EQ(read_file(dir.file("lib.lib")), library);
}

// A library written with NO_DEFAULT_EXT names a module by its header with the extension: util.c
// and util are two names there, and the dictionary leads util to the second module. Read without
// it, both modules are named util, and the first is the one taken.
TEST(DictionaryFind, AnEarlierModuleThatTheRuleNamesAlikeIsTaken) {
  ScratchDir dir;
  const std::string first = omf::object_module("src\\util.c", {"first_fn"});
  const std::string second = omf::object_module("util", {"second_fn"});
  write_file(dir.file("old.lib"), omf::library({first, second}));
  RunOptions keep_extensions;
  keep_extensions.env = {"NO_DEFAULT_EXT=1"};
  keep_extensions.check_libraries = false;  // the check names modules without the variable
  ASSERT_EQ(run_tarn_in(dir, {"/q", "new.lib", "+old.lib;"}, keep_extensions).exit_code, 0);
  const auto entries = linker_view::dictionary_entry_set(read_file(dir.file("new.lib")));
  ASSERT_EQ(entries.count({"util.c!", 1}), 1u);

  RunOptions plain;
  plain.unset_env = {"NO_DEFAULT_EXT"};
  const RunResult r = run_tarn_in(dir, {"/q", "new", "*util;"}, plain);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("util.obj")), first);
}

// A library from a librarian that names its modules after their object files, not after their
// headers: two objects made from sources named util.asm in two folders are stored as dosutil
// and util, with no comment that names them, so the scan names both util and takes the first.
// The dictionary's util entry leads to the second; an earlier module whose header gives util
// under another entry sends the look-up to the scan.
TEST(DictionaryFind, AnEarlierModuleNamedOtherwiseByTheDictionaryIsTaken) {
  ScratchDir dir;
  write_file(dir.file("dosutil.obj"), omf::object_module("dos\\util.asm", {"first_fn"}));
  write_file(dir.file("util.obj"), omf::object_module("util.asm", {"second_fn"}));
  ASSERT_EQ(run_tarn_in(dir, {"/q", "lib", "+dosutil", "+util;"}).exit_code, 0);
  std::string library = read_file(dir.file("lib.lib"));
  // The comments that name the modules become comments of no meaning, checksums kept right.
  for (const std::string name : {"dosutil", "util"}) {
    const std::size_t at = library.find(std::string("\xA3") + static_cast<char>(name.size()) + name);
    ASSERT_NE(at, std::string::npos) << name;
    const std::size_t start = at - 4;
    const std::size_t length = omf::u16_at(library, start + 1);
    library[at] = 0;
    library[start + 3 + length - 1] = static_cast<char>(library[start + 3 + length - 1] + 0xA3);
  }
  write_file(dir.file("lib.lib"), library);

  const RunResult r = run_tarn_in(dir, {"/q", "lib", "*util;"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string extracted = read_file(dir.file("util.obj"));
  EXPECT_NE(extracted.find("first_fn"), std::string::npos);
  EXPECT_EQ(extracted.find("second_fn"), std::string::npos);
}
