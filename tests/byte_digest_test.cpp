// The digest the writer compares a copy with its scan by: the same bytes give the same value
// however they are handed over, and the changes a file rewritten in place shows give another.
#include "library/byte_digest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Fills the buffer from a linear congruential generator modulo 2^32 with a fixed seed, so each run
// gets the same bytes and a shorter sample is a prefix of a longer one.
std::vector<std::uint8_t> sample(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t state = 12345;
  for (auto& b : bytes) {
    state = state * 1103515245u + 12345u;
    // Bits 16 to 23 are used because the low bits of a generator with a power-of-two modulus
    // repeat after very short periods.
    b = static_cast<std::uint8_t>(state >> 16);
  }
  return bytes;
}

// Feeds the bytes in order through one running digest. The last piece may be short: 1000 bytes in
// pieces of 64 are fifteen whole pieces and one of 40. `piece` must not be 0 for a non-empty
// input, or the loop would never advance.
std::uint64_t digest_in_pieces(const std::vector<std::uint8_t>& bytes, std::size_t piece) {
  ByteDigest digest = byte_digest_start();
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    byte_digest_add(&digest, bytes.data() + at, std::min(piece, bytes.size() - at));
  return byte_digest_value(&digest);
}

}  // namespace

TEST(ByteDigest, TheSameBytesGiveTheSameValueHoweverTheyAreCut) {
  const std::vector<std::uint8_t> bytes = sample(1000);
  const std::uint64_t whole = digest_in_pieces(bytes, bytes.size());
  // The sizes lie on both sides of 64 and at its double, and 999 leaves a last piece of a single
  // byte.
  for (std::size_t piece : {1u, 7u, 31u, 63u, 64u, 65u, 128u, 999u})
    EXPECT_EQ(digest_in_pieces(bytes, piece), whole) << piece;
  // The cuts at 0 and at 1000 each hand over one empty piece, which must leave the value as it
  // was.
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    ByteDigest digest = byte_digest_start();
    byte_digest_add(&digest, bytes.data(), cut);
    byte_digest_add(&digest, bytes.data() + cut, bytes.size() - cut);
    EXPECT_EQ(byte_digest_value(&digest), whole) << cut;
  }
}

TEST(ByteDigest, ChangedBytesGiveAnotherValue) {
  const std::vector<std::uint8_t> original = sample(4096);
  const std::uint64_t before = digest_in_pieces(original, original.size());
  const std::pair<const char*, std::function<void(std::vector<std::uint8_t>&)>> changes[] = {
      {"first bit", [](auto& b) { b[0] ^= 1; }},
      {"a bit at the end of a stripe", [](auto& b) { b[63] ^= 0x80; }},
      {"a bit in the tail", [](auto& b) { b.back() ^= 4; }},
      {"a byte in the middle", [](auto& b) { b[2000] += 1; }},
      {"two words of one lane swapped",
       [](auto& b) { std::swap_ranges(b.begin() + 64, b.begin() + 72, b.begin() + 128); }},
      {"two neighbouring words swapped",
       [](auto& b) { std::swap_ranges(b.begin() + 8, b.begin() + 16, b.begin() + 16); }},
      {"one more zero byte", [](auto& b) { b.push_back(0); }},
      {"one byte fewer", [](auto& b) { b.pop_back(); }},
      {"a stripe of zeros in place of its bytes",
       [](auto& b) { std::fill(b.begin() + 640, b.begin() + 704, 0); }},
  };
  for (const auto& [what, change] : changes) {
    // Each change starts from a fresh copy, so a difference comes from that change alone and not
    // from an earlier one.
    std::vector<std::uint8_t> changed = original;
    change(changed);
    EXPECT_NE(digest_in_pieces(changed, changed.size()), before) << what;
  }
  // Zeros of different lengths differ too.
  EXPECT_NE(digest_in_pieces(std::vector<std::uint8_t>(64), 64),
            digest_in_pieces(std::vector<std::uint8_t>(128), 128));
}
