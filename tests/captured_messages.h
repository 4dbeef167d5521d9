// A message sink that keeps the engine's messages as text and their numbers, for tests and fuzz
// targets that check what the engine reported (no test framework needed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/messages.h"

struct CapturedMessages : MessageSink {
  std::vector<std::string> lines;
  std::vector<std::uint32_t> numbers;
  std::uintptr_t send_message(std::uint32_t message, std::uintptr_t first,
                              std::uintptr_t second) override;
  std::size_t count(std::uint32_t number) const;
};
