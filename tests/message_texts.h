// The catalogue's texts as the tests expect them: one table of every message's number, class and
// text, the texts with their insertion points filled, and the same as the program writes them to
// the console.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/messages.h"

struct CatalogueMessage {
  MessageId id;  // the program's name for the message; its value is the number
  char message_class;
  const char* text;  // null for the banner, whose wording is the program's own
};

// Every message of the catalogue in number order: message n at index n - 1.
std::span<const CatalogueMessage> catalogue_messages();

// The text of message `number` (CR LF line ends, as the catalogue holds it) with its points %1,
// %2, ... filled from `insertions` in order; a point without an insertion stays as it stands, and
// an insertion is not searched for points again.
std::string filled_message(std::uint32_t number, const std::vector<std::string>& insertions);
std::string without_line_end(std::string text);
std::string up_to_open_point(const std::string& text);

template <typename... Insertions>
std::string message_text(std::uint32_t number, const Insertions&... insertions) {
  return filled_message(number, {std::string(insertions)...});
}
// The same without its line end: the line a message sink is given, or what a test finds in
// output whatever line end the console gives it.
template <typename... Insertions>
std::string message_line(std::uint32_t number, const Insertions&... insertions) {
  return without_line_end(message_text(number, insertions...));
}
// The same by the program's name for the message.
template <typename... Insertions>
std::string message_text(MessageId id, const Insertions&... insertions) {
  return message_text(message_number(id), insertions...);
}
template <typename... Insertions>
std::string message_line(MessageId id, const Insertions&... insertions) {
  return message_line(message_number(id), insertions...);
}
// The text up to the first point left unfilled: what a test can look for when it cannot know the
// rest (a name the program makes, say).
template <typename... Insertions>
std::string message_start(std::uint32_t number, const Insertions&... insertions) {
  return up_to_open_point(message_text(number, insertions...));
}
// Whether `output` holds the message, whatever line end the console gave it.
template <typename... Insertions>
bool shows_message(const std::string& output, std::uint32_t number,
                   const Insertions&... insertions) {
  return output.find(message_line(number, insertions...)) != std::string::npos;
}
// The fixed text behind the message's last point, line end included.
std::string message_end(std::uint32_t number);

// A text matched literally by a death test's regular expression.
std::string as_regex(const std::string& text);

// Text as the program writes it to standard output and standard error: every CR LF of the
// catalogue's texts becomes LF, a lone CR or LF stays. Every comparison of console output passes
// the expected catalogue text through this one translation.
std::string console_text(const std::string& text);
// The program's banner (message 20), which the logo and the listing's head show; its wording is
// the program's own, so it comes from the program's catalogue.
std::string banner();
// The logo the program shows once before its first output: the banner between line ends.
std::string logo();
