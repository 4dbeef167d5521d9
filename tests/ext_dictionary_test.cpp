// The extended dictionary record built from the model: layout, sorted lists without repeats,
// which external names count, the case rule and the size limit.
#include "library/ext_dictionary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/format.h"
#include "tests/engine_fixture.h"

namespace {

std::vector<std::uint16_t> record_words(const LibraryContext* context) {
  const std::uint8_t* image = context->ext_dictionary_image;
  std::uint32_t length = read_u16(image + 1);
  std::vector<std::uint16_t> words;
  for (std::uint32_t offset = 3; offset + 1 < 3 + length; offset += 2)
    words.push_back(read_u16(image + offset));
  return words;  // N first, then W[0], W[1], ...
}

// Numbers the modules as the writer does.
void number_modules(LibraryContext* context) {
  std::uint16_t ordinal = 0;
  for (ModuleEntry* m = context->first_module; m; m = m->next) {
    m->ordinal = ordinal;
    m->page = static_cast<std::uint16_t>(1 + 3 * ordinal++);
  }
}

}  // namespace

TEST(ExtDictionary, NoModulesGiveTheThreeByteRecord) {
  EngineFixture fx;
  ASSERT_EQ(ext_dictionary_build(fx.context()), Result::OK);
  const std::uint8_t* image = fx.context()->ext_dictionary_image;
  EXPECT_EQ(image[0], 0xF2);
  EXPECT_EQ(read_u16(image + 1), 0);
}

TEST(ExtDictionary, ThreeModulesWithoutExternals) {
  EngineFixture fx;
  for (const char* name : {"a", "b", "c"}) fx.add_module(name, {std::string("p_") + name});
  number_modules(fx.context());
  ASSERT_EQ(ext_dictionary_build(fx.context()), Result::OK);
  EXPECT_EQ(read_u16(fx.context()->ext_dictionary_image + 1), 24);
  std::vector<std::uint16_t> expected = {3, 1, 16, 4, 18, 7, 20, 0, 0, 0, 0, 0};
  EXPECT_EQ(record_words(fx.context()), expected);
}

TEST(ExtDictionary, ListsAreSortedWithoutRepeatsAndSkipWhatIsNoDependency) {
  EngineFixture fx;
  std::vector<ModuleEntry*> m;
  for (int i = 0; i < 10; ++i)
    m.push_back(fx.add_module("m" + std::to_string(i), {"def" + std::to_string(i)}));
  fx.add_symbol(m[7], "imported", SYM_IMPORT);
  fx.add_symbol(m[8], "exported", SYM_EXPORT);
  // Module 0 refers to 5, 2, 9, 5 again, 2 again, to itself, to a missing name, to a weak name,
  // to an import and to an export.
  for (const char* name : {"def5", "def2", "def9", "def5", "def2", "def0", "nowhere"})
    fx.add_external(m[0], name);
  fx.add_external(m[0], "def4", true);
  fx.add_external(m[0], "imported");
  fx.add_external(m[0], "exported");
  fx.add_external(m[1], "DEF3");  // another spelling: a dependency only without case
  number_modules(fx.context());

  ASSERT_EQ(ext_dictionary_build(fx.context()), Result::OK);
  std::vector<std::uint16_t> words = record_words(fx.context());
  // N = 10; table of 20 words, terminator; module 0's list at word 22.
  ASSERT_GT(words.size(), 30u);
  EXPECT_EQ(words[0], 10);
  EXPECT_EQ(words[2], 2 * 22);
  std::vector<std::uint16_t> list0(words.begin() + 1 + 22, words.begin() + 1 + 22 + 5);
  EXPECT_EQ(list0, (std::vector<std::uint16_t>{4, 2, 5, 7, 9}));
  std::vector<std::uint16_t> list1(words.begin() + 1 + 27, words.begin() + 1 + 27 + 2);
  EXPECT_EQ(words[4], 2 * 27);
  EXPECT_EQ(list1, (std::vector<std::uint16_t>{1, 3}));

  fx.context()->header_flags = LIBRARY_FLAG_CASE_SENSITIVE;
  ASSERT_EQ(ext_dictionary_build(fx.context()), Result::OK);
  words = record_words(fx.context());
  EXPECT_EQ(words[1 + 27], 0);  // case-sensitive: DEF3 is not def3
}

TEST(ExtDictionary, ResolvesToTheFirstPublicPassingOverExportsAndModuleNames) {
  EngineFixture fx;
  ModuleEntry* a = fx.add_module("a");
  ModuleEntry* exporter = fx.add_module("exporter");
  fx.add_symbol(exporter, "target", SYM_EXPORT);  // same name, inserted first
  fx.add_module("definer", {"target"});           // module 2
  fx.add_module("later", {"target"});             // module 3
  fx.add_external(a, "target");
  fx.add_external(a, "exporter!");  // a module name is not a definition
  number_modules(fx.context());
  ASSERT_EQ(ext_dictionary_build(fx.context()), Result::OK);
  std::vector<std::uint16_t> words = record_words(fx.context());
  std::uint16_t list = words[2] / 2;
  EXPECT_EQ(words[1 + list], 1);
  EXPECT_EQ(words[2 + list], 2);  // the definer, not the exporter nor the later module
}

TEST(ExtDictionary, MessageElevenAtTheWordLimit) {
  // Module 0 depends on every other module: its list ends at word 2N + 2 + N; a second list of
  // the same kind would not fit once the words pass 32,255.
  for (int others : {200, 260}) {
    EngineFixture fx;
    std::vector<ModuleEntry*> modules;
    // N modules: the table takes 2N + 2 words, every list 1 + N - 1 words.
    const int count = others;
    for (int i = 0; i < count; ++i)
      modules.push_back(fx.add_module("m" + std::to_string(i), {"d" + std::to_string(i)}));
    for (int i = 0; i < count; ++i)
      for (int j = 0; j < count; ++j)
        if (i != j) fx.add_external(modules[i], "d" + std::to_string(j));
    number_modules(fx.context());
    // Words used: 2N + 2 + N * N; with N = 200 that is 40,402 > 32,256, with fewer it fits.
    Result result = ext_dictionary_build(fx.context());
    EXPECT_EQ(result, Result::NO_MEMORY);
    EXPECT_EQ(fx.context()->status, ContextStatus::FAILED);
    EXPECT_EQ(fx.messages().count(11), 1u);
  }
  EngineFixture fits;
  std::vector<ModuleEntry*> modules;
  const int count = 178;  // 2 * 178 + 2 + 178 * 178 = 32,042 words
  for (int i = 0; i < count; ++i)
    modules.push_back(fits.add_module("m" + std::to_string(i), {"d" + std::to_string(i)}));
  for (int i = 0; i < count; ++i)
    for (int j = 0; j < count; ++j)
      if (i != j) fits.add_external(modules[i], "d" + std::to_string(j));
  number_modules(fits.context());
  EXPECT_EQ(ext_dictionary_build(fits.context()), Result::OK);
  EXPECT_EQ(read_u16(fits.context()->ext_dictionary_image + 1), 2 * 32042 + 2);
  EXPECT_EQ(fits.messages().count(11), 0u);
}

TEST(ExtDictionary, WordLimitIsExactForListStartsAndForEveryDependency) {
  // 180 modules: the table takes words 0 to 361. Modules 0 to 176 depend on all others (179
  // each), module 177 on the first `partial` modules, module 178 on `extra` of them, module 179
  // has the externals `last`. With partial = 31 the last list starts at word 32,255, the last
  // one allowed; with partial = 30 it starts one word earlier and has room for one dependency.
  struct Case {
    int partial, extra;
    std::vector<std::string> last;
    bool fits;
  };
  const std::vector<Case> cases = {
      {31, 0, {}, true},
      {31, 1, {}, false},  // the last list would start at word 32,256
      {30, 0, {"d0"}, true},
      {30, 0, {"d0", "d0"}, false},  // checked before the repeat is seen as one
  };
  for (const Case& c : cases) {
    EngineFixture fx;
    std::vector<ModuleEntry*> modules;
    for (int i = 0; i < 180; ++i)
      modules.push_back(fx.add_module("m" + std::to_string(i), {"d" + std::to_string(i)}));
    for (int i = 0; i < 177; ++i)
      for (int j = 0; j < 180; ++j)
        if (i != j) fx.add_external(modules[i], "d" + std::to_string(j));
    for (int j = 0; j < c.partial; ++j) fx.add_external(modules[177], "d" + std::to_string(j));
    for (int j = 0; j < c.extra; ++j) fx.add_external(modules[178], "d" + std::to_string(j));
    for (const std::string& name : c.last) fx.add_external(modules[179], name);
    number_modules(fx.context());
    Result result = ext_dictionary_build(fx.context());
    if (c.fits) {
      EXPECT_EQ(result, Result::OK) << c.partial << " " << c.last.size();
      EXPECT_EQ(read_u16(fx.context()->ext_dictionary_image + 1), 2 * 32256 + 2);
      EXPECT_EQ(fx.messages().count(11), 0u);
    } else {
      EXPECT_EQ(result, Result::NO_MEMORY) << c.partial << " " << c.last.size();
      EXPECT_EQ(fx.context()->status, ContextStatus::FAILED);
      EXPECT_EQ(fx.messages().count(11), 1u);
    }
  }
}

// The table is sized by the module count; a list longer than the count (a count that wrapped)
// must be refused, not written past the image.
TEST(ExtDictionary, AModuleListLongerThanItsCountIsRefused) {
  EngineFixture fx;
  for (int i = 0; i < 16200; ++i)
    fx.add_module("m" + std::to_string(i), {}, "one.lib", FileKind::LIBRARY, 16u * (i + 1));
  number_modules(fx.context());
  const auto count = static_cast<std::uint16_t>(fx.context()->module_count);
  fx.context()->module_count = 1;
  EXPECT_EQ(ext_dictionary_build(fx.context()), Result::NO_MEMORY);
  EXPECT_EQ(fx.messages().count(11), 1u);
  fx.context()->module_count = count;
}
