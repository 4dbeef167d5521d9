// ASCII case folding by the plain table: only 'A' to 'Z' and 'a' to 'z' change, whatever the
// locale, so a lead or trail byte of a double-byte character is never altered. The one copy for
// every layer: the text routines, the host's name handling, the engine and the front end.
#pragma once

constexpr unsigned char ascii_lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}
constexpr unsigned char ascii_upper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}
constexpr char ascii_lower(char c) {
  return static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
}
constexpr char ascii_upper(char c) {
  return static_cast<char>(ascii_upper(static_cast<unsigned char>(c)));
}
