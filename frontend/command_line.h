// The command line and response files: splitting the argument text into its fields, the line
// reader that serves response files and the console, and the two trailing fields.
#pragma once

#include <cstdint>
#include <optional>

#include "base/messages.h"

// Splits and parses the argument text (leading blanks already skipped) in place, reading every
// response file it names. *ended_by_semicolon tells whether a ';' ended the command. False after
// an unbalanced double quote was reported (the run then ends with 8; nothing is open).
bool parse_command_line(char* text, bool* ended_by_semicolon);

// Reads one line into the 512-byte buffer, from the response file when one is open, else from
// standard input. 0: a line was read; 1: the response file is exhausted (and closed).
// `prompt` is the message printed as the prompt the line answers (0: none), which the console's
// line editor needs to redraw the line.
int read_input_line(char* buffer, bool echo, std::optional<MessageId> prompt = {});

void parse_list_field(char* text);
void parse_new_library_field(char* text);
