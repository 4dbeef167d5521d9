// Retrieval of catalogue messages and the printers built on it. get_message finds a record
// through the component table of the catalogue block and copies its text, replacing each %1 to %9
// by the matching insertion string. The block is outside input as far as this code is concerned:
// every offset and length read from it is checked against the block's used length.
//
// Everything on the path of print_message is async-signal-safe (the interrupt handler prints
// through it): the catalogue is constant data, the text is built in a buffer on the caller's
// stack, and it is written with the host layer's plain write. No heap, no stdio, no locale.
#include "base/messages.h"

#include "base/little_endian.h"
#include "base/run_settings.h"
#include "platform/host.h"

namespace {

constexpr std::uint32_t MAX_INSERTIONS = 9;

constexpr char FALLBACK_TEXT[] = "LIB0000E: Unable to retrieve from message file\n\r";
constexpr std::uint32_t FALLBACK_LENGTH = sizeof(FALLBACK_TEXT) - 1;  // 48
static_assert(FALLBACK_LENGTH == 48);

// Engine messages shown in a host window are told apart by this base plus their number.
constexpr std::uintptr_t ENGINE_MESSAGE_ID_BASE = 16700;

bool same_text(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// Message text (class letter skipped) of `number`, or false.
bool find_record(std::uint32_t number, const std::uint8_t** text, std::uint32_t* text_length,
                 MessageError* error) {
  const std::span<const std::uint8_t> block = message_catalogue_block();
  if (block.size() < 0x30 || block[0] != 0xFF) {
    *error = MessageError::BAD_CATALOGUE;
    return false;
  }
  const std::size_t used = read_u32(block.data() + 0x2C);
  if (used > block.size() || used < 0x36) {
    *error = MessageError::BAD_CATALOGUE;
    return false;
  }
  const std::size_t component = read_u16(block.data() + 0x34);
  if (component + 5 > used) {
    *error = MessageError::BAD_CATALOGUE;
    return false;
  }
  const std::uint32_t count = read_u16(block.data() + component + 3);
  if (number == 0 || number > count) {
    *error = MessageError::NOT_FOUND;
    return false;
  }
  const std::size_t index_entry = component + 5 + 2 * (number - 1);
  if (index_entry + 2 > used) {
    *error = MessageError::BAD_CATALOGUE;
    return false;
  }
  const std::size_t record = read_u16(block.data() + index_entry);
  if (record + 5 > used || read_u16(block.data() + record) != number) {
    *error = MessageError::BAD_CATALOGUE;
    return false;
  }
  const std::uint32_t length = read_u16(block.data() + record + 2);  // class letter and text
  if (length == 0 || record + 4 + length > used) {
    *error = MessageError::BAD_CATALOGUE;
    return false;
  }
  *text = block.data() + record + 5;
  *text_length = length - 1;
  return true;
}

void write_text(int handle, const char* text, std::size_t length) {
  host_write_standard(handle, text, length);
}

// Retrieval into `buffer`, or the fallback text; returns the length. *used_fallback tells which.
std::uint32_t retrieve(std::uint32_t number, std::uint32_t insertion_count,
                       const char* const* insertions, char* buffer, bool* used_fallback) {
  std::uint32_t length = 0;
  const MessageError result = get_message(insertions, insertion_count, buffer, MESSAGE_BUFFER_SIZE,
                                          number, MESSAGE_FILE_NAME, &length);
  *used_fallback = result != MessageError::OK;
  if (result != MessageError::OK) {
    for (std::uint32_t i = 0; i < FALLBACK_LENGTH; ++i) buffer[i] = FALLBACK_TEXT[i];
    length = FALLBACK_LENGTH;
  }
  return length;
}

}  // namespace

MessageError get_message(const char* const* insertions, std::uint32_t insertion_count, char* buffer,
                         std::uint32_t buffer_size, std::uint32_t number, const char* message_file,
                         std::uint32_t* length) {
  if (buffer == nullptr || length == nullptr) return MessageError::INVALID_PARAMETER;
  *length = 0;
  if (insertion_count > MAX_INSERTIONS || (insertion_count > 0 && insertions == nullptr)) {
    return MessageError::INSERTION_COUNT;
  }
  if (message_file == nullptr || !same_text(message_file, MESSAGE_FILE_NAME)) {
    return MessageError::FILE_UNKNOWN;
  }
  const std::uint8_t* text = nullptr;
  std::uint32_t text_length = 0;
  MessageError error = MessageError::OK;
  if (!find_record(number, &text, &text_length, &error)) return error;

  std::uint32_t out = 0;
  for (std::uint32_t i = 0; i < text_length; ++i) {
    const char c = static_cast<char>(text[i]);
    if (c == '%' && i + 1 < text_length && text[i + 1] >= '1' && text[i + 1] <= '9' &&
        static_cast<std::uint32_t>(text[i + 1] - '0') <= insertion_count) {
      // An insertion point with no matching string is kept as it stands.
      const char* insertion = insertions[text[i + 1] - '1'];
      ++i;
      if (insertion == nullptr) continue;
      for (; *insertion != '\0'; ++insertion) {
        if (out == buffer_size) return MessageError::TOO_LONG;
        buffer[out++] = *insertion;
      }
      continue;
    }
    if (out == buffer_size) return MessageError::TOO_LONG;
    buffer[out++] = c;
  }
  *length = out;
  return MessageError::OK;
}

void print_message(MessageId id, std::uint32_t insertion_count, const char* const* insertions,
                   int handle) {
  const std::uint32_t number = message_number(id);
  if ((run_settings.flags & RUN_LOGO_DONE) == 0) show_logo();
  char buffer[MESSAGE_BUFFER_SIZE];
  bool used_fallback = false;
  const std::uint32_t length =
      retrieve(number, insertion_count, insertions, buffer, &used_fallback);
  write_text(handle, buffer, length);
}

void engine_message(MessageSink* sink, MessageId id, std::uint32_t insertion_count,
                    const char* const* insertions) {
  const std::uint32_t number = message_number(id);
  // One spare byte so that a text that fills the buffer can still be terminated for the window.
  char buffer[MESSAGE_BUFFER_SIZE + 1];
  bool used_fallback = false;
  const std::uint32_t length =
      retrieve(number, insertion_count, insertions, buffer, &used_fallback);
  if (sink == nullptr) {
    write_text(2, buffer, length);
    return;
  }
  // A list-box item holds one line: cut the text at the first byte of its final line end.
  buffer[length >= 2 ? length - 2 : length] = '\0';
  const std::uintptr_t item =
      sink->send_message(LM_INSERTITEM, LIT_END, reinterpret_cast<std::uintptr_t>(buffer));
  const std::uint32_t shown_number = used_fallback ? 0 : number;
  sink->send_message(LM_SETITEMHANDLE, item & 0xFFFF, ENGINE_MESSAGE_ID_BASE + shown_number);
}

void engine_message_named(MessageSink* sink, MessageId id, const char* name) {
  const char* insertions[1] = {name};
  engine_message(sink, id, 1, insertions);
}

void show_logo() {
  // Set first: the banner itself goes through print_message.
  run_settings.flags |= RUN_LOGO_DONE;
  write_text(1, "\r\n", 2);
  print_message(MessageId::BANNER, 0, nullptr, 1);
  write_text(1, "\r\n", 2);
}

void show_help() {
  for (MessageId id : {MessageId::USAGE, MessageId::HELP_HELP, MessageId::HELP_QUIET,
                       MessageId::HELP_CASE, MessageId::HELP_EXT_DICTIONARY})
    print_message(id, 0, nullptr, 1);
  write_text(1, "\r\n", 2);
  for (MessageId id : {MessageId::HELP_ADD, MessageId::HELP_REMOVE, MessageId::HELP_EXTRACT})
    print_message(id, 0, nullptr, 1);
  write_text(1, "\r\n", 2);
  print_message(MessageId::HELP_NOTES, 0, nullptr, 1);
}

void show_long_help() {
  show_help();
  write_text(1, "\r\n", 2);
  print_message(MessageId::HELP_PAGE_SIZE, 0, nullptr, 1);
  print_message(MessageId::HELP_LONG_OPTIONS, 0, nullptr, 1);
}
