// The one copy the tests keep of every catalogue text, as the program must carry it: the texts are
// an interface (scripts and users read them), so the catalogue test checks the program's block
// against this table, and every other test builds the texts it expects from it.
#include "tests/message_texts.h"

#include <stdexcept>
#include <string_view>

#include "base/messages.h"
#include "tests/test_files.h"

namespace {

// Holds the expected message texts and builds from them the strings that tests compare with real
// output. filled_message() looks a text up by number and puts values at its insertion points, and
// point_at() decides for it, up_to_open_point() and message_end() where such a point starts. The
// remaining functions reshape a text, dropping line ends, escaping it for a pattern or converting
// it to console line ends, while banner() asks the program itself. Lookup is by position, entry n
// - 1 for message n, so a new text goes at the end; inserting one earlier would shift the number
// of each text behind it.
const CatalogueMessage CATALOGUE_MESSAGES[] = {
    {MessageId::INVALID_OBJECT_AT_OFFSET, 'E', "Error (%1):Invalid Object at offset %2\r\n"},
    {MessageId::DUPLICATE_SYMBOL, 'E', "Warning %1:Duplicate symbol %2 ignored (%3)\r\n"},
    {MessageId::MODULE_REDEFINITION, 'E', "Error (%1):Module redefinition ignored (%2)\r\n"},
    {MessageId::MODULE_NOT_FOUND, 'E', "Warning (%1): Unable to locate module\r\n"},
    {MessageId::UNKNOWN_ERROR, 'E', "Unknown Error - All changes abandoned!\r\n"},
    {MessageId::GENERAL_FAILURE, 'E', "General Failure!\r\n"},
    {MessageId::CANNOT_OPEN, 'E', "Error : Unable to open %1\r\n"},
    {MessageId::CANNOT_READ, 'E', "Error : Unable to read %1\r\n"},
    {MessageId::CANNOT_WRITE, 'E', "Error : Unable to write %1\r\n"},
    {MessageId::OUT_OF_MEMORY, 'E', "Error : Out of Memory! Abandoning any changes.\r\n"},
    {MessageId::EXT_DICTIONARY_FULL, 'E',
     "Error : Out of space in the extended dictionary.  Split the library and retry.\r\n"},
    {MessageId::TOO_MANY_PAGES, 'E',
     "Error : Maximum number of pages exceeded.  Redo with larger page size.\r\n"},
    {MessageId::FILE_ENDED_IN_MODULE, 'E', "Error (%1) : File ended before end of module.\r\n"},
    {MessageId::FILE_NOT_AVAILABLE, 'E', "Error (%1) : File not available.\r\n"},
    {MessageId::INVALID_OBJECT_FILE, 'E', "Error (%1) : Invalid object file.\r\n"},
    {MessageId::FILE_WRITE_FAILED, 'E', "Error (%1) : Unable to write to the file.\r\n"},
    {MessageId::DICTIONARY_FULL, 'E',
     "Error : No more space in the dictionary. Split the library and retry.\r\n"},
    {MessageId::INTERNAL_ERROR_18, 'E',
     "Internal Error : no message corresponding to this error number\r\n"},
    {MessageId::INTERNAL_ERROR_19, 'E',
     "Internal Error : no message corresponding to this error number\r\n"},
    {MessageId::BANNER, 'H', nullptr},
    {MessageId::USAGE, 'H',
     "Usage: TARN [options] library [options] [operations] [,listfile [,newlibrary]]\r\n"},
    {MessageId::HELP_HELP, 'H',
     "options: /help              display help about TARN\r\n         /?                 display "
     "help about TARN\r\n"},
    {MessageId::HELP_QUIET, 'H',
     "         /quiet             do not display the logo\r\n         /nologo            do not "
     "display the logo\r\n"},
    {MessageId::HELP_CASE, 'H',
     "         /noignorecase      do not ignore case of names\r\n         /ignorecase        "
     "ignore case of names (default)\r\n"},
    {MessageId::HELP_EXT_DICTIONARY, 'H',
     "         /noextdictionary   do not create/update the extended dictionary\r\n         "
     "/listlevel:n       set listing information level (must be 1,2 or 3)\r\n"},
    {MessageId::HELP_ADD, 'H',
     "operations: [+]objname      add an object or a library to the library\r\n"},
    {MessageId::HELP_REMOVE, 'H',
     "            -objname        remove an object from the library\r\n            -+objname       "
     "replace an object in the library\r\n"},
    {MessageId::HELP_EXTRACT, 'H',
     "            *objname        extract(copy) an object from the library\r\n            "
     "-*objname       remove and copy an object from the library\r\n"},
    {MessageId::HELP_NOTES, 'H',
     "NOTE 1: Use & to continue operations on a new line.\r\nNOTE 2: Use double quotes to enclose "
     "file names containing special characters.\r\n"},
    {MessageId::BACKUP_OPEN_FAILED, 'E', "Could not open backup file.\r\n"},
    {MessageId::CREATE_QUESTION, 'H', "Library does not exist.  Create library? (y or n) "},
    {MessageId::INTERNAL_ERROR_32, 'E',
     "Internal Error : no message corresponding to this error number\r\n"},
    {MessageId::RESPONSE_FILE_OPEN_FAILED, 'E', "Could not open response file %1\r\n"},
    {MessageId::PROMPT_LIBRARY, 'H', "Library name: "},
    {MessageId::PROMPT_OPERATIONS, 'H', "Operation(s): "},
    {MessageId::PROMPT_LIST_FILE, 'H', "List File: "},
    {MessageId::PROMPT_NEW_LIBRARY, 'H', "New Library Name: "},
    {MessageId::CTRL_Z_NOT_ALLOWED, 'E', "Syntax error : CTRL-Z is not allowed.\r\n"},
    {MessageId::EXTRANEOUS_ON_LIBRARY_LINE, 'E',
     "Extraneous information on library line ignored.\r\n"},
    {MessageId::INPUT_AFTER_CONTINUATION, 'E',
     "Syntax error : input is not allowed after '&'.\r\n"},
    {MessageId::INVALID_OPTION, 'E', "Syntax error : invalid option.\r\n"},
    {MessageId::PAGE_SIZE_SYNTAX, 'E', "Syntax error : incorrect syntax for pagesize option.\r\n"},
    {MessageId::INVALID_PAGE_SIZE, 'E', "Invalid pagesize ignored.\r\n"},
    {MessageId::LIST_LEVEL_SYNTAX, 'E',
     "Syntax error : incorrect syntax for listlevel option.\r\n"},
    {MessageId::INVALID_LIST_LEVEL, 'E',
     "Invalid infolevel specified.  Default of 1 will be used.\r\n"},
    {MessageId::UNRECOGNIZED_OPTION, 'E', "Unrecognized option %1 will be ignored.\r\n"},
    {MessageId::INVALID_OPERATION, 'E', "Syntax error : invalid operation.\r\n"},
    {MessageId::NEW_LIBRARY_IGNORED, 'E', "New library specification ignored.\r\n"},
    {MessageId::LIST_FILE_OPEN_FAILED, 'E', "Could not open list file.\r\n"},
    {MessageId::NO_LIBRARY_NAME, 'E', "No library name was specified.\r\n"},
    {MessageId::INTERRUPTED, 'E',
     "CTRL-C or CTRL-BREAK was intercepted.  Old library will be restored.\r\n"},
    {MessageId::UNBALANCED_QUOTE, 'E', "Unbalanced double quote detected.\r\n"},
    {MessageId::NEW_LIBRARY_OPEN_FAILED, 'E', "Could not open new library file.\r\n"},
    {MessageId::RESPONSE_FILE_NAME_TOO_LONG, 'E', "The response file name is too long.\r\n"},
    {MessageId::COMMA_OR_NEW_LINE_MISSING, 'E', "A comma or new line character is missing.\r\n"},
    {MessageId::LIBRARY_NAME_TOO_LONG, 'E', "The library file name is too long.\r\n"},
    {MessageId::FILE_NAME_TOO_LONG, 'E',
     "The object, library, DLL, or definition file name is too long.\r\n"},
    {MessageId::INPUT_LINE_TOO_LONG, 'E', "The input line is too long.\r\n"},
    {MessageId::LISTING_LINE_END, 'I', "\r\n"},
    {MessageId::LISTING_LIBRARY_NAME, 'I', "\r\nLibrary name : %1\r\n"},
    {MessageId::LISTING_DETAIL_LEVEL, 'I', "\r\nListing detail level : %1\r\n"},
    {MessageId::LISTING_OFFSET, 'I', " (OFFSET:0x%1"},
    {MessageId::LISTING_SIZE, 'I', ", SIZE:0x%1"},
    {MessageId::LISTING_PUBLICS, 'I', " - Public Definitions:\r\n"},
    {MessageId::LISTING_EXTERNALS, 'I', "\r\n - External Definitions:\r\n"},
    {MessageId::LISTING_PAGE_SIZE, 'I', "Page size = %1\r\n"},
    {MessageId::LISTING_FLAGS, 'I', "\r\nFlags = 0x%1\r\n"},
    {MessageId::LISTING_HAS_EXT_DICTIONARY, 'I', "\r\nContains extended dictionary\r\n"},
    {MessageId::LISTING_NO_EXT_DICTIONARY, 'I', "\r\nNo extended dictionary\r\n"},
    {MessageId::LISTING_MODULE_COUNT, 'I', "\r\nTotal number of modules = %1\r\n"},
    {MessageId::LISTING_MODULE_BYTES, 'I', "\r\nTotal bytes for modules = %1\r\n"},
    {MessageId::LISTING_SYMBOL_COUNT, 'I', "\r\nTotal number of symbols in dictionary = %1\r\n"},
    {MessageId::LISTING_SYMBOL_CAPACITY, 'I',
     "\r\nMaximum number of symbols in dictionary = %1\r\n"},
    {MessageId::LISTING_DICTIONARY_PAGES, 'I',
     "\r\nTotal number of pages for the dictionary = %1\r\n"},
    {MessageId::LISTING_DEPENDENCIES, 'I', "\r\n\r\n======== Dependencies by Module ========\r\n"},
    {MessageId::LISTING_MODULE, 'I', "Module %1"},
    {MessageId::LISTING_HAS_BROWSE, 'I', "\r\nContains browse information\r\n"},
    {MessageId::LISTING_NO_BROWSE, 'I', "\r\nNo browse information\r\n"},
    {MessageId::LISTING_DICTIONARY_BLOCKS, 'I',
     "\r\nTotal number of blocks for the dictionary = %1\r\n"},
    {MessageId::LISTING_WEAK, 'I', "weak\r\n"},
    {MessageId::LISTING_OVERRIDABLE, 'I', "overridable\r\n"},
    {MessageId::LISTING_BROWSE_SECTION, 'I',
     "\r\n\r\n======== Browse Information by Module ========\r\n"},
    {MessageId::LISTING_NO_BROWSE_INFORMATION, 'I', "No Browse Information\r\n"},
    {MessageId::NO_BROWSER_INFORMATION, 'E',
     "Warning %1:Library does not contain ZEP Quillon Browser Information\r\n"},
    {MessageId::NAMES_MISSED_BY_CARRIED_PROBE, 'E',
     "Warning : %1 names cannot be found by linkers that keep their bucket position between "
     "blocks.\r\n"},
    {MessageId::HELP_PAGE_SIZE, 'H',
     "options: /pagesize:n        set the library page size (power of 2, 16 to 32768)\r\n"
     "         /nobackup          do not keep a backup of the old library\r\n"},
    {MessageId::HELP_LONG_OPTIONS, 'H',
     "         --help             display help about TARN (the whole command)\r\n"
     "         --version          display the banner (the whole command)\r\n"
     "Usage: TARN library --extract-all [folder]\r\n"
     "         --extract-all      write every module of the library to folder/NAME.obj\r\n"},
    {MessageId::EMPTY_NAME_IGNORED, 'E', "Warning %1:Empty symbol name ignored (%2)\r\n"},
    {MessageId::MODULE_WRITTEN_TO, 'I', "Module %1 (%2) was written to %3\r\n"},
};

// The number (1 to 9) of the insertion point that starts at `at`, or 0 where none does.
std::size_t point_at(const std::string& text, std::size_t at) {
  // Testing `at + 1 >= size` rather than `at >= size - 1` keeps an empty text from wrapping the
  // unsigned size. A percent sign that ends the text, or is followed by 0 or a non-digit, is
  // ordinary text.
  if (at + 1 >= text.size() || text[at] != '%' || text[at + 1] < '1' || text[at + 1] > '9')
    return 0;
  // One digit is read, so "%12" would be point 1 followed by a literal 2.
  return static_cast<std::size_t>(text[at + 1] - '0');
}

}  // namespace

// The span refers to the static table and stays valid for the whole run. Element i is message i +
// 1, and the banner's element has a null text, which a caller must check before reading it.
std::span<const CatalogueMessage> catalogue_messages() { return CATALOGUE_MESSAGES; }

// Point n takes insertions[n - 1], so the order of the values follows the point numbers, not their
// place in the text. With 7 and {"a.lst"} the result is "Error : Unable to open a.lst\r\n". Too
// few values are no error: the points left over stay in the result as written, which
// up_to_open_point() and message_end() rely on.
std::string filled_message(std::uint32_t number, const std::vector<std::string>& insertions) {
  // The order of the tests matters: 0 and numbers past the end are refused before `number - 1` is
  // used as an index. Message 20 has no text here, so it throws as well; banner() is the way to
  // get it.
  if (number == 0 || number > std::size(CATALOGUE_MESSAGES) ||
      CATALOGUE_MESSAGES[number - 1].text == nullptr)
    throw std::invalid_argument("no catalogue text for message " + std::to_string(number));
  const std::string text = CATALOGUE_MESSAGES[number - 1].text;
  std::string filled;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const std::size_t point = point_at(text, at);
    // A point without a value falls to the else branch. Its percent sign is copied there and its
    // digit in the next round, so "%2" survives unchanged when one value is given.
    if (point != 0 && point <= insertions.size()) {
      // The value goes straight to the output and is not scanned, so a value that itself contains
      // "%1" is kept literally.
      filled += insertions[point - 1];
      // Skips the digit of the point; the loop's own step skips the percent sign.
      ++at;
    } else {
      filled += text[at];
    }
  }
  return filled;
}

// Removes the whole run of CR and LF at the end, however many there are, so a text made of line
// ends alone becomes empty. Line ends at the start or in the middle stay, as do trailing blanks
// such as the one in "Library name: ".
std::string without_line_end(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Returns the fixed beginning of a text whose later values a test does not know. Message 2 filled
// with one value is cut right before "%2"; a text with no open point comes back whole, line end
// included.
std::string up_to_open_point(const std::string& text) {
  for (std::size_t at = 0; at + 1 < text.size(); ++at)
    if (point_at(text, at) != 0) return text.substr(0, at);
  return text;
}

// Returns what follows the last insertion point, for example ")\r\n" for message 2, whose last
// point is "%3".
std::string message_end(std::uint32_t number) {
  // Filling with no values leaves the points in place to be searched for, and still throws for a
  // number without a text.
  const std::string text = filled_message(number, {});
  // Stays 0 when the text has no point, which makes the whole text the result.
  std::size_t end = 0;
  // Runs on to the end instead of stopping at the first match, so the last point wins. The 2
  // covers the percent sign and its digit. In "Module %1" the point starts at 7 and `end` becomes
  // 9, the size of the text, for which substr() gives an empty string.
  for (std::size_t at = 0; at + 1 < text.size(); ++at)
    if (point_at(text, at) != 0) end = at + 2;
  return text.substr(end);
}

// Lets a text stand inside a larger pattern, as in a death test's expected output, and match
// itself only. "(%1) : File not available." becomes "\(%1\) : File not available\.".
std::string as_regex(const std::string& text) {
  std::string pattern;
  for (char c : text) {
    // A backslash is in the set too, so one in the text is doubled. The text is passed over once,
    // so the backslashes added here are not escaped again.
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// For comparing with captured standard error, where lines end in LF alone while the table's texts
// end in CR LF.
std::string console_text(const std::string& text) { return replace_all(text, "\r\n", "\n"); }

// The table has no banner text to compare with, so this returns whatever the program's
// get_message() delivers for message 20. A test using it therefore checks where the banner
// appears, not its wording.
std::string banner() {
  char buffer[MESSAGE_BUFFER_SIZE];
  // Starts at 0 so that a call that sets no length yields an empty string instead of reading the
  // uninitialised buffer.
  std::uint32_t length = 0;
  (void)get_message(nullptr, 0, buffer, sizeof buffer, 20, MESSAGE_FILE_NAME, &length);
  // Built from the reported length, so the result does not depend on a terminating null in the
  // buffer.
  return std::string(buffer, length);
}

// Adds one CR LF before the banner and one after it, on top of any line end the banner's own text
// carries.
std::string logo() { return "\r\n" + banner() + "\r\n"; }
