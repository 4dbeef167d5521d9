// The message catalogue and its printers. Every text shown to the user is a numbered message of
// the catalogue block built into the executable; get_message retrieves one with its insertions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::uint32_t MESSAGE_COUNT = 89;
inline constexpr char MESSAGE_FILE_NAME[] = "TARNKIT.MSG";
inline constexpr std::size_t MESSAGE_BUFFER_SIZE = 1024;

// The catalogue's messages by name; the values are their numbers in the catalogue.
enum class MessageId : std::uint32_t {
  INVALID_OBJECT_AT_OFFSET = 1,
  DUPLICATE_SYMBOL = 2,
  MODULE_REDEFINITION = 3,
  MODULE_NOT_FOUND = 4,
  UNKNOWN_ERROR = 5,
  GENERAL_FAILURE = 6,
  CANNOT_OPEN = 7,
  CANNOT_READ = 8,
  CANNOT_WRITE = 9,
  OUT_OF_MEMORY = 10,
  EXT_DICTIONARY_FULL = 11,
  TOO_MANY_PAGES = 12,
  FILE_ENDED_IN_MODULE = 13,
  FILE_NOT_AVAILABLE = 14,
  INVALID_OBJECT_FILE = 15,
  FILE_WRITE_FAILED = 16,
  DICTIONARY_FULL = 17,
  INTERNAL_ERROR_18 = 18,
  INTERNAL_ERROR_19 = 19,
  BANNER = 20,
  USAGE = 21,
  HELP_HELP = 22,
  HELP_QUIET = 23,
  HELP_CASE = 24,
  HELP_EXT_DICTIONARY = 25,
  HELP_ADD = 26,
  HELP_REMOVE = 27,
  HELP_EXTRACT = 28,
  HELP_NOTES = 29,
  BACKUP_OPEN_FAILED = 30,
  CREATE_QUESTION = 31,
  INTERNAL_ERROR_32 = 32,
  RESPONSE_FILE_OPEN_FAILED = 33,
  PROMPT_LIBRARY = 34,
  PROMPT_OPERATIONS = 35,
  PROMPT_LIST_FILE = 36,
  PROMPT_NEW_LIBRARY = 37,
  CTRL_Z_NOT_ALLOWED = 38,
  EXTRANEOUS_ON_LIBRARY_LINE = 39,
  INPUT_AFTER_CONTINUATION = 40,
  INVALID_OPTION = 41,
  PAGE_SIZE_SYNTAX = 42,
  INVALID_PAGE_SIZE = 43,
  LIST_LEVEL_SYNTAX = 44,
  INVALID_LIST_LEVEL = 45,
  UNRECOGNIZED_OPTION = 46,
  INVALID_OPERATION = 47,
  NEW_LIBRARY_IGNORED = 48,
  LIST_FILE_OPEN_FAILED = 49,
  NO_LIBRARY_NAME = 50,
  INTERRUPTED = 51,
  UNBALANCED_QUOTE = 52,
  NEW_LIBRARY_OPEN_FAILED = 53,
  RESPONSE_FILE_NAME_TOO_LONG = 54,
  COMMA_OR_NEW_LINE_MISSING = 55,
  LIBRARY_NAME_TOO_LONG = 56,
  FILE_NAME_TOO_LONG = 57,
  INPUT_LINE_TOO_LONG = 58,
  LISTING_LINE_END = 59,
  LISTING_LIBRARY_NAME = 60,
  LISTING_DETAIL_LEVEL = 61,
  LISTING_OFFSET = 62,
  LISTING_SIZE = 63,
  LISTING_PUBLICS = 64,
  LISTING_EXTERNALS = 65,
  LISTING_PAGE_SIZE = 66,
  LISTING_FLAGS = 67,
  LISTING_HAS_EXT_DICTIONARY = 68,
  LISTING_NO_EXT_DICTIONARY = 69,
  LISTING_MODULE_COUNT = 70,
  LISTING_MODULE_BYTES = 71,
  LISTING_SYMBOL_COUNT = 72,
  LISTING_SYMBOL_CAPACITY = 73,
  LISTING_DICTIONARY_PAGES = 74,
  LISTING_DEPENDENCIES = 75,
  LISTING_MODULE = 76,
  LISTING_HAS_BROWSE = 77,
  LISTING_NO_BROWSE = 78,
  LISTING_DICTIONARY_BLOCKS = 79,
  LISTING_WEAK = 80,
  LISTING_OVERRIDABLE = 81,
  LISTING_BROWSE_SECTION = 82,
  LISTING_NO_BROWSE_INFORMATION = 83,
  NO_BROWSER_INFORMATION = 84,
  NAMES_MISSED_BY_CARRIED_PROBE = 85,
  HELP_PAGE_SIZE = 86,
  HELP_LONG_OPTIONS = 87,
  EMPTY_NAME_IGNORED = 88,
  MODULE_WRITTEN_TO = 89,
};

// The message's number in the catalogue.
constexpr std::uint32_t message_number(MessageId id) { return static_cast<std::uint32_t>(id); }
static_assert(message_number(MessageId::MODULE_WRITTEN_TO) == MESSAGE_COUNT);

// The catalogue block, byte for byte as the program carries it.
std::span<const std::uint8_t> message_catalogue_block();

// Why a message cannot be retrieved, in the numbers of the platform's message service.
enum class MessageError : std::uint32_t {
  OK = 0,
  INVALID_PARAMETER = 87,
  TOO_LONG = 316,
  NOT_FOUND = 317,
  FILE_UNKNOWN = 318,
  BAD_CATALOGUE = 319,
  INSERTION_COUNT = 320,
};

// Retrieves message `number` into `buffer` (not NUL-terminated), replacing %1 to %9 by the
// insertions; *length receives the size.
[[nodiscard]] MessageError get_message(const char* const* insertions, std::uint32_t insertion_count,
                                       char* buffer, std::uint32_t buffer_size,
                                       std::uint32_t number, const char* message_file,
                                       std::uint32_t* length);

// Front-end printer: shows the logo first when it has not been shown, then writes the message to
// handle 1 (standard output) or 2 (standard error).
void print_message(MessageId id, std::uint32_t insertion_count, const char* const* insertions,
                   int handle);

// A host window that receives the engine's messages as list-box items instead of standard error.
struct MessageSink {
  virtual ~MessageSink() = default;
  // Sends a window message; returns its result.
  virtual std::uintptr_t send_message(std::uint32_t message, std::uintptr_t first,
                                      std::uintptr_t second) = 0;
};
inline constexpr std::uint32_t LM_INSERTITEM = 0x0161;
inline constexpr std::uint32_t LM_SETITEMHANDLE = 0x0169;
inline constexpr std::uint32_t LIT_END = 0xFFFF;

// Engine printer: never shows the logo; a null sink writes to standard error.
void engine_message(MessageSink* sink, MessageId id, std::uint32_t insertion_count,
                    const char* const* insertions);
// Engine printer for the many messages with one insertion, mostly a file name; a null name
// inserts nothing.
void engine_message_named(MessageSink* sink, MessageId id, const char* name);

void show_logo();
void show_help();
// The help, then the options it leaves out and this host's long options.
void show_long_help();
