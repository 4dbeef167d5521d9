// The command front end on arbitrary text: the first byte of an input says where the text comes
// from (the argument text, a response file, or standard input answering the prompts) and whether
// a double-byte code page (Shift-JIS) is in force; the rest is the text. The program runs it in a
// folder holding a library and three objects. Besides never failing or hanging, a run that fails
// prints a message and leaves no temporary file, a run that stops leaves every file as it was,
// and every library a run writes passes the linker's-eye check.
//
// The text may name only files of that folder: a '/' or '\' that could start a path outside it is
// turned into '_', so that a '/' stays only in the options the program knows (and a '\' only as
// the trail byte of a double-byte character).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/support.h"

namespace {

const char* const OPTION_WORDS[] = {"?",          "help",         "quiet",           "nologo",
                                    "ignorecase", "noignorecase", "noextdictionary", "nobackup",
                                    "pagesize",   "listlevel"};

bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether the text at `at` (just after a '/') is a beginning of one of the option words, followed
// by a blank, an end, ':' or '/'; then the '/' stays.
bool option_follows(const std::string& text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() &&
         (is_letter(static_cast<unsigned char>(text[end])) || text[end] == '?'))
    ++end;
  if (end == at) return false;
  if (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != ':' &&
      text[end] != '/' && text[end] != '\r' && text[end] != '\n') {
    return false;
  }
  std::string word = text.substr(at, end - at);
  for (char& c : word) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  for (const char* option : OPTION_WORDS) {
    if (std::string(option).compare(0, word.size(), word) == 0) return true;
  }
  return false;
}

std::string confined(std::string text, bool dbcs) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (dbcs && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && i + 1 < text.size()) {
      ++i;  // a lead byte and its trail byte, which may be 0x5C
      continue;
    }
    if (c == '\\') text[i] = '_';
    if (c == '/' && !option_follows(text, i + 1)) text[i] = '_';
    // Two dots are harmless without separators, but a name of the folder above is no file here.
    if (c == '.' && i + 1 < text.size() && text[i + 1] == '.') text[i] = '_';
  }
  return text;
}

std::string& starting_library() {
  static std::string library;
  return library;
}

void lay_out_folder() {
  fuzz_clear_work_dir();
  for (const char* name : {"arith", "main", "console"})
    fuzz_write(std::string(name) + ".obj", fuzz_example_object(name));
  if (starting_library().empty()) {
    FuzzRun made = fuzz_run_program({"/q", "lib.lib", "+arith", "+console", ";"});
    if (made.exit_code != 0) fuzz_fail("the starting library cannot be made", &made);
    starting_library() = fuzz_read("lib.lib");
  }
  fuzz_write("lib.lib", starting_library());
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\0') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (c == '\0') break;
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  const unsigned mode = data[0];
  const bool dbcs = (mode & 4) != 0;
  const std::string text =
      confined(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), dbcs);

  lay_out_folder();
  std::vector<std::string> words;
  std::string input;
  switch (mode & 3) {
    case 0:
      words = words_of(text);
      break;
    case 1:
      fuzz_write("answers.txt", text);
      words = {"@answers.txt"};
      break;
    default:
      input = text;
      break;
  }
  const auto before = fuzz_files();
  FuzzRun run = fuzz_run_program(words, input, dbcs);
  fuzz_check_run("the command", run, before, ALL_RECORDS, text);
  return 0;
}
