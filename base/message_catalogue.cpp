// The message catalogue block carried in the executable. It is laid out as the platform's message
// service binds a message file into a program: a segment header, a table naming the one bound
// message file with its code page, the component table with one offset per message, and the
// message records (number, length, class letter, text) in ascending number with no gaps. The
// block is computed at compile time from the table of texts below, so the bytes cannot drift from
// the texts. All integers are little-endian; offsets count from the start of the block.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/messages.h"

namespace {

struct CatalogueText {
  char message_class;
  std::string_view text;
};

// Message 1 is the first entry; "\r\n" is CR LF.
constexpr CatalogueText CATALOGUE_TEXTS[MESSAGE_COUNT] = {
    {'E', "Error (%1):Invalid Object at offset %2\r\n"},
    {'E', "Warning %1:Duplicate symbol %2 ignored (%3)\r\n"},
    {'E', "Error (%1):Module redefinition ignored (%2)\r\n"},
    {'E', "Warning (%1): Unable to locate module\r\n"},
    {'E', "Unknown Error - All changes abandoned!\r\n"},
    {'E', "General Failure!\r\n"},
    {'E', "Error : Unable to open %1\r\n"},
    {'E', "Error : Unable to read %1\r\n"},
    {'E', "Error : Unable to write %1\r\n"},
    {'E', "Error : Out of Memory! Abandoning any changes.\r\n"},
    {'E', "Error : Out of space in the extended dictionary.  Split the library and retry.\r\n"},
    {'E', "Error : Maximum number of pages exceeded.  Redo with larger page size.\r\n"},
    {'E', "Error (%1) : File ended before end of module.\r\n"},
    {'E', "Error (%1) : File not available.\r\n"},
    {'E', "Error (%1) : Invalid object file.\r\n"},
    {'E', "Error (%1) : Unable to write to the file.\r\n"},
    {'E', "Error : No more space in the dictionary. Split the library and retry.\r\n"},
    {'E', "Internal Error : no message corresponding to this error number\r\n"},
    {'E', "Internal Error : no message corresponding to this error number\r\n"},
    {'H',
     "TARN Library Manager  Version " TARN_VERSION "\r\n"  // the project version in CMakeLists.txt
     "Creates and maintains OMF object libraries (.LIB files).\r\n"
     "Copyright (C) 2026 The TARN developers.\r\n"
     "All rights reserved.\r\n"
     "This program comes with no warranty of any kind.\r\n"},
    {'H', "Usage: TARN [options] library [options] [operations] [,listfile [,newlibrary]]\r\n"},
    {'H',
     "options: /help              display help about TARN\r\n"
     "         /?                 display help about TARN\r\n"},
    {'H',
     "         /quiet             do not display the logo\r\n"
     "         /nologo            do not display the logo\r\n"},
    {'H',
     "         /noignorecase      do not ignore case of names\r\n"
     "         /ignorecase        ignore case of names (default)\r\n"},
    {'H',
     "         /noextdictionary   do not create/update the extended dictionary\r\n"
     "         /listlevel:n       set listing information level (must be 1,2 or 3)\r\n"},
    {'H', "operations: [+]objname      add an object or a library to the library\r\n"},
    {'H',
     "            -objname        remove an object from the library\r\n"
     "            -+objname       replace an object in the library\r\n"},
    {'H',
     "            *objname        extract(copy) an object from the library\r\n"
     "            -*objname       remove and copy an object from the library\r\n"},
    {'H',
     "NOTE 1: Use & to continue operations on a new line.\r\n"
     "NOTE 2: Use double quotes to enclose file names containing special characters.\r\n"},
    {'E', "Could not open backup file.\r\n"},
    {'H', "Library does not exist.  Create library? (y or n) "},
    {'E', "Internal Error : no message corresponding to this error number\r\n"},
    {'E', "Could not open response file %1\r\n"},
    {'H', "Library name: "},
    {'H', "Operation(s): "},
    {'H', "List File: "},
    {'H', "New Library Name: "},
    {'E', "Syntax error : CTRL-Z is not allowed.\r\n"},
    {'E', "Extraneous information on library line ignored.\r\n"},
    {'E', "Syntax error : input is not allowed after '&'.\r\n"},
    {'E', "Syntax error : invalid option.\r\n"},
    {'E', "Syntax error : incorrect syntax for pagesize option.\r\n"},
    {'E', "Invalid pagesize ignored.\r\n"},
    {'E', "Syntax error : incorrect syntax for listlevel option.\r\n"},
    {'E', "Invalid infolevel specified.  Default of 1 will be used.\r\n"},
    {'E', "Unrecognized option %1 will be ignored.\r\n"},
    {'E', "Syntax error : invalid operation.\r\n"},
    {'E', "New library specification ignored.\r\n"},
    {'E', "Could not open list file.\r\n"},
    {'E', "No library name was specified.\r\n"},
    {'E', "CTRL-C or CTRL-BREAK was intercepted.  Old library will be restored.\r\n"},
    {'E', "Unbalanced double quote detected.\r\n"},
    {'E', "Could not open new library file.\r\n"},
    {'E', "The response file name is too long.\r\n"},
    {'E', "A comma or new line character is missing.\r\n"},
    {'E', "The library file name is too long.\r\n"},
    {'E', "The object, library, DLL, or definition file name is too long.\r\n"},
    {'E', "The input line is too long.\r\n"},
    {'I', "\r\n"},
    {'I', "\r\nLibrary name : %1\r\n"},
    {'I', "\r\nListing detail level : %1\r\n"},
    {'I', " (OFFSET:0x%1"},
    {'I', ", SIZE:0x%1"},
    {'I', " - Public Definitions:\r\n"},
    {'I', "\r\n - External Definitions:\r\n"},
    {'I', "Page size = %1\r\n"},
    {'I', "\r\nFlags = 0x%1\r\n"},
    {'I', "\r\nContains extended dictionary\r\n"},
    {'I', "\r\nNo extended dictionary\r\n"},
    {'I', "\r\nTotal number of modules = %1\r\n"},
    {'I', "\r\nTotal bytes for modules = %1\r\n"},
    {'I', "\r\nTotal number of symbols in dictionary = %1\r\n"},
    {'I', "\r\nMaximum number of symbols in dictionary = %1\r\n"},
    {'I', "\r\nTotal number of pages for the dictionary = %1\r\n"},
    {'I', "\r\n\r\n======== Dependencies by Module ========\r\n"},
    {'I', "Module %1"},
    {'I', "\r\nContains browse information\r\n"},
    {'I', "\r\nNo browse information\r\n"},
    {'I', "\r\nTotal number of blocks for the dictionary = %1\r\n"},
    {'I', "weak\r\n"},
    {'I', "overridable\r\n"},
    {'I', "\r\n\r\n======== Browse Information by Module ========\r\n"},
    {'I', "No Browse Information\r\n"},
    {'E', "Warning %1:Library does not contain ZEP Quillon Browser Information\r\n"},
    {'E',
     "Warning : %1 names cannot be found by linkers that keep their bucket position between "
     "blocks.\r\n"},
    // The help a Linux user asks for (--help) goes on with these: the options the help above
    // leaves out, and this host's long options.
    {'H',
     "options: /pagesize:n        set the library page size (power of 2, 16 to 32768)\r\n"
     "         /nobackup          do not keep a backup of the old library\r\n"},
    {'H',
     "         --help             display help about TARN (the whole command)\r\n"
     "         --version          display the banner (the whole command)\r\n"
     "Usage: TARN library --extract-all [folder]\r\n"
     "         --extract-all      write every module of the library to folder/NAME.obj\r\n"},
    {'E', "Warning %1:Empty symbol name ignored (%2)\r\n"},
    // --extract-all: a module whose name cannot be its file's name as it stands.
    {'I', "Module %1 (%2) was written to %3\r\n"},
};

constexpr std::size_t FILE_TABLE_OFFSET = 0x30;
constexpr std::size_t COMPONENT_TABLE_OFFSET = 0x174;
constexpr std::size_t INDEX_OFFSET = 0x179;
constexpr std::size_t RECORDS_OFFSET = INDEX_OFFSET + 2 * MESSAGE_COUNT;
constexpr std::size_t RECORD_HEADER_SIZE = 5;  // number, length, class letter

constexpr std::size_t catalogue_size() {
  std::size_t size = RECORDS_OFFSET;
  for (const CatalogueText& entry : CATALOGUE_TEXTS) size += RECORD_HEADER_SIZE + entry.text.size();
  return size;
}

constexpr std::size_t CATALOGUE_SIZE = catalogue_size();
static_assert(CATALOGUE_SIZE <= 0xFFFF, "record offsets are 16-bit");

using Block = std::array<std::uint8_t, CATALOGUE_SIZE>;

constexpr void put16(Block& block, std::size_t at, std::uint32_t value) {
  block[at] = static_cast<std::uint8_t>(value);
  block[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

constexpr void put32(Block& block, std::size_t at, std::uint32_t value) {
  put16(block, at, value & 0xFFFF);
  put16(block, at + 2, value >> 16);
}

constexpr void put_text(Block& block, std::size_t at, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) block[at + i] = static_cast<std::uint8_t>(text[i]);
}

constexpr Block build_catalogue() {
  Block block{};
  // Segment header. The 25 bytes at 0x12 would hold the platform's retrieval entry; this build
  // retrieves in C++ and leaves them zero.
  block[0x00] = 0xFF;
  put_text(block, 0x01, "MSGSEG32");
  put16(block, 0x0A, 0x8002);
  put32(block, 0x0E, FILE_TABLE_OFFSET);
  block[0x2B] = 0xFF;
  put32(block, 0x2C, static_cast<std::uint32_t>(CATALOGUE_SIZE));

  // The table of bound message files: one file, its name, its code page, its components.
  put16(block, 0x30, 1);
  put16(block, 0x32, 0x36);
  put16(block, 0x34, COMPONENT_TABLE_OFFSET);
  put_text(block, 0x36, MESSAGE_FILE_NAME);  // NUL from the zeroed block
  block[0x46] = 1;
  put16(block, 0x4D, 1);
  put16(block, 0x4F, 437);
  put_text(block, 0x6F, MESSAGE_FILE_NAME);  // NUL-padded to 260 bytes

  // Component "LIB": message count, one offset per message, then the records.
  put_text(block, COMPONENT_TABLE_OFFSET, "LIB");
  put16(block, COMPONENT_TABLE_OFFSET + 3, MESSAGE_COUNT);
  std::size_t at = RECORDS_OFFSET;
  for (std::size_t i = 0; i < MESSAGE_COUNT; ++i) {
    const CatalogueText& entry = CATALOGUE_TEXTS[i];
    put16(block, INDEX_OFFSET + 2 * i, static_cast<std::uint32_t>(at));
    put16(block, at, static_cast<std::uint32_t>(i + 1));
    put16(block, at + 2, static_cast<std::uint32_t>(entry.text.size() + 1));
    block[at + 4] = static_cast<std::uint8_t>(entry.message_class);
    put_text(block, at + RECORD_HEADER_SIZE, entry.text);
    at += RECORD_HEADER_SIZE + entry.text.size();
  }
  return block;
}

constexpr Block CATALOGUE = build_catalogue();

}  // namespace

std::span<const std::uint8_t> message_catalogue_block() { return CATALOGUE; }
