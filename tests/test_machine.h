// What a test needs of the machine and the build beyond the program: the source tree, and the
// optional pieces (the demangler module, a Shift-JIS locale). A test that needs a missing piece
// fails naming the package that brings it, rather than passing over it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/test_files.h"

std::string source_dir();

// The demangler module the build made beside the program.
std::string kestral_module();
// Tests of readable names assert this: a module built without LLVM's Demangle library, which
// reads the Itanium and Microsoft schemes, fails them, naming the package, rather than passing
// over them.
::testing::AssertionResult kestral_module_built();

// Compiles a Shift-JIS locale named "sjis" into `dir` (use it with LOCPATH=dir and LC_ALL=sjis);
// fails, naming the package, where localedef or the locale sources are missing.
::testing::AssertionResult make_shift_jis_locale(const ScratchDir& dir);
