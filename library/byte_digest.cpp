// Four lanes, each taking every fourth 8-byte word of 32-byte stripes with a multiply and a
// rotation, then folded with the length: a few cycles per 32 bytes, which keeps the digest far
// below the cost of reading the bytes. Bytes short of a stripe wait in the stash.
#include "library/byte_digest.h"

#include <cstring>

namespace {

constexpr std::uint64_t PRIME_1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t PRIME_2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t PRIME_3 = 0x165667B19E3779F9ULL;
constexpr std::size_t STRIPE = 32;

constexpr std::uint64_t rotate_left(std::uint64_t value, int bits) {
  return (value << bits) | (value >> (64 - bits));
}

std::uint64_t word_at(const std::uint8_t* bytes) {
  std::uint64_t word = 0;
  for (int i = 7; i >= 0; --i) word = (word << 8) | bytes[i];  // little-endian on every host
  return word;
}

std::uint64_t mix(std::uint64_t lane, std::uint64_t word) {
  return rotate_left(lane + word * PRIME_2, 31) * PRIME_1;
}

void take_stripe(ByteDigest* digest, const std::uint8_t* stripe) {
  for (int lane = 0; lane < 4; ++lane)
    digest->lanes[lane] = mix(digest->lanes[lane], word_at(stripe + 8 * lane));
}

}  // namespace

ByteDigest byte_digest_start() {
  ByteDigest digest{};
  digest.lanes[0] = PRIME_1 + PRIME_2;
  digest.lanes[1] = PRIME_2;
  digest.lanes[2] = 0;
  digest.lanes[3] = 0 - PRIME_1;
  return digest;
}

void byte_digest_add(ByteDigest* digest, const std::uint8_t* bytes, std::size_t count) {
  digest->total += count;
  if (digest->stashed != 0) {
    std::size_t piece = STRIPE - digest->stashed;
    if (piece > count) piece = count;
    std::memcpy(digest->stash + digest->stashed, bytes, piece);
    digest->stashed += static_cast<std::uint32_t>(piece);
    bytes += piece;
    count -= piece;
    if (digest->stashed < STRIPE) return;
    take_stripe(digest, digest->stash);
    digest->stashed = 0;
  }
  for (; count >= STRIPE; bytes += STRIPE, count -= STRIPE) take_stripe(digest, bytes);
  std::memcpy(digest->stash, bytes, count);
  digest->stashed = static_cast<std::uint32_t>(count);
}

std::uint64_t byte_digest_value(const ByteDigest* digest) {
  std::uint64_t value = rotate_left(digest->lanes[0], 1) + rotate_left(digest->lanes[1], 7) +
                        rotate_left(digest->lanes[2], 12) + rotate_left(digest->lanes[3], 18);
  value ^= digest->total * PRIME_3;
  // The stashed tail, a byte at a time, and a final avalanche so that every input bit reaches
  // every output bit.
  for (std::uint32_t i = 0; i < digest->stashed; ++i)
    value = rotate_left(value ^ (digest->stash[i] * PRIME_3), 11) * PRIME_1;
  value ^= value >> 33;
  value *= PRIME_2;
  value ^= value >> 29;
  value *= PRIME_3;
  value ^= value >> 32;
  return value;
}
