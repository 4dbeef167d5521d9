// What a run loads as it starts. The line editor is loaded only when a prompt reads a terminal,
// and the optimised build carries the C++ runtime inside the program and the demangler module,
// so a run that answers prompts from a pipe and writes a listing loads none of them. The dynamic
// loader names every library it opens when LD_DEBUG=files is set.
#include <gtest/gtest.h>

#include <string>

#include "tests/omf_builder.h"
#include "tests/run_tarn.h"
#include "tests/test_files.h"
#include "tests/test_machine.h"

namespace {

TEST(StartUp, ARunWithoutATerminalLoadsNoLineEditorAndNoSharedCxxRuntime) {
  ScratchDir dir;
  write_file(dir.file("a.obj"), omf::code_object("a.asm", {"W?iv$ni"}));
  ASSERT_TRUE(file_exists(kestral_module()));
  RunOptions options;
  options.cwd = dir.path();
  options.env = {"LD_DEBUG=files"};
  options.stdin_text = "y\n+a\nlib.lst\n\n";  // create, operations, list file, new library
  RunResult r = run_tarn({"/q", "lib"}, options);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The listing went through the module, and the loader did report what it opened.
  EXPECT_NE(read_file(dir.file("lib.lst")).find("[int near iv]"), std::string::npos);
  EXPECT_NE(r.err.find("file=libc.so.6"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("libkestral.so"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("libedit"), std::string::npos) << r.err;
  if (TARN_RUNTIME_LINKED_IN) {
    EXPECT_EQ(r.err.find("libstdc++"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("libgcc_s"), std::string::npos) << r.err;
  }
}

}  // namespace
