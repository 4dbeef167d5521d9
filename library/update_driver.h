// The engine's entry point: one update of a library from the run settings.
#pragma once

#include <cstdint>

void update_library(std::int32_t make_backup);
