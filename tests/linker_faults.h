// The linker's-eye check of a library, free of the test framework so that the fuzz targets hold
// what a run writes to the same rules as the tests (linker_check.h is the tests' side of it).
#pragma once

#include <string>
#include <vector>

namespace linker_view {

// Every fault the linker's-eye check finds in a library, as readable lines; empty when it passes.
std::vector<std::string> linker_check_faults(const std::string& library_bytes);

}  // namespace linker_view
