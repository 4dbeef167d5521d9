// The catalogue's texts as tests expect them, and as the program writes them to the console.
#pragma once

#include <cstdint>
#include <string>

// A catalogue message as the catalogue holds it (CR LF line ends), with at most one insertion.
std::string message_text(std::uint32_t number, const char* insertion = nullptr);
// Text as the program writes it to standard output and standard error: every CR LF of the
// catalogue's texts becomes LF, a lone CR or LF stays. Every comparison of console output passes
// the expected catalogue text through this one translation.
std::string console_text(const std::string& text);
// The program's banner line (message 20), which the logo and the listing's head show.
std::string banner();
