// The lexical rules shared by every parser of a command: what counts as a blank, and how a name
// is taken (double-quoted, or running to the first character of its own end set).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/messages.h"

// Without DBCS the white-space characters; with DBCS only the space and the double-byte blank
// (a tab then still ends names where an end set lists it, but is not skipped).
char* skip_blanks(char* text);

// The bytes of an unquoted name up to the first byte of `end_set`; in DBCS mode the double-byte
// blank ends it too, and a trail byte never does.
std::size_t unquoted_name_length(const char* text, const char* end_set);

struct NameToken {
  const char* start = nullptr;  // first byte of the name (inside the quotes when quoted)
  std::size_t length = 0;
  char* next = nullptr;     // where scanning goes on (after the closing quote)
  bool unbalanced = false;  // a quote without its closing quote
};

NameToken take_name(char* text, const char* end_set);

// take_name for a name bound for a 260-byte field: an unbalanced quote ends the run with message
// 52, a name of more than 259 bytes with `too_long_message`.
NameToken take_field_name(char* text, const char* end_set, MessageId too_long_message);

// An unquoted name of `length` bytes (its caller measured it) as a token; more than 259 bytes end
// the run with `too_long_message`.
NameToken take_unquoted_field_name(char* text, std::size_t length, MessageId too_long_message);

// The offset of the first '/' among the bytes [from, length) of the text, by characters (a trail
// byte is no slash); `length` when there is none.
std::size_t next_slash(const char* text, std::size_t from, std::size_t length);

// Copies the token into a buffer of at least length + 1 bytes.
void copy_name(char* destination, const NameToken& name);
