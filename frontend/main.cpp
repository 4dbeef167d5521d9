// The program's entry: hands the shell's words to the program flow.
#include "frontend/program_flow.h"

int main(int argc, char** argv) { return run_program(argc, argv); }
