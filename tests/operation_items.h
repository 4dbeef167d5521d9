// The operations a queue of the run settings holds, as a table a test compares with the expected
// one; reading it also checks that the list's tail is its last item.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/run_settings.h"

struct QueuedOperation {
  std::string name;
  int strict;
  bool operator==(const QueuedOperation&) const = default;
};

inline std::vector<QueuedOperation> queued_operations(const OperationList& list) {
  std::vector<QueuedOperation> result;
  for (const OperationItem* item = list.head; item != nullptr; item = item->next) {
    result.push_back({item->name(), item->strict});
    if (item->next == nullptr) {
      EXPECT_EQ(item, list.tail);
    }
  }
  if (list.head == nullptr) {
    EXPECT_EQ(list.tail, nullptr);
  }
  return result;
}
