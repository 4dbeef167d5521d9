// Blanks and names. A name that begins with a double quote runs to the next double quote and may
// hold any other character, separators included; there is no escape for a quote inside it. Any
// other name ends at the first character of the end set its caller gives. In DBCS mode a trail
// byte is never taken for a separator, and the double-byte blank 0x81 0x40 counts as a blank.
#include "frontend/name_scan.h"

#include <cstring>
#include <string>

#include "base/run_settings.h"
#include "frontend/program_flow.h"
#include "text/dbcs.h"

char* skip_blanks(char* text) {
  for (;;) {
    if (dbcs_active) {
      if (*text == ' ') {
        ++text;
      } else if (dbcs_is_blank(text)) {
        text += 2;
      } else {
        return text;
      }
    } else {
      if (*text != '\0' && std::strchr(" \t\n\v\f\r", *text) != nullptr) {
        ++text;
      } else {
        return text;
      }
    }
  }
}

std::size_t unquoted_name_length(const char* text, const char* end_set) {
  if (!dbcs_active) return std::strcspn(text, end_set);
  const std::string set = std::string(end_set) + DBCS_BLANK;
  return dbcs_strcspn(text, set.c_str());
}

NameToken take_name(char* text, const char* end_set) {
  NameToken token;
  if (*text == '"') {
    char* closing = dbcs_strchr(text + 1, '"');
    if (closing == nullptr) {
      token.unbalanced = true;
      token.start = text + 1;
      token.next = text + std::strlen(text);
      return token;
    }
    token.start = text + 1;
    token.length = static_cast<std::size_t>(closing - (text + 1));
    token.next = closing + 1;
    return token;
  }
  token.start = text;
  token.length = unquoted_name_length(text, end_set);
  token.next = text + token.length;
  return token;
}

NameToken take_field_name(char* text, const char* end_set, MessageId too_long_message) {
  NameToken name = take_name(text, end_set);
  if (name.unbalanced) fatal_message(MessageId::UNBALANCED_QUOTE);
  if (name.length >= NAME_BUFFER_SIZE) fatal_message(too_long_message);
  return name;
}

NameToken take_unquoted_field_name(char* text, std::size_t length, MessageId too_long_message) {
  if (length >= NAME_BUFFER_SIZE) fatal_message(too_long_message);
  NameToken name;
  name.start = text;
  name.length = length;
  name.next = text + length;
  return name;
}

std::size_t next_slash(const char* text, std::size_t from, std::size_t length) {
  for (std::size_t i = from; i < length; ++i) {
    if (dbcs_active && dbcs_is_lead(static_cast<unsigned char>(text[i])) && i + 1 < length) {
      ++i;
    } else if (text[i] == '/') {
      return i;
    }
  }
  return length;
}

void copy_name(char* destination, const NameToken& name) {
  std::memcpy(destination, name.start, name.length);
  destination[name.length] = '\0';
}
