// The model's invariant checks: in a build that runs the walks, each broken rule of
// library/README.md stops the run at the end of the engine call that finds it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "library/invariants.h"
#include "library/model.h"
#include "library/remove_extract.h"
#include "library/writer.h"
#include "tests/engine_fixture.h"

namespace {

// Each case builds a fresh model, damages one field and expects the next walk to end the process.
TEST(Invariants, EachBrokenRuleStopsTheRun) {
  // Below level 2 no walk would stop the run, so the death expectations would fail.
  if (TARN_ASSERTIONS_LEVEL < 2) GTEST_SKIP() << "this build does not walk the model";
  // This style starts the test program anew for each death statement instead of only forking.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* rule;
    std::function<void(LibraryContext*)> breaks;
  };
  const Case cases[] = {
      {"module count", [](LibraryContext* c) { ++c->module_count; }},
      {"symbol count", [](LibraryContext* c) { --c->symbol_count; }},
      {"symbol outside its bucket",
       [](LibraryContext* c) { c->first_module->first_symbol->hash ^= 1; }},
      {"symbol of another module",
       [](LibraryContext* c) { c->first_module->first_symbol->module = c->last_module; }},
      {"source use count", [](LibraryContext* c) { ++c->first_module->source->use_count; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    EngineFixture fx;
    fx.add_module("alpha", {"one", "two"});
    // The second module makes last_module differ from first_module; with one module, the changed
    // owner would be the same.
    fx.add_module("beta", {"three"});
    library_check_invariants(fx.context());  // the model as built holds
    // The damage happens in the child process. The pattern is common to all cases, so only the
    // trace names the rule.
    EXPECT_DEATH(
        {
          c.breaks(fx.context());
          library_check_invariants(fx.context());
        },
        "invariant broken");
  }
}

TEST(Invariants, RemoveAndWriteCheckOnTheirWayOut) {
  if (TARN_ASSERTIONS_LEVEL < 2) GTEST_SKIP() << "this build does not walk the model";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EngineFixture fx;
  fx.add_module("alpha", {"one"});
  fx.add_module("beta", {"two"});
  // The count is off by one before the call, so module_remove itself must notice.
  EXPECT_DEATH(
      {
        ++fx.context()->module_count;
        (void)module_remove(fx.context(), "alpha");
      },
      "invariant broken");
  // The earlier increment died with its child, so this model is still intact here.
  EXPECT_DEATH(
      {
        ++fx.context()->module_count;
        (void)library_write(fx.context());
      },
      "invariant broken");
}

}  // namespace
