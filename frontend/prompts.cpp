// Prompts and response files. A response file is a set of prepared answers read through the same
// prompts as the console, so the screen shows each prompt followed by the line taken from the
// file. The order is always: library name, the create question (at most once per run), operations
// (one more line for every line that ends with '&'), list file, new library; a field answered
// earlier is skipped. A ';' closes every field still open.
//
// A prompt printed while a response file ran out keeps its "prompted" bit, so when the answer is
// then read from the console the prompt is not printed a second time.
#include "frontend/prompts.h"

#include <cstdio>
#include <cstring>

#include "base/messages.h"
#include "base/run_settings.h"
#include "frontend/command_line.h"
#include "frontend/name_scan.h"
#include "frontend/operations.h"
#include "frontend/options.h"
#include "frontend/program_flow.h"
#include "library/fatal_exit.h"
#include "text/ascii.h"

namespace {

constexpr std::uint16_t THREE_FIELDS =
    RUN_OPERATIONS_OPEN | RUN_LIST_FIELD_OPEN | RUN_NEW_LIBRARY_OPEN;

bool has(std::uint16_t bits) { return (run_settings.flags & bits) == bits; }
void set_flags(std::uint16_t bits) { run_settings.flags |= bits; }

void prompt(MessageId message) { print_message(message, 0, nullptr, 1); }

// A line read ahead from a response file without echo: the next step that needs an answer takes
// it and echoes it then.
struct Dialogue {
  bool line_pending = false;

  // The next answer, or null when the response file ran out.
  char* next_line(MessageId prompt) {
    char* line = run_settings.line_buffer;
    if (line_pending) {
      line_pending = false;
      std::fwrite(line, 1, std::strlen(line), stdout);
      std::fputc('\n', stdout);
      return line;
    }
    return read_input_line(line, true, prompt) == 0 ? line : nullptr;
  }
};

// After the operations of a line: what the character they stopped at means.
void finish_operations_line(char* stop) {
  switch (*stop) {
    case '\0':
      clear_run_flags(RUN_OPERATIONS_OPEN);
      break;
    case '&':
      if (*skip_blanks(stop + 1) != '\0') fatal_message(MessageId::INPUT_AFTER_CONTINUATION);
      break;
    case ',':
      clear_run_flags(RUN_OPERATIONS_OPEN);
      parse_list_field(stop + 1);
      break;
    default:  // ';'
      clear_run_flags(THREE_FIELDS);
      break;
  }
}

void parse_library_line(char* line) {
  char* stop = parse_library_field(line);
  run_settings.continuation = 0;
  switch (*stop) {
    case '\0':
      // Also when the line held only options: the operations are asked for next.
      set_flags(RUN_OPERATIONS_OPEN);
      return;
    case '&':
      // The operations follow on the next line, and a missing library is created without asking.
      run_settings.continuation = 1;
      break;
    case ',':
    case ';':
      break;
    default:
      stop = parse_operations(stop);
      break;
  }
  finish_operations_line(stop);
}

}  // namespace

void read_remaining_fields() {
  Dialogue dialogue;
  char* const buffer = run_settings.line_buffer;
  char* list_text_of_pending = nullptr;

  if (run_settings.library_name[0] == '\0') {
    prompt(MessageId::PROMPT_LIBRARY);
    if (read_input_line(buffer, true, MessageId::PROMPT_LIBRARY) != 0) return;
    parse_library_line(buffer);
  } else if (run_settings.response_file_seen) {
    // The command line gave the library; the file's first line decides whether operations follow.
    if (read_input_line(buffer, false) != 0) return;
    run_settings.continuation = 0;
    dialogue.line_pending = true;
    char* first = skip_blanks(buffer);
    if (*first == ',') {
      clear_run_flags(RUN_OPERATIONS_OPEN);
      list_text_of_pending = first + 1;
    } else if (*first == ';') {
      clear_run_flags(THREE_FIELDS);
    } else if (*first != '\0') {
      clear_run_flags(RUN_CREATE_QUESTION);
    }
  }

  if (has(RUN_OPERATIONS_OPEN | RUN_LIBRARY_NEW | RUN_CREATE_QUESTION) &&
      run_settings.continuation == 0) {
    clear_run_flags(RUN_CREATE_QUESTION);
    prompt(MessageId::CREATE_QUESTION);
    char* answer = dialogue.next_line(MessageId::CREATE_QUESTION);
    if (answer == nullptr)
      answer = dialogue.next_line(MessageId::CREATE_QUESTION);  // now from the console
    char first = ascii_lower(*skip_blanks(answer));
    if (first != 'y') fatal_exit();
  }

  while (has(RUN_OPERATIONS_OPEN)) {
    if (!has(RUN_OPERATIONS_PROMPTED)) {
      prompt(MessageId::PROMPT_OPERATIONS);
      set_flags(RUN_OPERATIONS_PROMPTED);
    }
    char* line = dialogue.next_line(MessageId::PROMPT_OPERATIONS);
    if (line == nullptr) return;
    clear_run_flags(RUN_OPERATIONS_PROMPTED);
    finish_operations_line(parse_operations(line));
  }

  if (has(RUN_LIST_FIELD_OPEN)) {
    if (!has(RUN_LIST_PROMPTED)) {
      prompt(MessageId::PROMPT_LIST_FILE);
      set_flags(RUN_LIST_PROMPTED);
    }
    bool from_pending = dialogue.line_pending;
    char* line = dialogue.next_line(MessageId::PROMPT_LIST_FILE);
    if (line == nullptr) return;
    clear_run_flags(RUN_LIST_PROMPTED);
    if (from_pending && list_text_of_pending != nullptr) {
      line = list_text_of_pending;
    }
    parse_list_field(line);
  }

  if (has(RUN_LIBRARY_CHANGED | RUN_NEW_LIBRARY_OPEN) && !has(RUN_LIBRARY_NEW)) {
    if (!has(RUN_NEW_LIBRARY_PROMPTED)) {
      prompt(MessageId::PROMPT_NEW_LIBRARY);
      set_flags(RUN_NEW_LIBRARY_PROMPTED);
    }
    char* line = dialogue.next_line(MessageId::PROMPT_NEW_LIBRARY);
    if (line == nullptr) return;
    clear_run_flags(RUN_NEW_LIBRARY_PROMPTED);
    parse_new_library_field(line);
  }
}
