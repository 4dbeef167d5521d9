// The runner itself: what the other end-to-end tests rely on.
#include "tests/run_tarn.h"

#include <gtest/gtest.h>

TEST(TestRunner, CollectsExitCodeAndBothChannels) {
  RunOptions options;
  options.program = "/bin/sh";
  options.stdin_text = "x\n";
  RunResult r = run_tarn({"-c", "read a; printf out$a; printf err >&2; exit 3"}, options);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "outx");
  EXPECT_EQ(r.err, "err");
}
