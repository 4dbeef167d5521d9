// Four lanes, each taking every fourth 8-byte word of 32-byte stripes with a multiply and a
// rotation, then folded with the length: a few cycles per 32 bytes, which keeps the digest far
// below the cost of reading the bytes. Bytes short of a stripe wait in the stash.
#include "library/byte_digest.h"

#include <bit>
#include <cstring>

namespace {

constexpr std::uint64_t PRIME_1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t PRIME_2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t PRIME_3 = 0x165667B19E3779F9ULL;
constexpr std::size_t STRIPE = 32;

constexpr std::uint64_t rotate_left(std::uint64_t value, int bits) {
  return (value << bits) | (value >> (64 - bits));
}

// Little-endian on every host, so that a digest means the same everywhere; one load where the
// host is little-endian.
std::uint64_t word_at(const std::uint8_t* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

std::uint64_t mix(std::uint64_t lane, std::uint64_t word) {
  return rotate_left(lane + word * PRIME_2, 31) * PRIME_1;
}

void take_stripes(ByteDigest* digest, const std::uint8_t* bytes, std::size_t stripes) {
  // The lanes in locals, so that the four chains run side by side in registers.
  std::uint64_t a = digest->lanes[0], b = digest->lanes[1], c = digest->lanes[2],
                d = digest->lanes[3];
  for (; stripes != 0; --stripes, bytes += STRIPE) {
    a = mix(a, word_at(bytes));
    b = mix(b, word_at(bytes + 8));
    c = mix(c, word_at(bytes + 16));
    d = mix(d, word_at(bytes + 24));
  }
  digest->lanes[0] = a;
  digest->lanes[1] = b;
  digest->lanes[2] = c;
  digest->lanes[3] = d;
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
    take_stripes(digest, digest->stash, 1);
    digest->stashed = 0;
  }
  take_stripes(digest, bytes, count / STRIPE);
  bytes += count / STRIPE * STRIPE;
  count %= STRIPE;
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
