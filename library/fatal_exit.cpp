// The engine's stop path: the orderly end of a run that cannot go on. A stop leaves the old
// library as it was: it is only ever replaced by the update driver's final renames, so closing
// and deleting the temporary library that is being written (and the temporary object file of an
// extraction under way) is all the clean-up needed. Apart from the driver's own return, these are
// the only routines that end the process.
//
// They may run in signal context (the interrupt handler ends through fatal_exit), so everything
// they reach is async-signal-safe: the host layer's discard, delete and exit.
#include "library/fatal_exit.h"

#include "base/messages.h"
#include "base/run_settings.h"
#include "library/model.h"
#include "platform/host.h"

void discard_run_files() {
  // A signal that arrives while the stop is under way must not run the clean-up a second time.
  run_settings.stop_under_way = 1;

  LibraryContext* context = run_settings.open_library;
  if (context != nullptr) {
    const HostHandle handle = context->file_handle;
    context->file_handle = 0;
    const char* own_name = library_file_name(context);
    const bool discard = own_name != nullptr && own_name[0] != '\0' &&
                         context->own_file.open_mode == OpenMode::WRITE;
    if (handle != 0) {
      if (discard) {
        host_discard_open_file(handle);
      } else {
        host_close_quietly(handle);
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

void fatal_exit() {
  discard_run_files();
  host_exit(8);
}

void open_failure_exit(Result result) {
  // The same clean-up as the fatal exit, with the open's result as the return code.
  discard_run_files();
  host_exit(result_exit_code(result));
}

bool file_exists_or_stop(const char* name) {
  switch (host_path_presence(name)) {
    case HostPresence::present:
      return true;
    case HostPresence::missing:
      return false;
    case HostPresence::unknown:
      break;
  }
  engine_message_named(nullptr, MessageId::CANNOT_READ, name);
  fatal_exit();
}
