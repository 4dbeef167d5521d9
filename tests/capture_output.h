// Runs a piece of the program in a forked child with its standard output and standard error
// captured, for routines that write to the standard handles or end the process.
#pragma once

#include <functional>
#include <string>

struct CapturedRun {
  int exit_code = -1;  // the child's exit code, 128 + signal number, or 0 when it returned
  std::string out;
  std::string err;
};

CapturedRun capture_output(const std::function<void()>& body);
