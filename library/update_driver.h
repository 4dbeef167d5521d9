// The engine's entry point: one update of a library from the run settings.
#pragma once

// Reads run_settings (the command's results) and publishes the derived names there.
void update_library();
