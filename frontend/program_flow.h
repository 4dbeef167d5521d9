// The program's spine: the entry routine's steps, the orderly fatal stop and the interrupt handler.
#pragma once

#include <cstdint>
#include <string>

enum class MessageId : std::uint32_t;  // base/messages.h

// Asks the host for the lead-byte ranges of the process code page and hands them to the text
// routines; returns whether any lead byte is set.
int load_lead_bytes();

// The argument text as the parsers take it: one string, exactly as typed after the program name,
// rebuilt from the shell's words. The parsers modify it in place.
std::string command_tail(int argc, const char* const* argv);

// A fatal command error: message `number` on standard error, then fatal_exit.
[[noreturn]] void fatal_message(MessageId number);

// Installed for Ctrl-C, Ctrl-Break and the signals that end a run from outside; acts once.
void on_interrupt(int signal_number);

// main's work, given the shell's words (main only hands them over).
int run_program(int argc, const char* const* argv);
