#include "frontend/program_flow.h"

// Skeleton until the front end lands.
int run_program(int, const char* const*) { return 0; }
