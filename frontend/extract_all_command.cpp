// LIBRARY --extract-all [FOLDER]. No command of the ordinary grammar has "--extract-all" as its
// second word (two '-' prefixes are a syntax error there), so taking these words as this command
// changes nothing that worked before.
#include "frontend/extract_all_command.h"

#include <cstring>

#include "base/run_settings.h"
#include "frontend/name_scan.h"
#include "frontend/options.h"
#include "frontend/program_flow.h"

namespace {

constexpr char EXTRACT_ALL_WORD[] = "--extract-all";
constexpr char WORD_END[] = " \t";

// One word of the rebuilt argument text: double-quoted where it held a blank, else up to the
// next blank. Null when there is none, or its quote is not closed.
struct Word {
  char* start = nullptr;  // its first byte, a quote included
  char* end = nullptr;    // just after it
};

Word next_word(char* text) {
  Word word;
  char* p = skip_blanks(text);
  if (*p == '\0') return word;
  if (*p == '"') {
    char* closing = std::strchr(p + 1, '"');
    if (closing == nullptr) return word;
    word.start = p;
    word.end = closing + 1;
    // A quote inside a word was taken as it stood: the word then runs on to its blank.
    word.end += unquoted_name_length(word.end, WORD_END);
  } else {
    word.start = p;
    word.end = p + unquoted_name_length(p, WORD_END);
  }
  return word;
}

bool is_word(const Word& word, const char* text) {
  const std::size_t length = std::strlen(text);
  return word.start != nullptr && static_cast<std::size_t>(word.end - word.start) == length &&
         std::memcmp(word.start, text, length) == 0;
}

}  // namespace

bool parse_extract_all_command(char* text) {
  const Word library = next_word(text);
  if (library.start == nullptr) return false;
  const Word command = next_word(library.end);
  if (!is_word(command, EXTRACT_ALL_WORD)) return false;
  const Word folder = next_word(command.end);
  if (folder.start != nullptr && next_word(folder.end).start != nullptr) return false;

  // The output is what the user asked for and nothing more: no logo.
  run_settings.flags |= RUN_LOGO_DONE;
  *library.end = '\0';
  char* rest = skip_blanks(parse_library_field(library.start));
  if (run_settings.library_name[0] == '\0' || *rest != '\0')
    fatal_message(MessageId::NO_LIBRARY_NAME);

  run_settings.extract_all = 1;
  if (folder.start == nullptr) return true;
  const char* start = folder.start;
  std::size_t length = static_cast<std::size_t>(folder.end - folder.start);
  if (length >= 2 && start[0] == '"' && start[length - 1] == '"') {
    ++start;
    length -= 2;
  }
  if (length >= NAME_BUFFER_SIZE) fatal_message(MessageId::FILE_NAME_TOO_LONG);
  std::memcpy(run_settings.extract_all_folder, start, length);
  run_settings.extract_all_folder[length] = '\0';
  return true;
}
