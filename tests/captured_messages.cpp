// The engine's messages kept as they are sent: each inserted line's text, and the number given
// to it.
#include "tests/captured_messages.h"

std::uintptr_t CapturedMessages::send_message(std::uint32_t message, std::uintptr_t first,
                                              std::uintptr_t second) {
  if (message == LM_INSERTITEM) {
    lines.emplace_back(reinterpret_cast<const char*>(second));
    return lines.size() - 1;
  }
  if (message == LM_SETITEMHANDLE && first < lines.size())
    numbers.push_back(static_cast<std::uint32_t>(second % 100));
  return 0;
}

std::size_t CapturedMessages::count(std::uint32_t number) const {
  std::size_t n = 0;
  for (std::uint32_t seen : numbers) n += seen == number;
  return n;
}
