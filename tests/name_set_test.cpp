// The hashed set of file names that extractions note: exact and any-case look-ups, across the
// growth of its buckets.
#include <gtest/gtest.h>

#include <string>

#include "library/name_set.h"

TEST(NameSet, FindsEveryNameExactlyOrInAnyCaseAsItGrows) {
  NameSet set{};
  EXPECT_FALSE(name_set_has(set, "a.obj", true));
  for (int i = 0; i < 5000; ++i)
    ASSERT_TRUE(name_set_add(&set, ("dir/Mod" + std::to_string(i) + ".obj").c_str()));
  ASSERT_TRUE(name_set_add(&set, "dir/Mod7.obj"));  // there already: not held twice
  EXPECT_EQ(set.count, 5000u);
  struct Case {
    const char* name;
    bool exact;
    bool any_case;
  };
  for (const Case& c : {Case{"dir/Mod0.obj", true, true}, Case{"dir/Mod4999.obj", true, true},
                        Case{"DIR/mod123.OBJ", false, true}, Case{"dir/Mod5000.obj", false, false},
                        Case{"dir/Mod1.ob", false, false}}) {
    EXPECT_EQ(name_set_has(set, c.name, false), c.exact) << c.name;
    EXPECT_EQ(name_set_has(set, c.name, true), c.any_case) << c.name;
  }
  std::uint32_t visited = 0;
  name_set_each(set, [&visited](const char*) { ++visited; });
  EXPECT_EQ(visited, 5000u);
  name_set_free(&set);
  EXPECT_FALSE(name_set_has(set, "dir/Mod0.obj", false));
}
