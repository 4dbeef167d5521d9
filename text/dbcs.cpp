// Text routines for double-byte character sets. In a DBCS code page some byte values are lead
// bytes: a lead byte and the byte after it (the trail byte, which may have any value, a separator
// included) form one character. Every routine walks its text character by character from the
// start, so a trail byte is never taken for a separator, and never steps past the terminator: a
// lead byte right before the terminator (a dangling lead byte) is handled as each routine says.
// With no lead bytes (dbcs_active 0) each routine behaves exactly as its plain byte-wise
// counterpart. Case folding is the single-byte ASCII one; callers only ask equal or not.
#include "text/dbcs.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "text/ascii.h"

std::uint8_t dbcs_lead_table[256];
int dbcs_active;

namespace {

unsigned char byte_at(const char* p) { return static_cast<unsigned char>(*p); }

// One side of a case-insensitive comparison: trail bytes and lead bytes are taken unchanged.
struct FoldState {
  bool trail_next = false;
  unsigned char take(unsigned char c) {
    if (trail_next) {
      trail_next = false;
      return c;
    }
    if (dbcs_is_lead(c)) {
      trail_next = true;
      return c;
    }
    return ascii_lower(c);
  }
};

int sign_of(unsigned char a, unsigned char b) { return a < b ? -1 : (a > b ? 1 : 0); }

// The members of a separator set, as bit maps for a quick test of every byte of the string.
struct SetMaps {
  std::uint8_t single[32] = {};
  std::uint8_t lead[32] = {};
  std::uint8_t trail[32] = {};
  static void mark(std::uint8_t* map, unsigned char c) {
    map[c >> 3] = static_cast<std::uint8_t>(map[c >> 3] | (1u << (c & 7)));
  }
  static bool has(const std::uint8_t* map, unsigned char c) { return (map[c >> 3] >> (c & 7)) & 1; }
};

SetMaps build_maps(const char* set) {
  SetMaps maps;
  for (const char* p = set; *p != '\0';) {
    const unsigned char c = byte_at(p);
    if (dbcs_is_lead(c)) {
      if (p[1] == '\0') break;  // an incomplete pair is no member
      SetMaps::mark(maps.lead, c);
      SetMaps::mark(maps.trail, byte_at(p + 1));
      p += 2;
    } else {
      SetMaps::mark(maps.single, c);
      ++p;
    }
  }
  return maps;
}

// The double-byte members are the set's own pairs; they are searched only when both bytes of a
// pair of the string passed the maps.
bool set_holds_pair(const char* set, unsigned char lead, unsigned char trail) {
  for (const char* p = set; *p != '\0';) {
    if (dbcs_is_lead(byte_at(p))) {
      if (p[1] == '\0') return false;
      if (byte_at(p) == lead && byte_at(p + 1) == trail) return true;
      p += 2;
    } else {
      ++p;
    }
  }
  return false;
}

// Position of the first character of str that is in set, or null.
const char* find_first_of_set(const char* str, const char* set) {
  const SetMaps maps = build_maps(set);
  for (const char* p = str; *p != '\0';) {
    const unsigned char c = byte_at(p);
    if (dbcs_is_lead(c) && p[1] != '\0') {
      const unsigned char t = byte_at(p + 1);
      if (SetMaps::has(maps.trail, t) && SetMaps::has(maps.lead, c) && set_holds_pair(set, c, t)) {
        return p;
      }
      p += 2;
    } else {
      if (SetMaps::has(maps.single, c)) return p;
      ++p;
    }
  }
  return nullptr;
}

std::int32_t clamp_to_32(long value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

}  // namespace

int dbcs_init_from_ranges(const std::uint8_t* ranges, std::size_t size) {
  std::memset(dbcs_lead_table, 0, sizeof dbcs_lead_table);
  dbcs_active = 0;
  if (ranges == nullptr) return 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const std::uint8_t first = ranges[i];
    const std::uint8_t last = ranges[i + 1];
    if (first == 0 && last == 0) break;
    if (i == 0) dbcs_active = 1;
    if (last < first) continue;
    for (unsigned value = first; value <= last; ++value) dbcs_lead_table[value] = 1;
  }
  return dbcs_active;
}

const char* dbcs_prev_char(const char* start, const char* pos) {
  if (start >= pos) return start;
  const char* walk = start;
  while (walk < pos - 1) walk += dbcs_is_lead(byte_at(walk)) ? 2 : 1;
  return walk == pos - 1 ? pos - 1 : pos - 2;
}

char* dbcs_prev_char(char* start, char* pos) {
  return const_cast<char*>(dbcs_prev_char(static_cast<const char*>(start), pos));
}

char* dbcs_find_last_of(char* str, const char* set) {
  char* found = nullptr;
  for (char* p = str; *p != '\0';) {
    if (dbcs_is_lead(byte_at(p))) {
      if (p[1] == '\0') {
        *p = ' ';
        break;
      }
      p += 2;
    } else {
      if (std::strchr(set, *p) != nullptr) found = p;
      ++p;
    }
  }
  return found;
}

void dbcs_cut_dangling(char* str) {
  for (char* p = str; *p != '\0';) {
    if (dbcs_is_lead(byte_at(p))) {
      if (p[1] == '\0') {
        *p = '\0';
        return;
      }
      p += 2;
    } else {
      ++p;
    }
  }
}

std::int32_t dbcs_strtol(const char* str, char** end, int base) {
  if (!dbcs_active) return clamp_to_32(std::strtol(str, end, base));

  const std::uint32_t radix = base >= 2 ? static_cast<std::uint32_t>(base) : 10;
  const char* p = str;
  for (;;) {
    if (byte_at(p) == 0x20) {
      ++p;
    } else if (dbcs_is_blank(p)) {
      p += 2;
    } else {
      break;
    }
  }
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  } else if (*p == '+') {
    ++p;
  }
  const std::uint32_t limit = 0xFFFFFFFFu / radix;
  const std::uint32_t limit_digit = 0xFFFFFFFFu % radix;
  std::uint32_t value = 0;
  bool overflow = false;
  const char* digits = p;
  while (!dbcs_is_lead(byte_at(p)) && *p >= '0' && *p <= '9') {
    const std::uint32_t digit = static_cast<std::uint32_t>(*p - '0');
    if (value > limit || (value == limit && digit > limit_digit)) {
      overflow = true;
      value = 0;
    } else {
      value = value * radix + digit;
    }
    ++p;
  }
  if (end != nullptr) *end = const_cast<char*>(p == digits ? str : p);
  if (negative) {
    if (overflow || value > 2147483648u) return INT32_MIN;
    return static_cast<std::int32_t>(-static_cast<std::int64_t>(value));
  }
  if (overflow || value > 2147483647u) return INT32_MAX;
  return static_cast<std::int32_t>(value);
}

void dbcs_copy(char* dst, const char* src, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    if (dbcs_is_lead(byte_at(src + i))) {
      if (i + 1 == n) {
        dst[i] = ' ';  // its trail byte would not fit
        return;
      }
      dst[i] = src[i];
      dst[i + 1] = src[i + 1];
      i += 2;
    } else {
      dst[i] = src[i];
      ++i;
    }
  }
}

std::size_t dbcs_strcspn(const char* str, const char* set) {
  if (!dbcs_active) return std::strcspn(str, set);
  if (*set == '\0') return std::strlen(str);
  const char* stop = find_first_of_set(str, set);
  return stop != nullptr ? static_cast<std::size_t>(stop - str) : std::strlen(str);
}

char* dbcs_strpbrk(char* str, const char* set) {
  if (!dbcs_active) return std::strpbrk(str, set);
  if (*set == '\0') return nullptr;
  return const_cast<char*>(find_first_of_set(str, set));
}

int dbcs_memicmp(const void* a, const void* b, std::size_t n) {
  const unsigned char* left = static_cast<const unsigned char*>(a);
  const unsigned char* right = static_cast<const unsigned char*>(b);
  FoldState left_state;
  FoldState right_state;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = left_state.take(left[i]);
    const unsigned char y = right_state.take(right[i]);
    if (x != y) return sign_of(x, y);
  }
  return 0;
}

int dbcs_stricmp(const char* a, const char* b) {
  FoldState left_state;
  FoldState right_state;
  for (std::size_t i = 0;; ++i) {
    const unsigned char x = byte_at(a + i);
    const unsigned char y = byte_at(b + i);
    if (x == 0 || y == 0) return sign_of(x, y);
    const unsigned char fx = left_state.take(x);
    const unsigned char fy = right_state.take(y);
    if (fx != fy) return sign_of(fx, fy);
  }
}

const char* dbcs_strchr(const char* str, unsigned ch) {
  const unsigned char low = static_cast<unsigned char>(ch & 0xFF);
  const unsigned char lead = static_cast<unsigned char>((ch >> 8) & 0xFF);
  if (!dbcs_active) return std::strchr(str, static_cast<char>(low));
  if (ch == 0) return str + std::strlen(str);
  const bool pair = dbcs_is_lead(lead);
  for (const char* p = str; *p != '\0';) {
    if (dbcs_is_lead(byte_at(p))) {
      if (p[1] == '\0') return nullptr;
      if (pair && byte_at(p) == lead && byte_at(p + 1) == low) return p;
      p += 2;
    } else {
      if (!pair && byte_at(p) == low) return p;
      ++p;
    }
  }
  return nullptr;
}

char* dbcs_strchr(char* str, unsigned ch) {
  return const_cast<char*>(dbcs_strchr(static_cast<const char*>(str), ch));
}
