// A 64-bit digest of a run of bytes handed over in pieces of any size: the same bytes give the
// same value however they are cut. The writer compares the digest of each module's bytes as it
// copies them with the one taken while the module was scanned, so that a file rewritten in place
// between the two is caught. It guards against accidents, not against an adversary.
#pragma once

#include <cstddef>
#include <cstdint>

struct ByteDigest {
  std::uint64_t lanes[4];
  std::uint64_t total;        // bytes added
  std::uint8_t stash[32];     // the bytes of an unfinished stripe
  std::uint32_t stashed;
};

ByteDigest byte_digest_start();
void byte_digest_add(ByteDigest* digest, const std::uint8_t* bytes, std::size_t count);
std::uint64_t byte_digest_value(const ByteDigest* digest);
