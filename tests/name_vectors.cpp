// Reads the name vectors kept in tests/data.
#include "tests/name_vectors.h"

#include <fstream>

::testing::AssertionResult read_name_vectors(std::string_view file,
                                             std::vector<NameVector>* vectors) {
  vectors->clear();
  std::string path = std::string(TARN_SOURCE_DIR "/tests/data/").append(file);
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return ::testing::AssertionFailure() << path << " is missing";
  std::string text;
  // The count sits in the loop header, so skipped blank and "#" lines advance it too and messages
  // give true file lines.
  for (int number = 1; std::getline(in, text); ++number) {
    if (text.empty() || text[0] == '#') continue;
    std::size_t tab = text.find('\t');
    // Exactly one tab is allowed, and not in first place: "a", "a TAB b TAB c" and "TAB b" fail,
    // while "a TAB" passes with an empty form.
    if (tab == std::string::npos || text.find('\t', tab + 1) != std::string::npos || tab == 0)
      return ::testing::AssertionFailure() << path << ":" << number << ": not a name TAB form";
    vectors->push_back({text.substr(0, tab), text.substr(tab + 1), number});
  }
  if (vectors->empty()) return ::testing::AssertionFailure() << path << " holds no vectors";
  return ::testing::AssertionSuccess();
}
