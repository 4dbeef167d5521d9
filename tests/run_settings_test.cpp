// Queuing operations: which lists each operation code fills, with which strictness, in command
// order, and when the library counts as changed.
#include "base/run_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/operation_queue.h"
#include "tests/operation_items.h"

namespace {

// The operand reaches queue_operation through the global run_settings.operand_name, so it must be
// in place before the call.
void queue(const char* name, std::uint16_t code) {
  std::strcpy(run_settings.operand_name, name);
  queue_operation(code);
}

// run_settings is one global shared by the whole test program; resetting it on both sides of a
// test keeps queued items and flags from leaking in or out.
class QueueOperation : public ::testing::Test {
 protected:
  void SetUp() override { run_settings_reset(); }
  void TearDown() override { run_settings_reset(); }
};

TEST_F(QueueOperation, EachCodeFillsItsListsWithItsStrictness) {
  struct Case {
    std::uint16_t code;
    // Each entry pairs an operand name with its strict value; an empty list means the code must
    // leave that list alone.
    std::vector<QueuedOperation> extract, remove, add;
    bool changed;
  };
  // Only the removal half of a replace is queued with strict 0; its addition, and both halves of
  // OP_REMOVE | OP_EXTRACT, carry 1.
  const Case cases[] = {
      {OP_ADD, {}, {}, {{"A.OBJ", 1}}, true},
      {OP_EXTRACT, {{"A.OBJ", 1}}, {}, {}, false},
      {OP_REMOVE, {}, {{"A.OBJ", 1}}, {}, true},
      {OP_REMOVE | OP_EXTRACT, {{"A.OBJ", 1}}, {{"A.OBJ", 1}}, {}, true},
      {OP_REMOVE | OP_REPLACE, {}, {{"A.OBJ", 0}}, {{"A.OBJ", 1}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Without this, the OP_EXTRACT row would still see the addition and the changed flag left by
    // the OP_ADD row.
    run_settings_reset();
    queue("A.OBJ", c.code);
    EXPECT_EQ(queued_operations(run_settings.extract_list), c.extract);
    EXPECT_EQ(queued_operations(run_settings.remove_list), c.remove);
    EXPECT_EQ(queued_operations(run_settings.add_list), c.add);
    EXPECT_EQ((run_settings.flags & RUN_LIBRARY_CHANGED) != 0, c.changed);
  }
}

TEST_F(QueueOperation, ListsKeepCommandOrderAndOwnTheirNames) {
  queue("B.OBJ", OP_ADD);
  queue("C.OBJ", OP_REMOVE | OP_REPLACE);
  queue("D.OBJ", OP_ADD);
  queue("B.OBJ", OP_EXTRACT);
  // An item that merely pointed into operand_name would now read "overwritten" in the checks
  // below.
  std::strcpy(run_settings.operand_name, "overwritten");
  EXPECT_EQ(queued_operations(run_settings.add_list),
            (std::vector<QueuedOperation>{{"B.OBJ", 1}, {"C.OBJ", 1}, {"D.OBJ", 1}}));
  EXPECT_EQ(queued_operations(run_settings.remove_list),
            (std::vector<QueuedOperation>{{"C.OBJ", 0}}));
  EXPECT_EQ(queued_operations(run_settings.extract_list),
            (std::vector<QueuedOperation>{{"B.OBJ", 1}}));
  // The name lives in the item's own allocation, right behind its fields.
  const OperationItem* item = run_settings.add_list.head;
  // strict + 1 is the address just past that field, so this holds only while strict is the last
  // field and the name follows without a gap.
  EXPECT_EQ(item->name(), reinterpret_cast<const char*>(&item->strict + 1));
}

TEST_F(QueueOperation, OnlyExtractionsLeaveTheLibraryUnchanged) {
  queue("A.OBJ", OP_EXTRACT);
  queue("B.OBJ", OP_EXTRACT);
  EXPECT_EQ(run_settings.flags & RUN_LIBRARY_CHANGED, 0);
  EXPECT_EQ(queued_operations(run_settings.extract_list).size(), 2u);
}

TEST(RunSettingsReset, RestoresTheDefaults) {
  // The values set here differ from the defaults, so a field that the reset skips shows up below.
  run_settings.flags = 0;
  run_settings.make_backup = 0;
  run_settings.list_level = 3;
  run_settings.page_size = 512;
  std::strcpy(run_settings.library_name, "/x/y.LIB");
  queue("A.OBJ", OP_ADD);
  // The driver advances the heads; reset must still release every item.
  run_settings.add_list.head = nullptr;
  run_settings.return_code = 8;
  run_settings.stop_under_way = 1;
  run_settings.commit_under_way = 1;
  run_settings_reset();
  EXPECT_EQ(run_settings.flags, 0x8340);
  EXPECT_EQ(run_settings.make_backup, 1);
  EXPECT_EQ(run_settings.list_level, 1);
  EXPECT_EQ(run_settings.page_size, 0);
  EXPECT_STREQ(run_settings.library_name, "");
  EXPECT_EQ(run_settings.add_list.head, nullptr);
  EXPECT_EQ(run_settings.add_list.tail, nullptr);
  EXPECT_EQ(run_settings.return_code, 0);
  EXPECT_EQ(run_settings.stop_under_way, 0);
  EXPECT_EQ(run_settings.commit_under_way, 0);
  // The head was already null before the reset, so the empty block list is what shows the release.
  EXPECT_EQ(run_settings.item_memory.blocks, nullptr);
}

}  // namespace
