// A command has four fields: the library field (options and the library name), the operations,
// the list file and the new library:
//   library [options] [operations] [,listfile [,newlibrary]] [;]
// On the command line the first ';' outside double quotes ends the command (no prompts follow),
// the first comma outside quotes begins the list-file field and the next one the new-library
// field, and every '@' outside quotes names a response file, read at once as a set of prepared
// answers to the prompts. The text before, between and after response-file names goes to the
// library-field and operations parsers. Separators are overwritten with zero bytes: the parsers
// work on the text in place.
//
// Lines, typed or read from a response file, hold at most 511 characters; a longer one is
// refused rather than cut, since a cut would silently change the command.
#include "frontend/command_line.h"

#include <cstdio>
#include <cstring>

#include "base/file_names.h"
#include "base/messages.h"
#include "base/run_settings.h"
#include "frontend/name_scan.h"
#include "frontend/operations.h"
#include "frontend/options.h"
#include "frontend/program_flow.h"
#include "frontend/prompts.h"
#include "library/fatal_exit.h"
#include "platform/host.h"
#include "text/dbcs.h"

namespace {

constexpr char RESPONSE_NAME_END[] = " +-*,@";
constexpr char LIST_NAME_END[] = " ,;\t";
constexpr char NEW_LIBRARY_NAME_END[] = " ;\t";

void report_unbalanced_quote() { print_message(MessageId::UNBALANCED_QUOTE, 0, nullptr, 2); }

// A new-library name given where none can be used is dropped, and the user told so.
void drop_new_library_name() {
  if (run_settings.new_library_name[0] == '\0') return;
  print_message(MessageId::NEW_LIBRARY_IGNORED, 0, nullptr, 2);
  run_settings.new_library_name[0] = '\0';
}

// The first `target` outside double quotes, or null. *unclosed tells whether the scan met a quote
// without its closing quote and a `target` after it (which then stands inside the quote).
char* find_unquoted(char* text, char target, bool* unclosed) {
  const char set[] = {'"', target, '\0'};
  *unclosed = false;
  char* p = text;
  for (;;) {
    char* hit = dbcs_strpbrk(p, set);
    if (hit == nullptr) return nullptr;
    if (*hit == target) return hit;
    char* closing = dbcs_strchr(hit + 1, '"');
    if (closing == nullptr) {
      *unclosed = dbcs_strchr(hit + 1, static_cast<unsigned char>(target)) != nullptr;
      return nullptr;
    }
    p = closing + 1;
  }
}

// Text that the command line holds but no parser takes is reported instead of being dropped.
void report_ignored_text(const char* rest) {
  if (*rest == '&') rest = skip_blanks(const_cast<char*>(rest) + 1);
  if (*rest != '\0') print_message(MessageId::EXTRANEOUS_ON_LIBRARY_LINE, 0, nullptr, 2);
}

// One stretch of the first field: options and library name while that field is open, then
// operations while that field is open.
void parse_segment(char* segment, bool last) {
  char* rest = segment;
  if (run_settings.library_name[0] == '\0' || (run_settings.flags & RUN_LIBRARY_FIELD_OPEN)) {
    rest = parse_library_field(segment);
  }
  if (*rest != '\0' && (run_settings.flags & RUN_OPERATIONS_OPEN)) {
    rest = parse_operations(rest);
    // Operations given on the command line close the operations field.
    if (last) clear_run_flags(RUN_OPERATIONS_OPEN);
  }
  report_ignored_text(rest);
}

void read_response_file(char*& p) {
  p = skip_blanks(p);
  NameToken name = take_field_name(p, RESPONSE_NAME_END, MessageId::RESPONSE_FILE_NAME_TOO_LONG);
  copy_name(run_settings.response_file_name, name);
  if (run_settings.response_file != nullptr) std::fclose(run_settings.response_file);
  run_settings.response_file = host_open_text(run_settings.response_file_name);
  if (run_settings.response_file == nullptr) {
    run_settings.message_insertion = run_settings.response_file_name;
    print_message(MessageId::RESPONSE_FILE_OPEN_FAILED, 1, &run_settings.message_insertion, 2);
    fatal_exit();
  }
  read_remaining_fields();
  p = skip_blanks(name.next);
}

}  // namespace

bool parse_command_line(char* text, bool* ended_by_semicolon) {
  *ended_by_semicolon = false;
  bool unclosed = false;

  char* semicolon = find_unquoted(text, ';', &unclosed);
  if (unclosed) {
    report_unbalanced_quote();
    return false;
  }
  if (semicolon != nullptr) {
    *semicolon = '\0';
    *ended_by_semicolon = true;
  }

  char* list_field = nullptr;
  char* new_library_field = nullptr;
  if (char* comma = find_unquoted(text, ',', &unclosed); comma != nullptr) {
    *comma = '\0';
    list_field = skip_blanks(comma + 1);
    if (*list_field != '\0') {
      if (char* second = find_unquoted(list_field, ',', &unclosed); second != nullptr) {
        *second = '\0';
        new_library_field = second + 1;
        if (second == list_field) list_field = nullptr;
      }
    }
  }

  char* segment = text;
  char* p = text;
  for (;;) {
    char* hit = dbcs_strpbrk(p, "\"@");
    if (hit == nullptr) break;
    if (*hit == '"') {
      char* closing = dbcs_strchr(hit + 1, '"');
      if (closing == nullptr) {
        report_unbalanced_quote();
        return false;
      }
      p = closing + 1;
      continue;
    }
    run_settings.response_file_seen = 1;
    *hit = '\0';
    if (hit != segment) parse_segment(segment, false);
    p = hit + 1;
    read_response_file(p);
    segment = p;
  }

  run_settings.response_file_seen = 0;
  segment = skip_blanks(segment);
  if (*segment != '\0') parse_segment(segment, true);

  if ((list_field != nullptr || new_library_field != nullptr) &&
      run_settings.library_name[0] == '\0') {
    fatal_message(MessageId::NO_LIBRARY_NAME);
  }
  if (list_field != nullptr && (run_settings.flags & RUN_LIST_FIELD_OPEN)) {
    parse_list_field(list_field);
    clear_run_flags(RUN_OPERATIONS_OPEN);
  }
  if (new_library_field != nullptr) {
    std::uint16_t flags = run_settings.flags;
    if ((flags & RUN_NEW_LIBRARY_OPEN) && !(flags & RUN_LIBRARY_NEW) &&
        (flags & RUN_LIBRARY_CHANGED)) {
      parse_new_library_field(new_library_field);
    } else if (run_settings.new_library_name[0] != '\0') {
      drop_new_library_name();
      clear_run_flags(RUN_NEW_LIBRARY_OPEN);
    }
    clear_run_flags(RUN_OPERATIONS_OPEN | RUN_LIST_FIELD_OPEN);
  }
  return true;
}

int read_input_line(char* buffer, bool echo, std::optional<MessageId> prompt) {
  std::FILE* source = run_settings.response_file;  // null: the console
  char prompt_text[MESSAGE_BUFFER_SIZE];
  const char* shown = nullptr;
  std::uint32_t prompt_length = 0;
  if (source == nullptr && prompt.has_value() &&
      get_message(nullptr, 0, prompt_text, sizeof prompt_text - 1, message_number(*prompt),
                  MESSAGE_FILE_NAME, &prompt_length) == MessageError::OK) {
    prompt_text[prompt_length] = '\0';
    shown = prompt_text;
  }
  HostLine line;
  HostLineStatus status = host_read_line(source, buffer, LINE_BUFFER_SIZE, &line, shown);
  if (status == HOST_LINE_TOO_LONG) fatal_message(MessageId::INPUT_LINE_TOO_LONG);
  if (status == HOST_LINE_END) {
    if (source == nullptr) {
      // The prompt waits on its line: end it, so that the message and the shell's prompt stand
      // on lines of their own.
      host_write_standard(1, "\r\n", 2);
      fatal_message(MessageId::CTRL_Z_NOT_ALLOWED);
    }
    std::fclose(run_settings.response_file);
    run_settings.response_file = nullptr;
    return 1;
  }
  dbcs_cut_dangling(buffer);
  if (echo && source != nullptr) {
    std::fwrite(buffer, 1, std::strlen(buffer), stdout);
    std::fputc('\n', stdout);
  }
  // The text behind a NUL byte never reaches the parsers; like any other text left unparsed, it
  // is not dropped without a word.
  if (line.holds_nul) print_message(MessageId::EXTRANEOUS_ON_LIBRARY_LINE, 0, nullptr, 2);
  return 0;
}

void parse_list_field(char* text) {
  clear_run_flags(RUN_LIST_FIELD_OPEN);
  char* p = skip_blanks(text);
  if (*p == '\0') return;
  NameToken name = take_field_name(p, LIST_NAME_END, MessageId::LIST_FILE_OPEN_FAILED);
  copy_name(run_settings.list_file_name, name);
  p = name.next;
  char* semicolon = dbcs_strchr(p, ';');
  if (semicolon != nullptr) *semicolon = '\0';
  p = skip_blanks(p);
  if (*p != '\0') {
    if (*p != ',') fatal_message(MessageId::COMMA_OR_NEW_LINE_MISSING);
    if ((run_settings.flags & RUN_LIBRARY_CHANGED) && (run_settings.flags & RUN_NEW_LIBRARY_OPEN)) {
      parse_new_library_field(p + 1);
    } else {
      drop_new_library_name();
      clear_run_flags(RUN_NEW_LIBRARY_OPEN);
    }
  }
  if (semicolon != nullptr) clear_run_flags(RUN_NEW_LIBRARY_OPEN);
  if (run_settings.list_file_name[0] != '\0') run_settings.flags |= RUN_LISTING_WANTED;
}

void parse_new_library_field(char* text) {
  clear_run_flags(RUN_NEW_LIBRARY_OPEN);
  char* p = skip_blanks(text);
  if (*p == '\0') return;
  // A new output library makes sense only beside an existing one.
  if (!file_exists_or_stop(run_settings.library_name)) {
    drop_new_library_name();
    return;
  }
  NameToken name = take_field_name(p, NEW_LIBRARY_NAME_END, MessageId::NEW_LIBRARY_OPEN_FAILED);
  if (name.length == 0) return;
  copy_name(run_settings.new_library_name, name);
  if (!apply_new_library_extension(run_settings.new_library_name))
    fatal_message(MessageId::NEW_LIBRARY_OPEN_FAILED);
}
