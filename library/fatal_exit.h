// The engine's stop path: the only routines, beside the driver's return, that end a run.
#pragma once

#include <cstdint>

#include "base/result.h"

// Closes the context's file and deletes the library being written and the object file an
// extraction is writing, if any; async-signal-safe. Every stop of a run goes through it.
void discard_run_files();

// discard_run_files, then the end of the process with return code 8.
[[noreturn]] void fatal_exit();

// Ends the process with an open's result as the return code, after the same clean-up as the
// fatal exit.
[[noreturn]] void open_failure_exit(Result result);

// Whether a file the run must know about (the library, its new name) exists. When the system
// cannot tell, taking it for missing would write a library without the old one's modules: the
// run ends instead, with message 8 naming the file, through the fatal exit.
bool file_exists_or_stop(const char* name);
