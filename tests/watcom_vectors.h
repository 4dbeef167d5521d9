// The vectors of the Watcom name scheme: mangled names with the readable form each must get (an
// empty form: none), read from tests/data/watcom-names.tsv, their one copy in the tree.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct WatcomVector {
  std::string name;
  std::string form;  // empty: the name has no readable form
  int line = 0;      // in the file, for messages
};

// Fails, naming the paths it tried or the line it could not read, when the file is missing,
// malformed or holds no vectors.
::testing::AssertionResult read_watcom_vectors(std::vector<WatcomVector>* vectors);
