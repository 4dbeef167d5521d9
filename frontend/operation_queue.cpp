// Queueing the parsed operations on the run settings' three lists. Items are appended at the tail
// so each list keeps command order across command-line segments, response files and prompt
// lines. An item carries its name in the same piece, behind its fixed fields.
#include "frontend/operation_queue.h"

#include <cstdlib>
#include <cstring>

#include "base/messages.h"
#include "base/run_settings.h"
#include "frontend/program_flow.h"

namespace {

OperationItem* new_item(std::uint8_t strict) {
  const std::size_t name_length = std::strlen(run_settings.operand_name);
  auto* item =
      arena_new<OperationItem>(&run_settings.item_memory, operation_item_extra(name_length));
  if (item == nullptr) fatal_message(MessageId::OUT_OF_MEMORY);
  item->strict = strict;
  std::memcpy(item->name(), run_settings.operand_name, name_length + 1);
  return item;
}

void append(OperationList& list, std::uint8_t strict) {
  OperationItem* item = new_item(strict);
  if (list.tail == nullptr) {
    list.head = item;
  } else {
    list.tail->next = item;
  }
  list.tail = item;
}

}  // namespace

void queue_operation(std::uint16_t code) {
  switch (code) {
    case OP_ADD:
      append(run_settings.add_list, 1);
      break;
    case OP_EXTRACT:
      append(run_settings.extract_list, 1);
      return;  // a copy out leaves the library as it is
    case OP_REMOVE:
      append(run_settings.remove_list, 1);
      break;
    case OP_REMOVE | OP_EXTRACT:
      // Copied out before it is removed: the driver runs every extraction first.
      append(run_settings.extract_list, 1);
      append(run_settings.remove_list, 1);
      break;
    case OP_REMOVE | OP_REPLACE:
      // A replacement of a module the library does not hold is still a plain addition, so its
      // removal half must not fail the run.
      append(run_settings.remove_list, 0);
      append(run_settings.add_list, 1);
      break;
    default:
      return;
  }
  run_settings.flags |= RUN_LIBRARY_CHANGED;
}
