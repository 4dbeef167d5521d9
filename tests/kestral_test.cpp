// The demangler module on its own: readable forms of both mangling schemes, no handle for
// anything else, and no failure on arbitrary bytes.
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "kestral/kestral.h"
#include "tests/run_tarn.h"

namespace {

class Kestral : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kestral_module_built());
    module_ = dlopen(kestral_module().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    demangle_ = reinterpret_cast<KestralDemangle>(dlsym(module_, KESTRAL_ENTRY_DEMANGLE));
    text_ = reinterpret_cast<KestralText>(dlsym(module_, KESTRAL_ENTRY_TEXT));
    erase_ = reinterpret_cast<KestralErase>(dlsym(module_, KESTRAL_ENTRY_ERASE));
    ASSERT_TRUE(demangle_ && text_ && erase_);
  }
  void TearDown() override {
    if (module_ != nullptr) dlclose(module_);
  }

  // The readable form, or "<none>" when demangle gives no handle.
  std::string form(const char* name, unsigned options = KESTRAL_FULL_FORM) {
    char* reference = reinterpret_cast<char*>(1);
    void* handle = demangle_(name, &reference, options);
    if (handle == nullptr) return "<none>";
    std::string text = text_(handle);
    erase_(handle);
    return text;
  }

  void* module_ = nullptr;
  KestralDemangle demangle_ = nullptr;
  KestralText text_ = nullptr;
  KestralErase erase_ = nullptr;
};

TEST_F(Kestral, ItaniumAndMicrosoftNamesHaveReadableFormsOthersNone) {
  struct Case {
    const char* name;
    const char* form;
  } cases[] = {
      {"_ZN3foo3barEv", "foo::bar()"},
      {"_Z3addii", "add(int, int)"},
      {"?bar@foo@@QAEXXZ", "public: void __thiscall foo::bar(void)"},
      {"?x@@3HA", "int x"},
      {"_main", "<none>"},
      {"main", "<none>"},
      {"", "<none>"},
      {"_Z", "<none>"},
      {"?", "<none>"},
      {"_ZN3foo", "<none>"},
      {"?bar@foo@@QAEXXZjunk", "<none>"},   // a valid prefix is not the whole name
      {"__ZN3foo3barEv", "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(form(c.name), c.form) << c.name;
}

TEST_F(Kestral, OptionsTrimTheMicrosoftForm) {
  EXPECT_EQ(form("?bar@foo@@QAEXXZ", 0), "foo::bar(void)");
  EXPECT_EQ(form("?bar@foo@@QAEXXZ", KESTRAL_SHOW_ACCESS), "public: foo::bar(void)");
}

TEST_F(Kestral, TextReferenceIsFilledAndNullInputsAreHarmless) {
  char* reference = nullptr;
  void* handle = demangle_("_ZN3foo3barEv", &reference, KESTRAL_FULL_FORM);
  ASSERT_NE(handle, nullptr);
  EXPECT_STREQ(reference, text_(handle));
  erase_(handle);
  EXPECT_EQ(demangle_(nullptr, &reference, KESTRAL_FULL_FORM), nullptr);
  EXPECT_EQ(reference, nullptr);
  EXPECT_EQ(demangle_("main", nullptr, KESTRAL_FULL_FORM), nullptr);
  erase_(nullptr);
}

// Arbitrary bytes, and mangled names with bytes changed, cut or appended: every call returns,
// and every handle gives a non-empty NUL-terminated text.
TEST_F(Kestral, ArbitraryBytesNeverFail) {
  const std::string seeds[] = {
      "_ZN3foo3barEv", "_ZNSt6vectorIiSaIiEE9push_backERKi", "_ZZ4mainE1x",
      "_ZTV3Foo", "?bar@foo@@QAEXXZ", "??0foo@@QAE@XZ", "??$f@H@@YAXH@Z", "?x@@3HA",
      "_Z1fIJiiEEvDpT_", "??_7foo@@6B@"};
  std::mt19937 random(20261222);
  auto byte = [&] { return static_cast<char>(random() % 255 + 1); };
  for (int round = 0; round < 100000; ++round) {
    std::string name;
    if (round % 4 == 0) {
      std::size_t length = random() % 256;
      for (std::size_t i = 0; i < length; ++i) name += byte();
      if (!name.empty()) name[0] = (round % 8 == 0) ? '?' : '_';
      if (name.size() > 1 && name[0] == '_') name[1] = 'Z';
    } else {
      name = seeds[random() % std::size(seeds)];
      int edits = 1 + random() % 4;
      for (int e = 0; e < edits; ++e) {
        std::size_t at = random() % name.size();
        switch (random() % 4) {
          case 0: name[at] = byte(); break;
          case 1: name.resize(at + 1); break;
          case 2: name.insert(at, 1, byte()); break;
          default: name += name.substr(at); break;
        }
      }
      if (name.size() > 255) name.resize(255);
    }
    char* reference = nullptr;
    void* handle = demangle_(name.c_str(), &reference, static_cast<unsigned>(round & 7));
    if (handle != nullptr) {
      const char* text = text_(handle);
      ASSERT_NE(text, nullptr);
      EXPECT_GT(std::strlen(text), 0u);
      erase_(handle);
    }
  }
  // Longer than any name in an object module: refused, not parsed.
  std::string huge = "_Z" + std::string(100000, 'N');
  EXPECT_EQ(demangle_(huge.c_str(), nullptr, KESTRAL_FULL_FORM), nullptr);
}

}  // namespace
