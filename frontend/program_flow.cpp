// The program's main flow: prepare the process, turn the command into the run settings (command
// line, response files, prompts), show the logo once, and hand over to the update driver. The
// parsing phase opens and writes no library file, so a stop before the update leaves every file
// as it was.
#include "frontend/program_flow.h"

#include <cstdio>

#include "base/file_names.h"
#include "base/messages.h"
#include "base/run_settings.h"
#include "frontend/command_line.h"
#include "frontend/extract_all_command.h"
#include "frontend/name_scan.h"
#include "frontend/prompts.h"
#include "library/update_driver.h"
#include "platform/host.h"
#include "text/dbcs.h"

namespace {

// The host answers the lead-byte query into a buffer of this size.
constexpr std::size_t DBCS_RANGES_SIZE = 170;

// Operations, a list file or a new library without a library name would be dropped without a
// word (a library line that held only options leaves the name empty); refuse them instead.
void require_library_name() {
  if (run_settings.library_name[0] != '\0') return;
  if (run_settings.add_list.head != nullptr || run_settings.remove_list.head != nullptr ||
      run_settings.extract_list.head != nullptr || run_settings.list_file_name[0] != '\0' ||
      run_settings.new_library_name[0] != '\0') {
    fatal_message(MessageId::NO_LIBRARY_NAME);
  }
}

}  // namespace

int load_lead_bytes() {
  std::uint8_t ranges[DBCS_RANGES_SIZE] = {};
  // A failed query leaves the code page without lead bytes: every routine stays plain.
  if (host_dbcs_ranges(ranges, sizeof ranges) != HostError::OK)
    return dbcs_init_from_ranges(nullptr, 0);
  return dbcs_init_from_ranges(ranges, sizeof ranges);
}

std::string command_tail(int argc, const char* const* argv) {
  return host_argument_text(argc, argv);
}

int run_program(int argc, const char* const* argv) {
  // Before any file is opened: a list file /dev/fd/N must never reach a file of the run's own.
  host_note_inherited_descriptors();
  // Response-file lines are echoed through the stream; messages go straight to the handles.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  load_lead_bytes();
  host_install_interrupt_handler(on_interrupt);
  // Input files stay open from their scan to their copy: as many as the system lets a process.
  host_raise_open_file_limit();
  take_no_default_ext();
  // Names are made full against one directory for the whole run.
  if (host_current_dir(run_settings.current_directory, sizeof run_settings.current_directory) !=
      HostError::OK)
    run_settings.current_directory[0] = '\0';

  // Lives until the process ends: the parsers keep pointers into it.
  std::string tail = command_tail(argc, argv);
  dbcs_cut_dangling(tail.data());

  // What a Linux user types first. Only the whole command counts: anywhere else these words
  // keep their meaning as names and operations (alone, each is a command error).
  if (tail == "--help" || tail == "-h" || tail == "-?" || tail == "-help") {
    show_long_help();
    return 0;
  }
  if (tail == "--version") {
    run_settings.flags |= RUN_LOGO_DONE;
    print_message(MessageId::BANNER, 0, nullptr, 1);
    return 0;
  }

  if (parse_extract_all_command(tail.data())) {
    update_library();
    return run_settings.return_code;
  }

  bool ended_by_semicolon = false;
  if (!parse_command_line(skip_blanks(tail.data()), &ended_by_semicolon)) return 8;

  run_settings.continuation = 0;
  // The last round of prompts reads the console, whatever response file is still open.
  if (run_settings.response_file != nullptr) {
    std::fclose(run_settings.response_file);
    run_settings.response_file = nullptr;
  }
  if (!ended_by_semicolon) read_remaining_fields();
  require_library_name();

  if (!(run_settings.flags & RUN_LOGO_DONE)) show_logo();
  if (run_settings.library_name[0] != '\0') update_library();
  return run_settings.return_code;
}
