// The one copy the tests keep of every catalogue text, as the program must carry it: the texts are
// an interface (scripts and users read them), so the catalogue test checks the program's block
// against this table, and every other test builds the texts it expects from it.
#include "tests/message_texts.h"

#include <stdexcept>
#include <string_view>

#include "base/messages.h"
#include "tests/test_files.h"

namespace {

const CatalogueMessage CATALOGUE_MESSAGES[] = {
    {1, 'E', "Error (%1):Invalid Object at offset %2\r\n"},
    {2, 'E', "Warning %1:Duplicate symbol %2 ignored (%3)\r\n"},
    {3, 'E', "Error (%1):Module redefinition ignored (%2)\r\n"},
    {4, 'E', "Warning (%1): Unable to locate module\r\n"},
    {5, 'E', "Unknown Error - All changes abandoned!\r\n"},
    {6, 'E', "General Failure!\r\n"},
    {7, 'E', "Error : Unable to open %1\r\n"},
    {8, 'E', "Error : Unable to read %1\r\n"},
    {9, 'E', "Error : Unable to write %1\r\n"},
    {10, 'E', "Error : Out of Memory! Abandoning any changes.\r\n"},
    {11, 'E', "Error : Out of space in the extended dictionary.  Split the library and retry.\r\n"},
    {12, 'E', "Error : Maximum number of pages exceeded.  Redo with larger page size.\r\n"},
    {13, 'E', "Error (%1) : File ended before end of module.\r\n"},
    {14, 'E', "Error (%1) : File not available.\r\n"},
    {15, 'E', "Error (%1) : Invalid object file.\r\n"},
    {16, 'E', "Error (%1) : Unable to write to the file.\r\n"},
    {17, 'E', "Error : No more space in the dictionary. Split the library and retry.\r\n"},
    {18, 'E', "Internal Error : no message corresponding to this error number\r\n"},
    {19, 'E', "Internal Error : no message corresponding to this error number\r\n"},
    {20, 'H', nullptr},
    {21, 'H', "Usage: TARN [options] library [options] [operations] [,listfile [,newlibrary]]\r\n"},
    {22, 'H',
     "options: /help              display help about TARN\r\n         /?                 display "
     "help about TARN\r\n"},
    {23, 'H',
     "         /quiet             do not display the logo\r\n         /nologo            do not "
     "display the logo\r\n"},
    {24, 'H',
     "         /noignorecase      do not ignore case of names\r\n         /ignorecase        "
     "ignore case of names (default)\r\n"},
    {25, 'H',
     "         /noextdictionary   do not create/update the extended dictionary\r\n         "
     "/listlevel:n       set listing information level (must be 1,2 or 3)\r\n"},
    {26, 'H', "operations: [+]objname      add an object or a library to the library\r\n"},
    {27, 'H',
     "            -objname        remove an object from the library\r\n            -+objname       "
     "replace an object in the library\r\n"},
    {28, 'H',
     "            *objname        extract(copy) an object from the library\r\n            "
     "-*objname       remove and copy an object from the library\r\n"},
    {29, 'H',
     "NOTE 1: Use & to continue operations on a new line.\r\nNOTE 2: Use double quotes to enclose "
     "file names containing special characters.\r\n"},
    {30, 'E', "Could not open backup file.\r\n"},
    {31, 'H', "Library does not exist.  Create library? (y or n) "},
    {32, 'E', "Internal Error : no message corresponding to this error number\r\n"},
    {33, 'E', "Could not open response file %1\r\n"},
    {34, 'H', "Library name: "},
    {35, 'H', "Operation(s): "},
    {36, 'H', "List File: "},
    {37, 'H', "New Library Name: "},
    {38, 'E', "Syntax error : CTRL-Z is not allowed.\r\n"},
    {39, 'E', "Extraneous information on library line ignored.\r\n"},
    {40, 'E', "Syntax error : input is not allowed after '&'.\r\n"},
    {41, 'E', "Syntax error : invalid option.\r\n"},
    {42, 'E', "Syntax error : incorrect syntax for pagesize option.\r\n"},
    {43, 'E', "Invalid pagesize ignored.\r\n"},
    {44, 'E', "Syntax error : incorrect syntax for listlevel option.\r\n"},
    {45, 'E', "Invalid infolevel specified.  Default of 1 will be used.\r\n"},
    {46, 'E', "Unrecognized option %1 will be ignored.\r\n"},
    {47, 'E', "Syntax error : invalid operation.\r\n"},
    {48, 'E', "New library specification ignored.\r\n"},
    {49, 'E', "Could not open list file.\r\n"},
    {50, 'E', "No library name was specified.\r\n"},
    {51, 'E', "CTRL-C or CTRL-BREAK was intercepted.  Old library will be restored.\r\n"},
    {52, 'E', "Unbalanced double quote detected.\r\n"},
    {53, 'E', "Could not open new library file.\r\n"},
    {54, 'E', "The response file name is too long.\r\n"},
    {55, 'E', "A comma or new line character is missing.\r\n"},
    {56, 'E', "The library file name is too long.\r\n"},
    {57, 'E', "The object, library, DLL, or definition file name is too long.\r\n"},
    {58, 'E', "The input line is too long.\r\n"},
    {59, 'I', "\r\n"},
    {60, 'I', "\r\nLibrary name : %1\r\n"},
    {61, 'I', "\r\nListing detail level : %1\r\n"},
    {62, 'I', " (OFFSET:0x%1"},
    {63, 'I', ", SIZE:0x%1"},
    {64, 'I', " - Public Definitions:\r\n"},
    {65, 'I', "\r\n - External Definitions:\r\n"},
    {66, 'I', "Page size = %1\r\n"},
    {67, 'I', "\r\nFlags = 0x%1\r\n"},
    {68, 'I', "\r\nContains extended dictionary\r\n"},
    {69, 'I', "\r\nNo extended dictionary\r\n"},
    {70, 'I', "\r\nTotal number of modules = %1\r\n"},
    {71, 'I', "\r\nTotal bytes for modules = %1\r\n"},
    {72, 'I', "\r\nTotal number of symbols in dictionary = %1\r\n"},
    {73, 'I', "\r\nMaximum number of symbols in dictionary = %1\r\n"},
    {74, 'I', "\r\nTotal number of pages for the dictionary = %1\r\n"},
    {75, 'I', "\r\n\r\n======== Dependencies by Module ========\r\n"},
    {76, 'I', "Module %1"},
    {77, 'I', "\r\nContains browse information\r\n"},
    {78, 'I', "\r\nNo browse information\r\n"},
    {79, 'I', "\r\nTotal number of blocks for the dictionary = %1\r\n"},
    {80, 'I', "weak\r\n"},
    {81, 'I', "overridable\r\n"},
    {82, 'I', "\r\n\r\n======== Browse Information by Module ========\r\n"},
    {83, 'I', "No Browse Information\r\n"},
    {84, 'E', "Warning %1:Library does not contain ZEP Quillon Browser Information\r\n"},
    {85, 'E',
     "Warning : %1 names cannot be found by linkers that keep their bucket position between "
     "blocks.\r\n"},
    {86, 'H',
     "options: /pagesize:n        set the library page size (power of 2, 16 to 32768)\r\n"
     "         /nobackup          do not keep a backup of the old library\r\n"},
    {87, 'H',
     "         --help             display help about TARN (the whole command)\r\n"
     "         --version          display the banner (the whole command)\r\n"
     "Usage: TARN library --extract-all [folder]\r\n"
     "         --extract-all      write every module of the library to folder/NAME.obj\r\n"},
    {88, 'E', "Warning %1:Empty symbol name ignored (%2)\r\n"},
    {89, 'I', "Module %1 (%2) was written to %3\r\n"},
};

// The number (1 to 9) of the insertion point that starts at `at`, or 0 where none does.
std::size_t point_at(const std::string& text, std::size_t at) {
  if (at + 1 >= text.size() || text[at] != '%' || text[at + 1] < '1' || text[at + 1] > '9')
    return 0;
  return static_cast<std::size_t>(text[at + 1] - '0');
}

}  // namespace

std::span<const CatalogueMessage> catalogue_messages() { return CATALOGUE_MESSAGES; }

std::string filled_message(std::uint32_t number, const std::vector<std::string>& insertions) {
  if (number == 0 || number > std::size(CATALOGUE_MESSAGES) ||
      CATALOGUE_MESSAGES[number - 1].text == nullptr)
    throw std::invalid_argument("no catalogue text for message " + std::to_string(number));
  const std::string text = CATALOGUE_MESSAGES[number - 1].text;
  std::string filled;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const std::size_t point = point_at(text, at);
    if (point != 0 && point <= insertions.size()) {
      filled += insertions[point - 1];
      ++at;
    } else {
      filled += text[at];
    }
  }
  return filled;
}

std::string without_line_end(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string up_to_open_point(const std::string& text) {
  for (std::size_t at = 0; at + 1 < text.size(); ++at)
    if (point_at(text, at) != 0) return text.substr(0, at);
  return text;
}

std::string message_end(std::uint32_t number) {
  const std::string text = filled_message(number, {});
  std::size_t end = 0;
  for (std::size_t at = 0; at + 1 < text.size(); ++at)
    if (point_at(text, at) != 0) end = at + 2;
  return text.substr(end);
}

std::string as_regex(const std::string& text) {
  std::string pattern;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

std::string console_text(const std::string& text) { return replace_all(text, "\r\n", "\n"); }

std::string banner() {
  char buffer[MESSAGE_BUFFER_SIZE];
  std::uint32_t length = 0;
  (void)get_message(nullptr, 0, buffer, sizeof buffer, 20, MESSAGE_FILE_NAME, &length);
  return std::string(buffer, length);
}

std::string logo() { return "\r\n" + banner() + "\r\n"; }
