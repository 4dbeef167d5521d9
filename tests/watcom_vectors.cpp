// Reads the Watcom name vectors: one "mangled TAB readable" pair a line, "#" lines are comments.
#include "tests/watcom_vectors.h"

#include <fstream>

namespace {

// Adjacent literals join at compile time, so both macros must expand to string literals.
const char* const VECTOR_FILES[] = {TARN_SOURCE_DIR "/../shared/watcom-names.tsv",
                                    TARN_SHARED_DIR "/watcom-names.tsv"};

}  // namespace

::testing::AssertionResult read_watcom_vectors(std::vector<WatcomVector>* vectors) {
  // Old contents go even when the read fails; pairs read before a malformed line stay in the
  // vector.
  vectors->clear();
  std::ifstream in;
  std::string path;
  for (const char* candidate : VECTOR_FILES) {
    in.open(candidate, std::ios::binary);
    if (in.is_open()) {
      path = candidate;
      break;
    }
    in.clear();
  }
  if (!in.is_open())
    return ::testing::AssertionFailure()
           << "the Watcom name vectors watcom-names.tsv are missing: looked for " << VECTOR_FILES[0]
           << " and " << VECTOR_FILES[1]
           << " (configure with -DTARN_SHARED_DIR=<folder of the shared files>)";
  std::string text;
  // Counting happens before blank and "#" lines are skipped, so numbers match the file's own
  // lines.
  for (int number = 1; std::getline(in, text); ++number) {
    if (text.empty() || text[0] == '#') continue;
    std::size_t tab = text.find('\t');
    // Exactly one tab, behind a non-empty name. A tab ending the line passes: "ab" TAB gives tab 2
    // and an empty form.
    if (tab == std::string::npos || text.find('\t', tab + 1) != std::string::npos || tab == 0)
      return ::testing::AssertionFailure() << path << ":" << number << ": not a name TAB form";
    vectors->push_back({text.substr(0, tab), text.substr(tab + 1), number});
  }
  // A file of comments alone fails here, so loops over the vectors cannot pass by checking
  // nothing.
  if (vectors->empty()) return ::testing::AssertionFailure() << path << " holds no vectors";
  return ::testing::AssertionSuccess();
}
