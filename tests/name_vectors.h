// Vectors of a name scheme: mangled names with the readable form each must get (an empty form:
// none), one "mangled TAB readable" pair a line, from a file of tests/data.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

struct NameVector {
  std::string name;
  std::string form;  // empty: the name has no readable form
  int line = 0;      // in the file, for messages
};

// Reads tests/data/`file`; "#" lines are comments. Fails, naming the file and the line it could
// not read, when the file is missing, malformed or holds no vectors.
::testing::AssertionResult read_name_vectors(std::string_view file,
                                             std::vector<NameVector>* vectors);
