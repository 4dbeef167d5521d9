// Watcom-scheme names through the real program: a library whose publics are the names of the
// shared vectors, listed at level 1 by a copy of the program with the demangler module beside it.
// Each name's line must be followed by its form in brackets, or by no bracket line at all.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/message_texts.h"
#include "tests/omf_builder.h"
#include "tests/run_tarn.h"
#include "tests/test_files.h"
#include "tests/test_machine.h"
#include "tests/watcom_vectors.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t NAMES_PER_MODULE = 16;

// The publics of a level-1 listing with the demangler: each name line ("     name") with the
// text of the bracket line behind it, if there is one.
std::map<std::string, std::optional<std::string>> listed_forms(const std::string& listing) {
  std::map<std::string, std::optional<std::string>> forms;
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
      forms[line.substr(5)] = form;
    } else {
      in_publics = false;
    }
  }
  return forms;
}

TEST(KestralListing, EveryWatcomVectorGetsItsFormInTheListing) {
  ASSERT_TRUE(kestral_module_built());
  std::vector<WatcomVector> vectors;
  ASSERT_TRUE(read_watcom_vectors(&vectors));
  // A form longer than a bracket line holds is cut like any other.
  std::string long_name = "W?f$n(";
  for (int i = 0; i < 16; ++i) long_name += "pnxa";
  long_name += ")v";
  std::string long_form = "void near f(";
  for (int i = 0; i < 16; ++i) long_form += std::string(i == 0 ? " " : ", ") + "char const near *";
  long_form += " )";
  ASSERT_GT(long_form.size(), 247u);

  ScratchDir dir;
  fs::copy_file(tarn_binary(), dir.file("tarn"));
  fs::copy_file(kestral_module(), dir.file("libkestral.so"));
  std::vector<std::string> names;
  for (const WatcomVector& v : vectors) names.push_back(v.name);
  names.push_back(long_name);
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

  std::map<std::string, std::optional<std::string>> forms =
      listed_forms(read_file(dir.file("w.lst")));
  ASSERT_EQ(forms.size(), names.size());
  for (const WatcomVector& v : vectors) {
    auto found = forms.find(v.name);
    ASSERT_NE(found, forms.end()) << "line " << v.line << ": " << v.name << " is not listed";
    EXPECT_EQ(found->second.value_or("<none>"), v.form.empty() ? "<none>" : v.form)
        << "line " << v.line << ": " << v.name;
  }
  EXPECT_EQ(forms[long_name], long_form.substr(0, 247));
}

}  // namespace
