// Reads the Watcom name vectors: one "mangled TAB readable" pair a line, "#" lines are comments.
#include "tests/watcom_vectors.h"

#include <fstream>

::testing::AssertionResult read_watcom_vectors(std::vector<WatcomVector>* vectors) {
  // Entries read before a malformed line stay in the vector on failure, so callers must check the
  // result first.
  vectors->clear();
  const std::string path = TARN_SOURCE_DIR "/tests/data/watcom-names.tsv";
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open())
    return ::testing::AssertionFailure() << "the Watcom name vectors are missing: " << path;
  std::string text;
  // Counts skipped lines too, so the number matches the position in the file.
  for (int number = 1; std::getline(in, text); ++number) {
    if (text.empty() || text[0] == '#') continue;
    std::size_t tab = text.find('\t');
    // Exactly one tab, not in first place: "abc" and "a\tb\tc" fail, while "abc\t" passes with an
    // empty form.
    if (tab == std::string::npos || text.find('\t', tab + 1) != std::string::npos || tab == 0)
      return ::testing::AssertionFailure() << path << ":" << number << ": not a name TAB form";
    vectors->push_back({text.substr(0, tab), text.substr(tab + 1), number});
  }
  if (vectors->empty()) return ::testing::AssertionFailure() << path << " holds no vectors";
  return ::testing::AssertionSuccess();
}
