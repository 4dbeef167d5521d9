// The message catalogue and its printers. Every text shown to the user is a numbered message of
// the catalogue block built into the executable; get_message retrieves one with its insertions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::uint32_t MESSAGE_COUNT = 89;
inline constexpr char MESSAGE_FILE_NAME[] = "TARNKIT.MSG";
inline constexpr std::size_t MESSAGE_BUFFER_SIZE = 1024;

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
void print_message(std::uint32_t number, std::uint32_t insertion_count,
                   const char* const* insertions, int handle);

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
void engine_message(MessageSink* sink, std::uint32_t number, std::uint32_t insertion_count,
                    const char* const* insertions);
// Engine printer for the many messages with one insertion, mostly a file name; a null name
// inserts nothing.
void engine_message_named(MessageSink* sink, std::uint32_t number, const char* name);

void show_logo();
void show_help();
// The help, then the options it leaves out and this host's long options.
void show_long_help();
