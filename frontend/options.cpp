// The library field: option words introduced by '/', a '?' asking for help, and the library name.
// The field ends at the first text that is neither an option nor, once a name is known, a second
// name; that is where the operations begin.
//
// An option word runs to a space, ':', '/', tab, ',' or ';'. Its first letter selects the options
// it may mean, and it matches an option when it is a beginning of that option's name (the "no"
// options need at least three characters) or begins with the whole name, so /h, /HELP and /helpme
// all ask for help. /listlevel and /pagesize take ':' and a number. An unknown word, with its
// ':value' if it has one, is reported and skipped, except where its '/' is a directory separator
// of the library name (../mylib, /srv/d/x); a name that is a path holds its '-' and every
// further '/' (build-dos/x.lib, /tmp/q/x.lib).
#include "frontend/options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/file_names.h"
#include "base/messages.h"
#include "base/run_settings.h"
#include "frontend/name_scan.h"
#include "frontend/program_flow.h"
#include "library/fatal_exit.h"
#include "library/format.h"
#include "platform/host.h"
#include "text/ascii.h"
#include "text/dbcs.h"

namespace {

constexpr char OPTION_WORD_END[] = " :/\t,;";
constexpr char OPTION_VALUE_END[] = " /,;\t";
constexpr char LIBRARY_NAME_END[] = " /+-*,;\t";
constexpr char LIBRARY_PATH_END[] = " +*,;\t";  // a path's '-' and '/' are characters of it

enum class Option {
  none,
  help,
  ignorecase,
  listlevel,
  nobackup,
  nologo,
  noignorecase,
  noextdict,
  pagesize,
  quiet
};

struct Candidate {
  char selector;
  const char* name;
  Option option;
  bool dbcs_compare;  // the DBCS-aware comparison, else the plain byte-wise one
};

// The "no" candidates are tried in this order.
constexpr Candidate CANDIDATES[] = {
    {'h', "help", Option::help, true},
    {'i', "ignorecase", Option::ignorecase, true},
    {'l', "listlevel", Option::listlevel, false},
    {'n', "nobackup", Option::nobackup, true},
    {'n', "nologo", Option::nologo, true},
    {'n', "noignorecase", Option::noignorecase, true},
    {'n', "noextdict", Option::noextdict, true},
    {'p', "pagesize", Option::pagesize, false},
    {'q', "quiet", Option::quiet, true},
};

bool bytes_equal_ignoring_case(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

Option match_option(const char* word, std::size_t length) {
  if (word[0] == '?') return Option::help;
  char selector = ascii_lower(word[0]);
  for (const Candidate& candidate : CANDIDATES) {
    if (candidate.selector != selector) continue;
    std::size_t name_length = std::strlen(candidate.name);
    std::size_t k = std::min(length, name_length);
    if (selector == 'n') k = std::min(name_length, std::max<std::size_t>(length, 3));
    // A word shorter than k would be compared against the separator after it, which no option
    // name holds.
    if (k > length) continue;
    bool equal = candidate.dbcs_compare ? dbcs_memicmp(word, candidate.name, k) == 0
                                        : bytes_equal_ignoring_case(word, candidate.name, k);
    if (equal) return candidate.option;
  }
  return Option::none;
}

void turn_extdict_off() {
  run_settings.flags |= RUN_EXTDICT_GIVEN;
  clear_run_flags(RUN_EXTDICT_ON);
}

// ':' and a decimal number after /listlevel or /pagesize; the syntax message when ':' is missing.
long read_option_value(char*& p, MessageId syntax_message) {
  p = skip_blanks(p);
  if (*p != ':') fatal_message(syntax_message);
  ++p;
  char* end = p;
  long value = dbcs_active ? dbcs_strtol(p, &end, 10) : std::strtol(p, &end, 10);
  p = end;
  return value;
}

// p stands after the option word; leaves p after everything the option consumed.
void act_on_option(Option option, const char* word, std::size_t length, char*& p) {
  std::uint16_t& flags = run_settings.flags;
  switch (option) {
    case Option::help:
      show_help();
      fatal_exit();
    case Option::ignorecase:
      clear_run_flags(RUN_CASE_SENSITIVE);
      flags |= RUN_CASE_GIVEN;
      break;
    case Option::listlevel: {
      long value = read_option_value(p, MessageId::LIST_LEVEL_SYNTAX);
      if (value >= 1 && value <= 3) {
        run_settings.list_level = static_cast<std::uint16_t>(value);
      } else {
        run_settings.list_level = 1;
        print_message(MessageId::INVALID_LIST_LEVEL, 0, nullptr, 2);
      }
      break;
    }
    case Option::nobackup:
      run_settings.make_backup = 0;
      break;
    case Option::nologo:
      flags |= RUN_LOGO_DONE;
      turn_extdict_off();
      break;
    case Option::noignorecase:
      flags |= RUN_CASE_SENSITIVE | RUN_CASE_GIVEN;
      turn_extdict_off();
      break;
    case Option::noextdict:
      turn_extdict_off();
      break;
    case Option::pagesize: {
      long value = read_option_value(p, MessageId::PAGE_SIZE_SYNTAX);
      bool valid =
          value > 0 && value <= PAGE_SIZE_MAX && page_size_valid(static_cast<std::uint32_t>(value));
      if (valid) {
        run_settings.page_size = static_cast<std::uint16_t>(value);
      } else {
        run_settings.page_size = 0;
        print_message(MessageId::INVALID_PAGE_SIZE, 0, nullptr, 2);
      }
      break;
    }
    case Option::quiet:
      flags |= RUN_LOGO_DONE;
      break;
    case Option::none: {
      std::string insertion(word, length);
      if (*p == ':') {
        std::size_t value_length = 1 + unquoted_name_length(p + 1, OPTION_VALUE_END);
        insertion.append(p, value_length);
        p += value_length;
      }
      run_settings.message_insertion = insertion.c_str();
      print_message(MessageId::UNRECOGNIZED_OPTION, 1, &run_settings.message_insertion, 2);
      run_settings.message_insertion = nullptr;
      break;
    }
  }
}

// In the library field '/' starts an option, and on this host it also separates directories.
// A '/' whose word would be reported as unrecognised is taken as a separator instead: right
// after a character of the name (lib/x.a, ../mylib), or, before any name, when the word is itself
// followed by '/' (/srv/d/x). Recognised words stay options (mylib/q, /nologo/q lib), and so does
// an unknown word alone (/zz), which is reported as before.
bool slash_continues_name(const char* word, bool name_starts_here) {
  std::size_t length = unquoted_name_length(word, OPTION_WORD_END);
  if (length == 0 || match_option(word, length) != Option::none) return false;
  return !name_starts_here || word[length] == '/';
}

// The length of an unquoted library name. At `text` stands either the name's first character or
// a '/' that slash_continues_name has accepted as its start. A name whose text up to a blank,
// ',', ';', '+' or '*' holds a separator is a path: Linux folders hold '-' (build-dos/x.lib),
// and a later '/' of a path is a separator whatever word follows it (/tmp/q/x.lib, ../noe/x), so
// the whole text is the name. Any other name ends where the grammar ends it (mylib-old+new).
std::size_t library_name_length(const char* text) {
  const std::size_t path_length = unquoted_name_length(text, LIBRARY_PATH_END);
  if (text[0] == '/') return path_length;
  const std::size_t name_length = unquoted_name_length(text, LIBRARY_NAME_END);
  if (name_length == 0) return 0;
  for (std::size_t slash = next_slash(text, 0, path_length); slash + 1 < path_length;
       slash = next_slash(text, slash + 1, path_length)) {
    if (slash_continues_name(text + slash + 1, false)) return path_length;
  }
  return name_length;
}

void take_library_name(char*& p) {
  NameToken name;
  if (*p == '"') {
    // A name in double quotes is always a name, '/' and all.
    name = take_field_name(p, LIBRARY_NAME_END, MessageId::LIBRARY_NAME_TOO_LONG);
  } else {
    name = take_unquoted_field_name(p, library_name_length(p), MessageId::LIBRARY_NAME_TOO_LONG);
  }
  if (name.length == 0) fatal_message(MessageId::NO_LIBRARY_NAME);
  char typed[NAME_BUFFER_SIZE];
  copy_name(typed, name);
  if (make_full_path(run_settings.library_name, typed) != HostError::OK ||
      !add_default_extension(run_settings.library_name, ".LIB", NAME_BUFFER_SIZE)) {
    run_settings.library_name[0] = '\0';
    run_settings.message_insertion = typed;
    print_message(MessageId::CANNOT_OPEN, 1, &run_settings.message_insertion, 2);
    fatal_exit();
  }
  p = name.next;
}

}  // namespace

char* parse_library_field(char* text) {
  char* p = skip_blanks(text);
  if (*p == '\0') fatal_message(MessageId::NO_LIBRARY_NAME);
  while (*p != '\0') {
    const bool path_starts =
        *p == '/' && run_settings.library_name[0] == '\0' && slash_continues_name(p + 1, true);
    if (*p == '/' && !path_starts) {
      p = skip_blanks(p + 1);
      std::size_t length = unquoted_name_length(p, OPTION_WORD_END);
      if (length == 0) fatal_message(MessageId::INVALID_OPTION);
      const char* word = p;
      p += length;
      act_on_option(match_option(word, length), word, length, p);
    } else if (*p == '?') {
      show_help();
      fatal_exit();
    } else if (run_settings.library_name[0] != '\0') {
      break;
    } else {
      take_library_name(p);
    }
    p = skip_blanks(p);
  }
  if (run_settings.library_name[0] != '\0') {
    run_settings.flags |= RUN_OPERATIONS_OPEN;
    if (!file_exists_or_stop(run_settings.library_name)) {
      run_settings.flags |= RUN_LIBRARY_NEW | RUN_LIBRARY_CHANGED;
    }
  }
  return p;
}
