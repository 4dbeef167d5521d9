// Expected message texts, and the console's line ends.
#include "tests/message_texts.h"

#include "base/messages.h"
#include "tests/test_files.h"

std::string message_text(std::uint32_t number, const char* insertion) {
  char buffer[MESSAGE_BUFFER_SIZE];
  std::uint32_t length = 0;
  const char* table[] = {insertion};
  (void)get_message(table, insertion ? 1 : 0, buffer, sizeof buffer, number, MESSAGE_FILE_NAME,
                    &length);
  return std::string(buffer, length);
}

std::string console_text(const std::string& text) { return replace_all(text, "\r\n", "\n"); }

std::string banner() { return message_text(20); }
