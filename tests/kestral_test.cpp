// The demangler module on its own: readable forms of the Itanium, Microsoft, Watcom and Borland
// mangling schemes, no handle for anything else, and no failure on arbitrary bytes.
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "kestral/kestral.h"
#include "tests/name_vectors.h"
#include "tests/test_machine.h"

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
      {"?bar@foo@@QAEXXZjunk", "<none>"},  // a valid prefix is not the whole name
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
  const std::string seeds[] = {"_ZN3foo3barEv",
                               "_ZNSt6vectorIiSaIiEE9push_backERKi",
                               "_ZZ4mainE1x",
                               "_ZTV3Foo",
                               "?bar@foo@@QAEXXZ",
                               "??0foo@@QAE@XZ",
                               "??$f@H@@YAXH@Z",
                               "?x@@3HA",
                               "_Z1fIJiiEEvDpT_",
                               "??_7foo@@6B@",
                               "W?f$n(pn(ii)pn(ii)v)v",
                               "W?run$:Queue$::1ni0bz?cb$n()v:app$::1nan()v",
                               "W?$Wvt0grun$:B$n(i)v$:B$$:D$n(i)v",
                               "W?l4$:.2$:?run$:S$n.x(i)vn[]i",
                               "W?b7$npja$base$:S$ua",
                               "T?0123tr$:S$n(pnxa)v",
                               "W?k4$n($A$$$B$$$C$$$D$$$E$$$F$$$G$$$H$$$I$$$9$$8$)v",
                               "W?$cv:S$n.x()pnxa",
                               "@Unit@TForm@SetOnClick$qqrynpqqrp14System@TObject$v",
                               "@%X$ti$iuc$0$iuc$31%@f$qv",
                               "@_$ECTAB$@X@$bdtr$qv",
                               "@f$qpa5$ipqpqi$v$vt1t2"};
  std::mt19937 random(20261222);
  auto byte = [&] { return static_cast<char>(random() % 255 + 1); };
  for (int round = 0; round < 100000; ++round) {
    std::string name;
    if (round % 4 == 0) {
      std::size_t length = random() % 256;
      for (std::size_t i = 0; i < length; ++i) name += byte();
      if (!name.empty()) name[0] = "?_W"[round % 12 / 4];
      if (name.size() > 1 && name[0] != '?') name[1] = name[0] == '_' ? 'Z' : '?';
    } else {
      name = seeds[random() % std::size(seeds)];
      int edits = 1 + random() % 4;
      for (int e = 0; e < edits; ++e) {
        std::size_t at = random() % name.size();
        switch (random() % 4) {
          case 0:
            name[at] = byte();
            break;
          case 1:
            name.resize(at + 1);
            break;
          case 2:
            name.insert(at, 1, byte());
            break;
          default:
            name += name.substr(at);
            break;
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

// Every Watcom vector, through the module's entry point.
TEST_F(Kestral, WatcomNamesGiveTheFormsOfTheVectors) {
  std::vector<NameVector> vectors;
  ASSERT_TRUE(read_name_vectors("watcom-names.tsv", &vectors));
  for (const NameVector& v : vectors)
    EXPECT_EQ(form(v.name.c_str()), v.form.empty() ? "<none>" : v.form)
        << "line " << v.line << ": " << v.name;
}

// Forms that are easy to get wrong: whole or none, every parameter list kept, each part where
// the scheme puts it.
TEST_F(Kestral, WatcomFormsAreWholeWhereTheyAreEasyToGetWrong) {
  struct Case {
    const char* name;
    const char* form;
  } cases[] = {
      // No partial form, nothing ignored at the end, no stand-in for a missing back-reference.
      {"W?f$n(i", "<none>"},
      {"W?f$n(i)vzzz", "<none>"},
      {"W?f$n(i)vv", "<none>"},
      {"W?f$n$1$", "<none>"},
      // An import reference shows the form of the name behind its prefix.
      {"__imp_W?f$n(i)v", "void near f( int )"},
      {"__IMP_T?abcdf$n(i)v", "void near f( int )"},
      {"__imp_f$n(i)v", "<none>"},
      // Function types inside parameter lists keep their parameters.
      {"W?f$n(pn(i)v)v", "void near f( void (near *)( int ))"},
      {"W?f$n(pn(ii)v)v", "void near f( void (near *)( int, int ))"},
      {"W?f$n(pn(ii)pn(ii)v)v", "void near f( void (near * (near *)( int, int ))( int, int ))"},
      {"W?f$n(pn($A$:B$:C$$)v)v", "void near f( void (near *)( C::B::A ))"},
      {"W?f$n(m$S$$n.x(i)v)v", "void near f( void (near S::*)( int ) const)"},
      // Qualifiers of this stay behind their own parameter list.
      {"W?f$:S$n.x()pn(i)v", "void (near * near S::f() const)( int )"},
      // One template argument list to a name.
      {"W?f$::1ni::0azn()v", "<none>"},
      {"W?t$n$S$::1ni::0az$", "<none>"},
      // Member pointers of scoped and template classes: no blank before ::*.
      {"W?q$nm$T$:S$$ni", "int near S::T::* near q"},
      {"W?q$nm$T$::1ni$ni", "int near T<int near >::* near q"},
      // A conversion to a function pointer: the type whole, then the parameter list.
      {"W?$cv:S$n()pn(i)v", "near S::operator void (near *)( int ) ()"},
      // unsigned signed char is unsigned char, wherever the const stands.
      {"W?x$nuxc", "char const unsigned near x"},
      {"W?x$nxuc", "char unsigned const near x"},
      // No length limit in the form itself, nor in an embedded name's.
      {"W?f$n(pnxapnxapnxapnxapnxapnxapnxapnxa)v",
       "void near f( char const near *, char const near *, char const near *, char const near *, "
       "char const near *, char const near *, char const near *, char const near * )"},
      {"W?t$n$S$::?cb$n(pnxapnxapnxapnxa)v$",
       "S<void near cb( char const near *, char const near *, char const near *, "
       "char const near * )> near t"},
  };
  for (const Case& c : cases) EXPECT_EQ(form(c.name), c.form) << c.name;
}

// Names that are not read completely, or not at all, have no form.
TEST_F(Kestral, WatcomNamesThatDoNotParseHaveNoForm) {
  const char* names[] = {
      "W?f$n(i)",                     // no return type
      "W?f$n[3",                      // dimension not closed
      "W?t$n$S$::1ni",                // class name not closed
      "W?x$n$S$::0az",                // nor here
      "W?x$n$S$::0fvvvvvvvvvvvvvz$",  // the integer exceeds 64 bits
      "W?$ct$n()_",                   // a constructor needs its class
      "W?$ct:?f$n()v$n()_",           // ... named by an identifier
      "W?$cv:S$ni",                   // a conversion is a function
      "W?x$:$cv$ni",                  // ... and only the symbol's own name
      "W?f$n.u()v",                   // no unsigned this
      "W?f$n.j()v",
      "W?$Wvf05ab$ni",  // the generated name's text runs past the end
      "W?$Wvf0",
      "W?x$n$$teabc",  // the anonymous enum's text never ends
      "W?p$npjl09ab",  // the based text runs past the end
      "W?f$nko",       // letters with no meaning
      "W?$os:S$n(i)",
      "W?x$n$S$:?g$ni::1ni$",  // template arguments after an enclosing function
      "T?abc",
      "W!f$ni",
      "t?abcdf$ni",
  };
  for (const char* name : names) EXPECT_EQ(form(name), "<none>") << name;
  // The eleventh identifier enters no table entry, so no digit reaches past the tenth.
  EXPECT_EQ(form("W?k$n($A$$$B$$$C$$$D$$$E$$$F$$$G$$$H$$$I$$$J$$$9$)v"),
            "void near k( A, B, C, D, E, F, G, H, I, J, I )");
}

// The first characters choose the scheme, behind an import prefix too; a name the chosen scheme
// cannot read is not tried with another. The Borland reader's own forms are tested on the function
// (borland_names_test.cpp) and through the listing.
TEST_F(Kestral, BorlandNamesAreReadByTheirScheme) {
  struct Case {
    const char* name;
    const char* form;
  } cases[] = {
      {"@N@f$qv", "N::f()"},
      {"__imp_@N@f$qv", "N::f()"},
      {"__Imp_@N@x", "N::x"},
      {"@W?f$n()v", "<none>"},
      {"__imp_W?f$n(i)v", "void near f( int )"},
      {"W?f$n()v", "void near f()"},
      {"@N", "<none>"},
      {"@", "<none>"},
      {"__imp_@", "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(form(c.name), c.form) << c.name;
}

// Nesting as deep as the longest name the module takes neither fails nor loses a level.
TEST_F(Kestral, DeeplyNestedWatcomNamesAreRead) {
  std::string pointers = "W?p$n" + std::string(4000, 'p') + "i";
  std::string form_text = form(pointers.c_str());
  EXPECT_EQ(form_text.size(), std::string("int ").size() + 4000 * 2 + std::string("near p").size());
  std::string parameters = "W?f$n";
  for (int i = 0; i < 1000; ++i) parameters += "(";
  parameters += "v";
  for (int i = 0; i < 1000; ++i) parameters += ")v";
  EXPECT_NE(form(parameters.c_str()), "<none>");
  parameters.pop_back();
  EXPECT_EQ(form(parameters.c_str()), "<none>");
}

}  // namespace
