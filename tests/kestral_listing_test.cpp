// Watcom- and Borland-scheme names through the real program: a library whose publics are the names
// of a scheme's vectors, listed at level 1 by a copy of the program with the demangler module
// beside it. Each name's line must be followed by its form in brackets, or by no bracket line.
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/message_texts.h"
#include "tests/name_vectors.h"
#include "tests/omf_builder.h"
#include "tests/run_tarn.h"
#include "tests/test_files.h"
#include "tests/test_machine.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t NAMES_PER_MODULE = 16;
// A listing shows this much of a name, and this much of a form in brackets.
constexpr std::size_t NAME_SHOWN = 250;
constexpr std::size_t FORM_SHOWN = 247;

// Each public's name line with the text of the bracket line behind it, if there is one; names
// longer than a line shows may share what is shown.
using ListedForms = std::multimap<std::string, std::optional<std::string>>;

// The publics of a level-1 listing with the demangler: each name line ("     name") with the
// text of the bracket line behind it, if there is one.
ListedForms listed_forms(const std::string& listing) {
  ListedForms forms;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < listing.size();) {
    std::size_t end = listing.find("\r\n", at);
    if (end == std::string::npos) end = listing.size();
    lines.push_back(listing.substr(at, end - at));
    at = end + 2;
  }
  bool in_publics = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line == message_line(64)) {
      in_publics = true;
    } else if (in_publics && line.starts_with("     ") && line[5] != ' ') {
      std::optional<std::string> form;
      if (i + 1 < lines.size() && lines[i + 1].starts_with("      [") &&
          lines[i + 1].ends_with("]")) {
        form = lines[i + 1].substr(7, lines[i + 1].size() - 8);
        ++i;
      }
      forms.emplace(line.substr(5), form);
    } else {
      in_publics = false;
    }
  }
  return forms;
}

// Lists, at level 1 with the demangler module beside a copy of the program, a library whose
// publics are `names`, NAMES_PER_MODULE to a module; `forms` gets what listed_forms finds.
void list_publics(const std::vector<std::string>& names, ListedForms* forms) {
  ScratchDir dir;
  fs::copy_file(tarn_binary(), dir.file("tarn"));
  fs::copy_file(kestral_module(), dir.file("libkestral.so"));
  // Names that differ only in case are distinct publics.
  std::vector<std::string> words = {"/quiet", "/noignorecase", "w.lib"};
  for (std::size_t first = 0; first < names.size(); first += NAMES_PER_MODULE) {
    std::string module = "m" + std::to_string(first / NAMES_PER_MODULE);
    std::size_t last = std::min(names.size(), first + NAMES_PER_MODULE);
    write_file(dir.file(module + ".obj"),
               omf::object_module(
                   module, std::vector<std::string>(names.begin() + first, names.begin() + last)));
    words.push_back("+" + module);
  }
  words.back() += ",";
  words.push_back("w.lst;");
  RunOptions options;
  options.program = dir.file("tarn");
  RunResult result = run_tarn_in(dir, words, options);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  *forms = listed_forms(read_file(dir.file("w.lst")));
  ASSERT_EQ(forms->size(), names.size());
}

TEST(KestralListing, EveryWatcomVectorGetsItsFormInTheListing) {
  ASSERT_TRUE(kestral_module_built());
  std::vector<NameVector> vectors;
  ASSERT_TRUE(read_name_vectors("watcom-names.tsv", &vectors));
  // A form longer than a bracket line holds is cut like any other.
  std::string long_name = "W?f$n(";
  for (int i = 0; i < 16; ++i) long_name += "pnxa";
  long_name += ")v";
  std::string long_form = "void near f(";
  for (int i = 0; i < 16; ++i) long_form += std::string(i == 0 ? " " : ", ") + "char const near *";
  long_form += " )";
  ASSERT_GT(long_form.size(), 247u);

  std::vector<std::string> names;
  for (const NameVector& v : vectors) names.push_back(v.name);
  names.push_back(long_name);
  ListedForms forms;
  ASSERT_NO_FATAL_FAILURE(list_publics(names, &forms));
  for (const NameVector& v : vectors) {
    auto found = forms.find(v.name);
    ASSERT_NE(found, forms.end()) << "line " << v.line << ": " << v.name << " is not listed";
    EXPECT_EQ(found->second.value_or("<none>"), v.form.empty() ? "<none>" : v.form)
        << "line " << v.line << ": " << v.name;
  }
  ASSERT_EQ(forms.count(long_name), 1u);
  EXPECT_EQ(forms.find(long_name)->second, long_form.substr(0, FORM_SHOWN));
}

// Every Borland vector as a public, compared with what the vectors give: names and forms cut to
// what a line shows as any other. The vectors' names of other schemes (a Watcom or a Microsoft
// name, say) keep those schemes' forms, which their own tests check.
TEST(KestralListing, EveryBorlandVectorGetsItsFormInTheListing) {
  std::vector<NameVector> vectors;
  ASSERT_TRUE(read_name_vectors("borland-names.tsv", &vectors));
  std::vector<std::string> names;
  for (const NameVector& v : vectors) names.push_back(v.name);
  ListedForms forms;
  ASSERT_NO_FATAL_FAILURE(list_publics(names, &forms));
  bool cut = false;
  for (const NameVector& v : vectors) {
    std::string prefix = v.name.substr(0, 6);
    for (char& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (v.name[prefix == "__imp_" ? 6 : 0] != '@') continue;
    cut = cut || v.name.size() > NAME_SHOWN || v.form.size() > FORM_SHOWN;
    std::optional<std::string> expected;
    if (!v.form.empty()) expected = v.form.substr(0, FORM_SHOWN);
    // Of the publics shown alike, one has this form; it is taken, so that each counts once.
    auto [first, last] = forms.equal_range(v.name.substr(0, NAME_SHOWN));
    std::string listed;
    for (; first != last && first->second != expected; ++first)
      listed += " [" + first->second.value_or("<none>") + "]";
    if (first == last) {
      ADD_FAILURE() << "line " << v.line << ": " << v.name << "\n  expected ["
                    << expected.value_or("<none>") << "]\n  listed" << listed;
      continue;
    }
    forms.erase(first);
  }
  EXPECT_TRUE(cut) << "no vector's name or form is longer than a line shows";
}

}  // namespace
