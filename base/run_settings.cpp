// The one RunSettings record of the process and its reset. Queued items are never freed during a
// run, only here, all at once with their arena, which holds every item even after the update
// driver has advanced the list heads past it.
#include "base/run_settings.h"

#include <cstdlib>

RunSettings run_settings;

void run_settings_release_operations() {
  run_settings.add_list = {};
  run_settings.remove_list = {};
  run_settings.extract_list = {};
  arena_free(&run_settings.item_memory);
}

void run_settings_reset() {
  arena_free(&run_settings.item_memory);
  if (run_settings.response_file != nullptr && run_settings.response_file != stdin) {
    std::fclose(run_settings.response_file);
  }
  run_settings = RunSettings{};
}
