// The engine's result codes, which the front end and the file-name routines return and test as
// well. The values are an interface: they appear in messages and as return codes of the process.
#pragma once

#include <cstdint>

#include "platform/host.h"

enum class Result : std::uint32_t {
  OK = 0,
  SHARING = 32,
  WARNING = 99,  // the work was done; something was worth a message
  BAD_INPUT = 100,
  NOT_FOUND = 200,
  TOO_MANY_PAGES = 230,
  DICTIONARY_FULL = 240,
  NO_MEMORY = 245,
  WRITE_FAILED = 247,
  READ_FAILED = 248,
  OPEN_FAILED = 249,
};
static_assert(static_cast<std::uint32_t>(Result::WARNING) == 99 &&
              static_cast<std::uint32_t>(Result::BAD_INPUT) == 100 &&
              static_cast<std::uint32_t>(Result::OPEN_FAILED) == 249);

// The result's number, for a message insertion or a comparison by weight.
constexpr std::uint32_t result_number(Result result) { return static_cast<std::uint32_t>(result); }
// The result as the process's return code, where a run ends with it.
constexpr int result_exit_code(Result result) { return static_cast<int>(result); }

// The codes are ordered by weight: from BAD_INPUT on, the operation did not do its work.
constexpr bool result_failed(Result result) {
  return result_number(result) >= result_number(Result::BAD_INPUT);
}

// A file that cannot be opened: in use (in any of the platform's three ways of saying so), or
// not to be had at all.
constexpr Result result_of_failed_open(HostError error) {
  return error == HostError::SHARING_VIOLATION || error == HostError::SHARING_BUFFER_EXCEEDED ||
                 error == HostError::DEVICE_IN_USE
             ? Result::SHARING
             : Result::OPEN_FAILED;
}
