// A linker's view of a library, written independently of the engine: it reads the header and the
// dictionary as a linker does, and checks that every name of every module leads to that module's
// page, that the block count is a prime, the end record, and the extended dictionary against the
// modules' external references. Every end-to-end test that writes a library calls it.
#pragma once

#include <gtest/gtest.h>

#include <string>

::testing::AssertionResult library_passes_linker_check(const std::string& library_path);

// Convenience for tests: EXPECT_LIBRARY_OK(path).
#define EXPECT_LIBRARY_OK(path) EXPECT_TRUE(library_passes_linker_check(path))
