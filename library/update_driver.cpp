#include "library/update_driver.h"

// Placeholder until the update driver lands: does nothing.
void update_library(std::int32_t) {}
