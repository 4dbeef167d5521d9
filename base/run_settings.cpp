// The one RunSettings record of the process and its reset. Queued items are never freed during a
// run, only here, through the allocation chain, which finds every item even after the update
// driver has advanced the list heads past it.
#include "base/run_settings.h"

#include <cstdlib>

RunSettings run_settings;

void run_settings_reset() {
  OperationItem* item = run_settings.all_items;
  while (item != nullptr) {
    OperationItem* next = item->next_allocated;
    std::free(item);
    item = next;
  }
  if (run_settings.response_file != nullptr && run_settings.response_file != stdin) {
    std::fclose(run_settings.response_file);
  }
  run_settings = RunSettings{};
}
