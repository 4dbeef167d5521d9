// The orderly stop of the program and the interrupt handler that leads into it. A stop leaves
// the old library as it was: it is only ever replaced by the update driver's final renames, so
// closing and deleting the temporary library that is being written (and the temporary object file
// of an extraction under way) is all the clean-up needed.
//
// Both routines may run in signal context (the handler, and fatal_exit called from it), so
// everything they reach is async-signal-safe: the host layer's discard, delete, write and exit,
// and print_message, which retrieves from the catalogue carried in the executable into a buffer on
// its own stack and writes with write(2) - no heap, no stdio, no locale.
#include "frontend/messages.h"
#include "frontend/program_flow.h"
#include "frontend/run_settings.h"
#include "library/model.h"
#include "platform/host.h"

void discard_run_files() {
  // A signal that arrives while the stop is under way must not run the clean-up a second time.
  run_settings.interrupt_seen = 1;

  LibraryContext* context = run_settings.open_library;
  if (context != nullptr) {
    const HostHandle handle = context->file_handle;
    context->file_handle = 0;
    const char* own_name = context->own_file.file_name;
    const bool discard = own_name != nullptr && own_name[0] != '\0' &&
                         (context->own_file.open_mode & OPEN_MODE_WRITE) != 0;
    if (handle != 0) {
      if (discard) {
        host_discard_open_file(handle);
      } else {
        host_close(handle);
      }
    } else if (discard) {
      host_delete_exact(own_name);
    }
    // An extraction under way leaves no partial object file either.
    const HostHandle extract_handle = context->extract_handle;
    const char* extract_name = context->extract_temporary;
    context->extract_handle = 0;
    context->extract_temporary = nullptr;
    if (extract_handle != 0) {
      host_discard_open_file(extract_handle);
    } else if (extract_name != nullptr) {
      host_delete_exact(extract_name);
    }
  }
}

void fatal_message(std::uint32_t number) {
  print_message(number, 0, nullptr, 2);
  fatal_exit();
}

void fatal_exit() {
  discard_run_files();
  host_exit(8);
}

void on_interrupt(int) {
  if (run_settings.interrupt_seen != 0) {
    return;
  }
  run_settings.interrupt_seen = 1;
  host_write_standard(1, "\r\n", 2);
  // The logo rule holds here as for every front-end message: print_message shows it first when
  // it has not been shown, and does so with the same signal-safe means.
  print_message(51, 0, nullptr, 2);
  fatal_exit();
}
