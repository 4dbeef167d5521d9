// The Borland name reader on its own: every vector of tests/data/borland-names.tsv, and the limits
// the vectors do not reach (the length of a cut name, forms that grow through back-references,
// nesting as deep as the longest name the module takes).
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestral/borland_names.h"
#include "tests/name_vectors.h"

namespace {

std::optional<std::string> form_of(const std::string& name) {
  std::size_t length = 0;
  char* form = borland_form(name.data(), name.size(), &length);
  if (form == nullptr) return std::nullopt;
  std::string text(form, length);
  std::free(form);
  return text;
}

std::string shown(const std::optional<std::string>& form) { return form.value_or("<none>"); }

TEST(BorlandNames, EveryVectorGetsItsForm) {
  std::vector<NameVector> vectors;
  ASSERT_TRUE(read_name_vectors("borland-names.tsv", &vectors));
  for (const NameVector& v : vectors)
    EXPECT_EQ(shown(form_of(v.name)), v.form.empty() ? "<none>" : v.form)
        << "line " << v.line << ": " << v.name;
}

// Only a name of exactly the cut length is taken for a cut one, counted behind an import prefix.
TEST(BorlandNames, OnlyNamesOfTheCutLengthLoseTheirForm) {
  auto data_name = [](std::size_t length) { return "@N@" + std::string(length - 3, 'x'); };
  std::string member = "N::" + std::string(250, 'x');
  struct Case {
    std::string name;
    std::optional<std::string> form;
  } cases[] = {
      {data_name(253), member.substr(0, 253)},
      {data_name(254), std::nullopt},
      {data_name(255), member + "xx"},
      {"__imp_" + data_name(254), std::nullopt},
      {"__IMP_" + data_name(248), member.substr(0, 248)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shown(form_of(c.name)), shown(c.form)) << c.name.size() << " bytes";
}

// A back-reference repeats the whole parameter, function pointer and its own list included; a
// name built to grow its form without bound has none.
TEST(BorlandNames, BackReferencesCopyWholeParametersWithinABound) {
  std::string type = "i";
  std::string text = "int";
  auto nest = [&] {
    type = "pq" + type + "t1t1t1t1t1t1t1t1$v";
    std::string list = text;
    for (int i = 0; i < 8; ++i) list += ", " + text;
    text = "void (*)(" + list + ")";
  };
  for (int level = 0; level < 3; ++level) nest();
  EXPECT_EQ(shown(form_of("@f$q" + type)), "f(" + text + ")");
  for (int level = 0; level < 4; ++level) nest();
  EXPECT_EQ(shown(form_of("@f$q" + type)), "<none>");
}

// Nesting as deep as the longest name the module takes neither fails nor loses a level; a name
// cut anywhere inside it has no form.
TEST(BorlandNames, DeeplyNestedNamesAreReadWhole) {
  std::string pointers = "@f$q" + std::string(4000, 'p') + "i";
  std::string text = "f(int ";
  for (int i = 0; i < 4000; ++i) text += i == 0 ? "*" : " *";
  EXPECT_EQ(shown(form_of(pointers)), text + ")");
  std::string functions = "@f$q";
  for (int i = 0; i < 1000; ++i) functions += "pq";
  functions += "v";
  for (int i = 0; i < 1000; ++i) functions += "$v";
  ASSERT_NE(form_of(functions), std::nullopt);
  functions.pop_back();
  EXPECT_EQ(form_of(functions), std::nullopt);
}

// The reader takes the bytes it is given: a NUL inside them ends nothing.
TEST(BorlandNames, EveryByteGivenIsPartOfTheName) {
  EXPECT_EQ(shown(form_of(std::string("@N@f$qv\0", 8))), "<none>");
  EXPECT_EQ(shown(form_of(std::string("@N@f\0$qv", 8))), "<none>");
  EXPECT_EQ(shown(form_of(std::string("@N@f$qv", 7))), "N::f()");
}

}  // namespace
