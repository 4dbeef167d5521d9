// The program's entry: makes sure the standard handles are there, then hands the shell's words
// to the program flow.
#include "frontend/program_flow.h"
#include "platform/host.h"

int main(int argc, char** argv) {
  host_fill_standard_handles();
  return run_program(argc, argv);
}
