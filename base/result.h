// The engine's result codes, which the front end and the file-name routines return and test as
// well. The values appear in messages and as return codes of the process.
#pragma once

#include <cstdint>

// Engine result codes.
inline constexpr std::uint32_t RESULT_OK = 0;
inline constexpr std::uint32_t RESULT_SHARING = 32;
inline constexpr std::uint32_t RESULT_WARNING = 99;
inline constexpr std::uint32_t RESULT_BAD_INPUT = 100;
inline constexpr std::uint32_t RESULT_NOT_FOUND = 200;
inline constexpr std::uint32_t RESULT_TOO_MANY_PAGES = 230;
inline constexpr std::uint32_t RESULT_DICTIONARY_FULL = 240;
inline constexpr std::uint32_t RESULT_NO_MEMORY = 245;
inline constexpr std::uint32_t RESULT_WRITE_FAILED = 247;
inline constexpr std::uint32_t RESULT_READ_FAILED = 248;
inline constexpr std::uint32_t RESULT_OPEN_FAILED = 249;
