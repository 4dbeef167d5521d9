// The national-language service: the lead-byte ranges of the process code page. On Linux the code
// page is the character set of the locale. The double-byte sets the program knows are Shift-JIS
// (lead bytes 0x81-0x9F and 0xE0-0xFC) and GBK, Big5 and the Korean sets (0x81-0xFE); any other
// set, UTF-8 included, has no lead bytes and leaves DBCS inactive.

#include <langinfo.h>
#include <clocale>
#include <cstring>
#include <string>

#include "platform/host.h"
#include "text/ascii.h"

namespace {

// Upper case, without '-' and '_', so that "Shift_JIS", "SHIFT-JIS" and "shiftjis" agree.
std::string canonical_codeset(const char* codeset) {
  std::string result;
  for (const char* c = codeset; *c != '\0'; ++c) {
    if (*c == '-' || *c == '_') continue;
    result.push_back(ascii_upper(*c));
  }
  return result;
}

bool is_one_of(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* candidate : names) {
    if (name == candidate) return true;
  }
  return false;
}

}  // namespace

HostError host_dbcs_ranges(std::uint8_t* buffer, std::size_t size) {
  static constexpr std::uint8_t shift_jis[] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};
  static constexpr std::uint8_t wide_range[] = {0x81, 0xFE, 0, 0};
  static constexpr std::uint8_t none[] = {0, 0};

  std::setlocale(LC_CTYPE, "");
  std::string codeset = canonical_codeset(nl_langinfo(CODESET));
  const std::uint8_t* ranges = none;
  std::size_t length = sizeof none;
  if (is_one_of(codeset, {"SHIFTJIS", "SJIS", "CP932", "WINDOWS31J"})) {
    ranges = shift_jis;
    length = sizeof shift_jis;
  } else if (is_one_of(codeset, {"GBK", "CP936", "BIG5", "CP950", "CP949", "UHC", "EUCKR"})) {
    ranges = wide_range;
    length = sizeof wide_range;
  }
  if (size < length) return HostError::GENERAL_FAILURE;
  std::memcpy(buffer, ranges, length);
  return HostError::OK;
}
