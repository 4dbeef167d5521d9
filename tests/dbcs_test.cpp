// DBCS text routines with a Shift-JIS lead-byte table filled directly (0x81-0x9F, 0xE0-0xFC), and
// with no lead bytes, where every routine must equal its plain counterpart.
#include "text/dbcs.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frontend/program_flow.h"

namespace {

constexpr std::uint8_t SHIFT_JIS[] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};
constexpr std::uint8_t NONE[] = {0, 0};

// A kanji whose trail byte is a backslash, and one whose trail byte is a double quote.
const std::string KANJI_5C = "\x95\x5C";
const std::string KANJI_22 = "\x81\x22";

class DbcsActive : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(dbcs_init_from_ranges(SHIFT_JIS, sizeof SHIFT_JIS), 1); }
  void TearDown() override { dbcs_init_from_ranges(NONE, sizeof NONE); }
};

class DbcsInactive : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(dbcs_init_from_ranges(NONE, sizeof NONE), 0); }
};

TEST(DbcsTable, RangesFillTheTableUpToTheEndPair) {
  const std::uint8_t ranges[] = {0x81, 0x83, 0x90, 0x88 /* reversed: skipped */, 0xFE, 0xFE, 0,
                                 0,    0x40, 0x41 /* after the end pair */};
  EXPECT_EQ(dbcs_init_from_ranges(ranges, sizeof ranges), 1);
  for (unsigned c = 0; c < 256; ++c) {
    const bool lead = (c >= 0x81 && c <= 0x83) || c == 0xFE;
    EXPECT_EQ(dbcs_is_lead(static_cast<unsigned char>(c)), lead) << c;
  }
  EXPECT_EQ(dbcs_init_from_ranges(NONE, sizeof NONE), 0);
  EXPECT_EQ(dbcs_active, 0);
  EXPECT_FALSE(dbcs_is_lead(0x81));
  // A truncated answer ends where the buffer ends.
  const std::uint8_t odd[] = {0x81, 0x82, 0xE0};
  EXPECT_EQ(dbcs_init_from_ranges(odd, sizeof odd), 1);
  EXPECT_TRUE(dbcs_is_lead(0x82));
  EXPECT_FALSE(dbcs_is_lead(0xE0));
  dbcs_init_from_ranges(NONE, sizeof NONE);
}

TEST(DbcsTable, InitWithoutLeadBytesInTheCodePageLeavesDbcsInactive) {
  const char* saved = std::getenv("LC_ALL");
  const std::string previous = saved != nullptr ? saved : "";
  setenv("LC_ALL", "C", 1);
  dbcs_lead_table[0x81] = 1;
  EXPECT_EQ(load_lead_bytes(), 0);
  EXPECT_EQ(dbcs_active, 0);
  EXPECT_FALSE(dbcs_is_lead(0x81));
  if (saved != nullptr) {
    setenv("LC_ALL", previous.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
}

TEST_F(DbcsActive, StrtolSkipsBothBlanksAndSaturates) {
  struct Case {
    std::string text;
    std::int32_t value;
    std::size_t end;
  };
  const Case cases[] = {
      {"\x81@12", 12, 4},
      {" \x81\x40 +7x", 7, 6},
      {"-2147483648", INT32_MIN, 11},
      {"-2147483649", INT32_MIN, 11},
      {"2147483647", INT32_MAX, 10},
      {"2147483648", INT32_MAX, 10},
      {"4294967295", INT32_MAX, 10},
      {"4294967296", INT32_MAX, 10},
      {"99999999999999999999", INT32_MAX, 20},
      {"-0", 0, 2},
      {"\t5", 0, 0},  // a tab is no blank here
      {"abc", 0, 0},
      {"-", 0, 0},
      {"1024:", 1024, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char* end = nullptr;
    EXPECT_EQ(dbcs_strtol(c.text.c_str(), &end, 10), c.value);
    EXPECT_EQ(static_cast<std::size_t>(end - c.text.c_str()), c.end);
  }
  EXPECT_EQ(dbcs_strtol("42", nullptr, 10), 42);
}

TEST_F(DbcsActive, StrchrNeverFindsATrailByte) {
  std::string s = "ab" + KANJI_22 + "c";
  EXPECT_EQ(dbcs_strchr(s.data(), '"'), nullptr);
  EXPECT_EQ(dbcs_strchr(s.data(), 'c'), s.data() + 4);
  EXPECT_EQ(dbcs_strchr(s.data(), 0), s.data() + s.size());
  // A pair is searched as a pair.
  EXPECT_EQ(dbcs_strchr(s.data(), 0x8122), s.data() + 2);
  std::string q = KANJI_22 + "\"";
  EXPECT_EQ(dbcs_strchr(q.data(), '"'), q.data() + 2);
  // Backslash as trail byte, and a dangling lead byte that ends the search.
  std::string path = "dir" + KANJI_5C + "x";
  EXPECT_EQ(dbcs_strchr(path.data(), '\\'), nullptr);
  std::string dangling = "ab\x95";
  EXPECT_EQ(dbcs_strchr(dangling.data(), 'z'), nullptr);
}

TEST_F(DbcsActive, CopyBlanksALeadByteCutOffByTheCount) {
  const std::string src = "abcd\x95\x5Cxy";
  char dst[8];
  std::memset(dst, '#', sizeof dst);
  dbcs_copy(dst, src.c_str(), 5);
  EXPECT_EQ(std::string(dst, 6), "abcd #");
  dbcs_copy(dst, src.c_str(), 6);
  EXPECT_EQ(std::string(dst, 6), "abcd\x95\x5C");
  // The terminator is not looked for.
  const char with_nul[] = {'a', '\0', 'b'};
  dbcs_copy(dst, with_nul, 3);
  EXPECT_EQ(std::string(dst, 3), std::string(with_nul, 3));
}

TEST_F(DbcsActive, PrevCharStepsBackOverWholeCharacters) {
  const std::string s = "a" + KANJI_5C + "b" + KANJI_22;  // a, pair at 1, b at 3, pair at 4
  const char* p = s.c_str();
  EXPECT_EQ(dbcs_prev_char(p, p + 3), p + 1) << "behind a pair: its lead byte";
  EXPECT_EQ(dbcs_prev_char(p, p + 4), p + 3) << "behind a single byte after a pair";
  EXPECT_EQ(dbcs_prev_char(p, p + 6), p + 4);
  EXPECT_EQ(dbcs_prev_char(p, p + 1), p);
  EXPECT_EQ(dbcs_prev_char(p, p), p);
}

TEST_F(DbcsActive, FindLastOfSkipsTrailBytesAndBlanksADanglingLead) {
  std::string name = "C:\\SRC\\" + KANJI_5C;
  EXPECT_EQ(dbcs_find_last_of(name.data(), "\\/:"), name.data() + 6);
  std::string plain = "abc";
  EXPECT_EQ(dbcs_find_last_of(plain.data(), "\\/:"), nullptr);
  std::string empty;
  EXPECT_EQ(dbcs_find_last_of(empty.data(), "\\"), nullptr);
  std::string dangling = "a.b\x95";
  EXPECT_EQ(dbcs_find_last_of(dangling.data(), "."), dangling.data() + 1);
  EXPECT_EQ(dangling, "a.b ");
}

TEST_F(DbcsActive, CutDanglingRemovesOnlyAnIncompletePair) {
  std::string dangling = "ab\x95";
  dbcs_cut_dangling(dangling.data());
  EXPECT_STREQ(dangling.c_str(), "ab");
  std::string complete = "ab" + KANJI_5C;
  dbcs_cut_dangling(complete.data());
  EXPECT_STREQ(complete.c_str(), ("ab" + KANJI_5C).c_str());
  // 0x95 0x81: the second byte is a trail byte, not a lead byte left dangling.
  std::string trail_looks_lead = "a\x95\x81";
  dbcs_cut_dangling(trail_looks_lead.data());
  EXPECT_STREQ(trail_looks_lead.c_str(), "a\x95\x81");
}

TEST_F(DbcsActive, SpanAndSearchStopAtTheDoubleByteBlankOnly) {
  const std::string separators = std::string(" ,;") + DBCS_BLANK;
  const std::string field = "MYLIB" + std::string(DBCS_BLANK) + "+A";
  EXPECT_EQ(dbcs_strcspn(field.c_str(), separators.c_str()), 5u);
  // Without the double-byte blank in the set the pair is part of the name.
  EXPECT_EQ(dbcs_strcspn(field.c_str(), " ,;"), field.size());
  // A pair sharing the blank's lead byte but not its trail byte is no separator; nor is a pair
  // whose trail byte is a single-byte separator.
  const std::string other =
      "A\x81\x41"
      "B\x81,"
      "C D";
  EXPECT_EQ(dbcs_strcspn(other.c_str(), separators.c_str()), 7u);
  std::string search = other;
  EXPECT_EQ(dbcs_strpbrk(search.data(), separators.c_str()), search.data() + 7);
  std::string blank_pair = "ab" + std::string(DBCS_BLANK);
  EXPECT_EQ(dbcs_strpbrk(blank_pair.data(), separators.c_str()), blank_pair.data() + 2);
  EXPECT_EQ(dbcs_strcspn("abc", ""), 3u);
  EXPECT_EQ(dbcs_strcspn("", " "), 0u);
  std::string none = "abc";
  EXPECT_EQ(dbcs_strpbrk(none.data(), ""), nullptr);
  EXPECT_EQ(dbcs_strpbrk(none.data(), " "), nullptr);
}

TEST_F(DbcsActive, ComparisonsFoldSingleBytesButNeverTrailBytes) {
  EXPECT_EQ(dbcs_stricmp("/Work/MyLib.LIB", "/work/mylib.lib"), 0);
  // 0x95 'a' and 0x95 'A' are two different kanji.
  EXPECT_NE(dbcs_stricmp("x\x95"
                         "a",
                         "x\x95"
                         "A"),
            0);
  EXPECT_NE(dbcs_memicmp("\x95"
                         "a",
                         "\x95"
                         "A",
                         2),
            0);
  EXPECT_EQ(dbcs_memicmp(".lib", ".LIB", 4), 0);
  EXPECT_EQ(dbcs_memicmp("a\0b", "A\0B", 3), 0) << "the terminator does not end it";
  EXPECT_NE(dbcs_memicmp("a\0b", "A\0c", 3), 0);
  EXPECT_LT(dbcs_stricmp("ab", "abc"), 0);
  EXPECT_GT(dbcs_stricmp("abc", "AB"), 0);
  EXPECT_EQ(dbcs_stricmp("", ""), 0);
}

TEST_F(DbcsInactive, EveryRoutineEqualsItsPlainCounterpart) {
  const char* texts[] = {"",           "abc",         " \t-12x", "a\x95\\b\x81", "MYLIB\x81\x40+A",
                         "2147483648", "-2147483649", "\x81@12", "4294967296"};
  const std::string blank_set = std::string(" ,") + DBCS_BLANK;
  const char* sets[] = {"", " ", "\\/:", blank_set.c_str()};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    std::string copy = text;
    char* plain_end = nullptr;
    char* end = nullptr;
    long plain = std::strtol(text, &plain_end, 10);
    plain = plain > INT32_MAX ? INT32_MAX : (plain < INT32_MIN ? INT32_MIN : plain);
    EXPECT_EQ(dbcs_strtol(text, &end, 10), plain);
    EXPECT_EQ(end, plain_end);
    for (const char* set : sets) {
      EXPECT_EQ(dbcs_strcspn(text, set), std::strcspn(text, set));
      EXPECT_EQ(dbcs_strpbrk(copy.data(), set), std::strpbrk(copy.data(), set));
    }
    for (int ch : {0, int{'\\'}, int{'b'}, 0x81, 0x40}) {
      EXPECT_EQ(dbcs_strchr(copy.data(), static_cast<unsigned>(ch)), std::strchr(copy.data(), ch));
    }
    const std::size_t length = copy.size();
    if (length > 0) {
      EXPECT_EQ(dbcs_prev_char(copy.data(), copy.data() + length), copy.data() + length - 1);
    }
    char dst[32] = {};
    dbcs_copy(dst, text, length);
    EXPECT_EQ(std::string(dst, length), copy);
    dbcs_cut_dangling(copy.data());
    EXPECT_EQ(copy, text);
    char* last = dbcs_find_last_of(copy.data(), "\\");
    EXPECT_EQ(last, std::strrchr(copy.data(), '\\'));
    EXPECT_EQ(copy, text);
  }
  // The pair form of a character is searched as its low byte when no byte leads.
  std::string s = "a\x81\x22";
  EXPECT_EQ(dbcs_strchr(s.data(), 0x8122), s.data() + 2);
  EXPECT_EQ(dbcs_stricmp("x\x95"
                         "a",
                         "X\x95"
                         "A"),
            0);
  EXPECT_EQ(dbcs_memicmp("\x95"
                         "a",
                         "\x95"
                         "A",
                         2),
            0);
}

}  // namespace
