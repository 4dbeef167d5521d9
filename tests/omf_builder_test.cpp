// The fixture maker itself: records other tests rely on carry the right length and checksum, and
// libraries put modules on page boundaries.
#include "tests/omf_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

namespace {

// Adds the bytes modulo 256. A record passes when the total is 0, because its last byte is chosen
// to complete the sum.
std::uint8_t byte_sum(const std::string& bytes) {
  std::uint8_t sum = 0;
  for (char c : bytes) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  return sum;
}

TEST(OmfBuilder, RecordsCarryLengthAndChecksum) {
  // In hex the first seven bytes add up to 1AE, and 52 brings that to 200, whose low byte is 0.
  // The size 8 is passed because the text holds a zero byte; the literal is split so that \x03
  // does not take in the hex digits abc.
  EXPECT_EQ(omf::theadr("abc"), std::string("\x80\x05\x00\x03"
                                            "abc\x52",
                                            8));
  for (const std::string& r : {omf::pubdef({{"x", 1}}, {0, 0, 0x1234}), omf::modend(),
                               omf::comdef({{"c", 300, omf::COMMUNAL_FAR, 2}}),
                               omf::extdef({{"e", 200}}), omf::weak_externals({{1, 2}})}) {
    ASSERT_GE(r.size(), 4u);
    // The length field leaves out the type byte and its own two bytes, hence the 3.
    EXPECT_EQ((static_cast<std::uint8_t>(r[1]) | static_cast<std::uint8_t>(r[2]) << 8) + 3u,
              r.size());
    EXPECT_EQ(byte_sum(r), 0);
  }
}

TEST(OmfBuilder, LibraryPlacesModulesOnPages) {
  std::vector<std::uint32_t> offsets;
  omf::LibraryOptions options;
  options.page_size = 32;
  std::string a = omf::object_module("a", {"pa"});
  std::string lib = omf::library({a, omf::object_module("b")}, options, &offsets);
  ASSERT_EQ(offsets.size(), 2u);
  EXPECT_EQ(offsets[0], 32u);
  // The size is rounded up to whole pages: a module of 33 bytes would take 64.
  EXPECT_EQ(offsets[1], 32u + (a.size() + 31) / 32 * 32);
  EXPECT_EQ(static_cast<std::uint8_t>(lib[0]), 0xF0);
  // The header record fills one page: 29 and the 3 bytes before the counted part make 32.
  EXPECT_EQ(static_cast<std::uint8_t>(lib[1]) | static_cast<std::uint8_t>(lib[2]) << 8, 29);
  EXPECT_EQ(lib.size() % 512, 0u);
}

TEST(OmfBuilder, FieldsReadBackAsWrittenAndNotBeyondTheBytes) {
  const std::string bytes = omf::u8(0x11) + omf::u32(0xCAFEBABE) + omf::u16(0xBEEF);
  EXPECT_EQ(omf::u32_at(bytes, 1), 0xCAFEBABEu);
  EXPECT_EQ(omf::u16_at(bytes, 5), 0xBEEFu);
  // Low byte first: 0x11, then 0xBE, the lowest byte of the 32-bit value.
  EXPECT_EQ(omf::u16_at(bytes, 0), 0xBE11u);
  EXPECT_THROW(omf::u16_at(bytes, 6), std::out_of_range);
  EXPECT_THROW(omf::u32_at(bytes, 4), std::out_of_range);
}

}  // namespace
