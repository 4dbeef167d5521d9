// The hashed dictionary that linkers search: names to module pages, in a prime number of blocks.
#pragma once

#include <cstdint>
#include <memory>

#include "library/format.h"
#include "library/model.h"

struct DictionaryHash {
  std::uint16_t block_index;
  std::uint16_t bucket_index;
  std::uint16_t block_step;
  std::uint16_t bucket_step;
};

// One 512-byte block while it is being filled.
inline constexpr std::uint16_t DICTIONARY_FREE_FULL = 0xFFFF;
struct DictionaryBlock {
  std::uint8_t buckets[DICTIONARY_BUCKETS];  // word offset of the entry, 0 = empty
  std::uint16_t free_offset;                 // byte offset of the free space, or FULL
  SymbolEntry* entries[DICTIONARY_BUCKETS];
  std::uint16_t tags[DICTIONARY_BUCKETS];  // dictionary_hash_tag of the entry's name
  std::uint64_t taken;                     // bit b set: bucket b holds an entry
};

// The four raw hash values of a name, which do not depend on the block count; a layout that
// tries several counts computes them once a name.
struct DictionaryHashSeed {
  std::uint16_t x, y, e, d;
};

std::uint32_t dictionary_prime(std::uint32_t blocks);
DictionaryHashSeed dictionary_hash_seed(const char* name, std::size_t length);
DictionaryHash dictionary_hash_at(DictionaryHashSeed seed, std::uint32_t blocks);
// Names that compare equal (in either letter case) have equal seeds and so equal tags: a probe
// compares a name only where the tags agree, without reaching into every entry it passes.
inline std::uint16_t dictionary_hash_tag(DictionaryHashSeed seed) {
  return static_cast<std::uint16_t>(seed.y ^ ((seed.e << 7) | (seed.e >> 9)));
}
DictionaryHash dictionary_hash(const char* name, std::size_t length, std::uint32_t blocks);

// The format's placement of every name of the context, in library order, into `table` of
// `blocks` blocks (cleared by the caller): the first empty bucket from the name's own in the
// first block along its sequence with room, a block without room marked full on the way. Returns
// Result::OK, Result::WARNING (a duplicate was met; message 2 when report_duplicates),
// Result::DICTIONARY_FULL, or Result::NO_MEMORY after message 10 with ContextStatus::FAILED. The layout
// below places with it at every count it tries.
[[nodiscard]] Result dictionary_place(LibraryContext* context, std::uint32_t blocks,
                                      DictionaryBlock* table, bool report_duplicates);
void dictionary_table_clear(DictionaryBlock* table, std::uint32_t blocks);

// How a linker looks a name up in a finished table: the plain probe starts every block at the
// name's bucket index; the carried probe (Watcom-family linkers) starts the next block at the
// bucket where it left the previous one.
enum class DictionaryProbe { PLAIN, CARRIED };
bool dictionary_probe_finds(const DictionaryBlock* table, std::uint32_t blocks, const char* name,
                            std::size_t length, bool case_sensitive, DictionaryProbe probe);

// The whole placement of the context's modules with its retries; the chosen block count in
// *blocks and the table in *table. Result::OK, Result::WARNING,
// or Result::DICTIONARY_FULL / Result::NO_MEMORY after message 17 / 10 with ContextStatus::FAILED. Every
// name is found by both probes unless the search finds no count that allows it; then the
// placement the carried probe finds best is kept, every name still found by the plain probe, and
// message 85 counts the names the carried probe misses (the result is not changed by it).
[[nodiscard]] Result dictionary_layout(LibraryContext* context, std::uint32_t* blocks,
                                       std::unique_ptr<DictionaryBlock[]>* table);

[[nodiscard]] Result dictionary_write(LibraryContext* context);
