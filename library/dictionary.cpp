// The dictionary: the hashed index a linker reads to find the module that defines a name.
//
// It is a table of B blocks of 512 bytes. Each block has 37 buckets; a bucket holds the word
// offset of one entry (length byte, name, page of the module) stored behind the bucket table.
// A name is hashed, together with its length, into four values: the block to try first, the
// bucket to try first, and the steps by which a search moves on to the next bucket of a block
// and to the next block. Because 37 is prime and B is prime, any non-zero step visits every
// bucket of a block and every block of the table before it repeats, so a name is found wherever
// free space was left. That is why the block count is always a prime (2 to 509; the header's
// 16-bit field and linkers' tables stop there).
//
// Placement is a pure function of the names in library order and B: it either places every
// name or reports the table full. dictionary_layout sits around it and searches the counts.
// Linkers walk the table in two ways: the standard probe starts every block of its
// sequence at the name's own bucket; the Watcom-family probe carries the bucket where it left
// one block into the next. Both agree in a name's first block, so only names that overflow can
// be missed by the carried probe. When the format's placement leaves such a name, a placement
// made for both probes is tried at the same count (see place_for_both_probes); a library whose
// names the carried probe finds is placed exactly as the format places it.
#include "library/dictionary.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/messages.h"
#include "library/ext_dictionary.h"

namespace {

constexpr std::array<std::uint16_t, 97> PRIMES = {
    2,   3,   5,   7,   11,  13,  17,  19,  23,  29,  31,  37,  41,  43,  47,  53,  59,
    61,  67,  71,  73,  79,  83,  89,  97,  101, 103, 107, 109, 113, 127, 131, 137, 139,
    149, 151, 157, 163, 167, 173, 179, 181, 191, 193, 197, 199, 211, 223, 227, 229, 233,
    239, 241, 251, 257, 263, 269, 271, 277, 281, 283, 293, 307, 311, 313, 317, 331, 337,
    347, 349, 353, 359, 367, 373, 379, 383, 389, 397, 401, 409, 419, 421, 431, 433, 439,
    443, 449, 457, 461, 463, 467, 479, 487, 491, 499, 503, 509};
static_assert(PRIMES.back() == DICTIONARY_BLOCKS_MAX);

constexpr std::uint16_t rotate_left2(std::uint16_t v) {
  return static_cast<std::uint16_t>((v << 2) | (v >> 14));
}
constexpr std::uint16_t rotate_right2(std::uint16_t v) {
  return static_cast<std::uint16_t>((v >> 2) | (v << 14));
}

// The next bucket or block along a probe sequence; steps are below their modulus.
inline std::uint32_t step_on(std::uint32_t at, std::uint32_t step, std::uint32_t modulus) {
  at += step;
  return at >= modulus ? at - modulus : at;
}

bool names_equal(const char* a, std::size_t a_length, const char* b, std::size_t b_length,
                 bool case_sensitive) {
  return a_length == b_length && symbol_names_equal(a, b, a_length, case_sensitive);
}

bool block_full(const DictionaryBlock& block) {
  return block.free_offset == DICTIONARY_FREE_FULL || block.free_offset >= DICTIONARY_BLOCK_SIZE;
}

// Message 2: the module as the listing names it, the name, the module's file.
void report_duplicate(MessageSink* sink, const SymbolEntry* symbol) {
  const ModuleEntry* module = symbol->module;
  char module_name[256];
  const std::string_view shown = module ? module_shown_name(module) : std::string_view{};
  shown.copy(module_name, shown.size());  // an empty view may have no data at all
  module_name[shown.size()] = '\0';
  NameBuffer file_name = "";
  if (module && module->source) source_file_path(module->source, file_name);
  const char* insertions[3] = {module_name, symbol->name(), file_name};
  engine_message(sink, MessageId::DUPLICATE_SYMBOL, 3, insertions);
}

std::unique_ptr<DictionaryBlock[]> table_create(std::uint32_t blocks) {
  std::unique_ptr<DictionaryBlock[]> table(new (std::nothrow) DictionaryBlock[blocks]);
  if (table) dictionary_table_clear(table.get(), blocks);
  return table;
}

// The bucket after each bucket for each bucket step: the walks within a block are the hottest
// loop of a layout, and a look-up is cheaper than the step and its wrap.
using BucketSteps = std::array<std::array<std::uint8_t, DICTIONARY_BUCKETS>, DICTIONARY_BUCKETS>;
constexpr BucketSteps make_bucket_steps() {
  BucketSteps next{};
  for (std::size_t step = 0; step < DICTIONARY_BUCKETS; ++step)
    for (std::size_t bucket = 0; bucket < DICTIONARY_BUCKETS; ++bucket)
      next[step][bucket] = static_cast<std::uint8_t>((bucket + step) % DICTIONARY_BUCKETS);
  return next;
}
constexpr BucketSteps BUCKET_NEXT = make_bucket_steps();

// One block of a walk from `bucket` by `step`: whether `matches` accepted an entry (FOUND), an
// empty bucket ended the walk (ENDED: the block is not marked full), or the walk leaves the block
// (PASSED), with `bucket` where it leaves: its empty bucket, or after all 37 the one it entered.
enum class BlockWalk { FOUND, ENDED, PASSED };
template <typename Matches>
BlockWalk walk_block(const DictionaryBlock& block, std::uint32_t& bucket, std::uint32_t step,
                     Matches matches) {
  for (std::size_t left = DICTIONARY_BUCKETS; left > 0; --left) {
    if (block.buckets[bucket] == 0) return block_full(block) ? BlockWalk::PASSED : BlockWalk::ENDED;
    if (matches(block, bucket)) return BlockWalk::FOUND;
    bucket = BUCKET_NEXT[step][bucket];
  }
  return BlockWalk::PASSED;
}

// One walk along a name's probe sequence in a finished table, the way a linker looks it up:
// true when `matches` accepts an entry before the walk ends. The plain probe starts every block
// at the name's bucket; the carried one goes on from the bucket where it left the block before
// (after all 37 buckets that is the bucket it entered with). An empty bucket ends the walk unless
// its block is marked full.
template <typename Matches>
bool probe_walk(const DictionaryBlock* table, std::uint32_t blocks, const DictionaryHash& hash,
                DictionaryProbe probe, Matches matches, std::uint32_t last_block = UINT32_MAX) {
  std::uint32_t block_index = hash.block_index;
  std::uint32_t bucket = hash.bucket_index;
  for (std::uint32_t tried_blocks = 0; tried_blocks < blocks; ++tried_blocks) {
    const DictionaryBlock& block = table[block_index];
    if (probe == DictionaryProbe::PLAIN) bucket = hash.bucket_index;
    const BlockWalk walked = walk_block(block, bucket, hash.bucket_step, matches);
    if (walked != BlockWalk::PASSED) return walked == BlockWalk::FOUND;
    if (block_index == last_block) return false;
    block_index = step_on(block_index, hash.block_step, blocks);
  }
  return false;
}

// Whether a probe reaches the entry of `symbol`, which is in block `home`; names are unique in
// the table, so meeting its entry is finding it, and a probe that has left its block without it
// never comes back there.
auto holds(const SymbolEntry* symbol) {
  return [symbol](const DictionaryBlock& block, std::uint32_t bucket) {
    return block.entries[bucket] == symbol;
  };
}

bool probe_reaches(const DictionaryBlock* table, std::uint32_t blocks, const DictionaryHash& hash,
                   const SymbolEntry* symbol, DictionaryProbe probe, std::uint32_t home) {
  return probe_walk(table, blocks, hash, probe, holds(symbol), home);
}

// The names of the context in library order (module by module, each module's chain) as
// contiguous arrays, so that every block count a layout tries walks flat memory, not symbol
// chains. Whether a name repeats an earlier one does not depend on the block count either: a
// repeated name is met by the placement at the entry of its first holder wherever that went,
// so it is found once, here, and a placement only looks for empty buckets.
struct LayoutNames {
  std::size_t count = 0;
  std::unique_ptr<SymbolEntry*[]> symbols;
  std::unique_ptr<DictionaryHashSeed[]> seeds;
  std::unique_ptr<bool[]> duplicate;
  std::unique_ptr<DictionaryHash[]> hashes;  // at the block count being tried
  // The names placed, longest entry first and in library order among equals: the order of the
  // placement for both probes.
  std::unique_ptr<std::uint32_t[]> longest_first;
  std::size_t unique_count = 0;
  std::uint64_t unique_bytes = 0;  // entry bytes of the names placed
};

std::uint32_t seed_mix(DictionaryHashSeed seed) {
  std::uint32_t v = (static_cast<std::uint32_t>(seed.x) << 16 | seed.y) * 0x9E3779B1u;
  return v ^ ((static_cast<std::uint32_t>(seed.e) << 16 | seed.d) * 0x85EBCA77u);
}

// A counting sort by entry size: sizes are even and at most that of a 255-byte name.
void sort_longest_first(LayoutNames* names) {
  constexpr std::size_t SIZES = dictionary_entry_size(255) / 2 + 1;
  std::array<std::size_t, SIZES + 1> start{};
  for (std::size_t i = 0; i < names->count; ++i)
    if (!names->duplicate[i])
      ++start[SIZES - dictionary_entry_size(names->symbols[i]->name_length) / 2];
  std::size_t at = 0;
  for (std::size_t& s : start) {
    const std::size_t here = s;
    s = at;
    at += here;
  }
  for (std::size_t i = 0; i < names->count; ++i)
    if (!names->duplicate[i])
      names->longest_first[start[SIZES - dictionary_entry_size(names->symbols[i]->name_length) /
                                          2]++] = static_cast<std::uint32_t>(i);
}

bool layout_names_create(const LibraryContext* context, LayoutNames* names) {
  std::size_t count = 0;
  for (const ModuleEntry* module = context->first_module; module; module = module->next)
    for (const SymbolEntry* s = module->first_symbol; s; s = s->next_in_module) ++count;
  names->count = count;
  names->symbols.reset(new (std::nothrow) SymbolEntry*[count]);
  names->seeds.reset(new (std::nothrow) DictionaryHashSeed[count]);
  names->duplicate.reset(new (std::nothrow) bool[count]);
  names->hashes.reset(new (std::nothrow) DictionaryHash[count]);
  names->longest_first.reset(new (std::nothrow) std::uint32_t[count]);
  std::size_t slots = 16;
  while (slots < 2 * count) slots *= 2;
  std::unique_ptr<std::uint32_t[]> index(new (std::nothrow) std::uint32_t[slots]);
  if (!names->symbols || !names->seeds || !names->duplicate || !names->hashes ||
      !names->longest_first || !index)
    return false;
  std::memset(index.get(), 0, slots * sizeof(std::uint32_t));  // 0 = free, else name + 1

  bool case_sensitive = library_case_sensitive(context);
  std::size_t i = 0;
  for (ModuleEntry* module = context->first_module; module; module = module->next) {
    for (SymbolEntry* s = module->first_symbol; s; s = s->next_in_module, ++i) {
      DictionaryHashSeed seed = dictionary_hash_seed(s->name(), s->name_length);
      names->symbols[i] = s;
      names->seeds[i] = seed;
      names->duplicate[i] = false;
      // Equal names have equal seeds, so they meet along one run of slots.
      std::size_t slot = seed_mix(seed) & (slots - 1);
      while (index[slot] != 0) {
        const std::size_t j = index[slot] - 1;
        const SymbolEntry* held = names->symbols[j];
        const DictionaryHashSeed other = names->seeds[j];
        if (other.x == seed.x && other.y == seed.y && other.e == seed.e && other.d == seed.d &&
            names_equal(held->name(), held->name_length, s->name(), s->name_length,
                        case_sensitive)) {
          names->duplicate[i] = true;
          break;
        }
        slot = (slot + 1) & (slots - 1);
      }
      if (names->duplicate[i]) continue;
      index[slot] = static_cast<std::uint32_t>(i + 1);
      ++names->unique_count;
      names->unique_bytes += dictionary_entry_size(s->name_length);
    }
  }
  sort_longest_first(names);
  return true;
}

void layout_names_hash(LayoutNames* names, std::uint32_t blocks) {
  for (std::size_t i = 0; i < names->count; ++i)
    names->hashes[i] = dictionary_hash_at(names->seeds[i], blocks);
}

// A count that has fewer buckets than names, or fewer entry bytes than the names need, fails
// whatever the placement does.
bool layout_can_hold(const LayoutNames& names, std::uint32_t blocks) {
  return names.unique_count <= std::uint64_t{blocks} * DICTIONARY_BUCKETS &&
         names.unique_bytes <=
             std::uint64_t{blocks} * (DICTIONARY_BLOCK_SIZE - DICTIONARY_FIRST_ENTRY);
}

// The first empty bucket of a block from `bucket` on by `step`, or -1 when all 37 are taken.
// A block with no empty bucket is told by its mask alone.
constexpr std::uint64_t ALL_BUCKETS_TAKEN = (std::uint64_t{1} << DICTIONARY_BUCKETS) - 1;
int first_empty_bucket(const DictionaryBlock& block, std::uint32_t bucket, std::uint32_t step) {
  const std::uint64_t taken = block.taken;
  if (taken == ALL_BUCKETS_TAKEN) return -1;
  const std::uint8_t* next = BUCKET_NEXT[step].data();
  while (taken >> bucket & 1) bucket = next[bucket];
  return static_cast<int>(bucket);
}

// A block marked full has no room, whatever its entries leave: its free offset is the mark, and
// the room behind it would wrap around.
bool has_room(const DictionaryBlock& block, const SymbolEntry* symbol) {
  return block.free_offset <= DICTIONARY_BLOCK_SIZE &&
         DICTIONARY_BLOCK_SIZE - block.free_offset >= symbol->name_length + 3u;
}

void put_entry(DictionaryBlock& block, std::uint32_t bucket, SymbolEntry* symbol,
               DictionaryHashSeed seed) {
  block.buckets[bucket] = static_cast<std::uint8_t>(block.free_offset / 2);
  block.taken |= std::uint64_t{1} << bucket;
  block.entries[bucket] = symbol;
  block.tags[bucket] = dictionary_hash_tag(seed);
  block.free_offset =
      static_cast<std::uint16_t>(block.free_offset + dictionary_entry_size(symbol->name_length));
}

// The placement of the format, for a name that repeats none placed before: the first empty
// bucket of the first block along its probe sequence that has room, a block without room for
// it being marked full on the way. A block marked full takes nothing more, and with no equal
// name to meet there, it is passed without looking into it. Returns the block that took it, or
// -1 when none did.
int place_new_name(SymbolEntry* symbol, DictionaryHashSeed seed, const DictionaryHash& hash,
                   std::uint32_t blocks, DictionaryBlock* table) {
  std::uint32_t block_index = hash.block_index;
  for (std::uint32_t tried_blocks = 0; tried_blocks < blocks; ++tried_blocks) {
    DictionaryBlock& block = table[block_index];
    if (block.free_offset != DICTIONARY_FREE_FULL) {
      int bucket = first_empty_bucket(block, hash.bucket_index, hash.bucket_step);
      if (bucket >= 0) {
        if (!has_room(block, symbol)) {
          block.free_offset = DICTIONARY_FREE_FULL;
        } else {
          put_entry(block, static_cast<std::uint32_t>(bucket), symbol, seed);
          return static_cast<int>(block_index);
        }
      }
    }
    block_index = step_on(block_index, hash.block_step, blocks);
  }
  return -1;
}

// Every name placed by the format into a cleared table of `blocks` blocks (names' hashes taken
// at that count); Result::OK, Result::WARNING when a duplicate was met (reported when asked), or
// Result::DICTIONARY_FULL at the first name that finds no place. `moved`, when given, receives
// the names placed past their first block (the only ones a probe can miss), `*moved_count` their
// number, and `home` each name's block.
[[nodiscard]] Result place_all(MessageSink* sink, std::uint32_t blocks, DictionaryBlock* table,
                               const LayoutNames& names, bool report_duplicates,
                               std::uint32_t* moved = nullptr, std::size_t* moved_count = nullptr,
                               std::uint16_t* home = nullptr) {
  Result result = Result::OK;
  std::size_t count = 0;
  for (std::size_t i = 0; i < names.count; ++i) {
    if (names.duplicate[i]) {
      if (report_duplicates) report_duplicate(sink, names.symbols[i]);
      result = Result::WARNING;
      continue;
    }
    const int block =
        place_new_name(names.symbols[i], names.seeds[i], names.hashes[i], blocks, table);
    if (block < 0) return Result::DICTIONARY_FULL;
    if (home) home[i] = static_cast<std::uint16_t>(block);
    if (moved && static_cast<std::uint32_t>(block) != names.hashes[i].block_index)
      moved[count++] = static_cast<std::uint32_t>(i);
  }
  if (moved_count) *moved_count = count;
  return result;
}

// The names of the list `moved` the carried probe misses, counted up to `limit` (a count that
// reaches it is no longer of interest).
std::size_t carried_misses(const DictionaryBlock* table, std::uint32_t blocks,
                           const LayoutNames& names, const std::uint32_t* moved,
                           std::size_t moved_count, const std::uint16_t* home, std::size_t limit) {
  std::size_t misses = 0;
  for (std::size_t k = 0; k < moved_count && misses < limit; ++k) {
    const std::uint32_t i = moved[k];
    if (!probe_reaches(table, blocks, names.hashes[i], names.symbols[i], DictionaryProbe::CARRIED,
                       home[i]))
      ++misses;
  }
  return misses;
}

// Working memory of the placement for both probes, for up to 509 blocks and every name.
struct BothProbesScratch {
  std::unique_ptr<bool[]> passed;             // a block some name passes: it is marked full
  std::unique_ptr<std::uint64_t[]> exits;     // buckets where a carried probe leaves a block
  std::unique_ptr<std::uint32_t[]> overflow;  // names that did not fit into their first block
  std::unique_ptr<std::uint16_t[]> path_blocks;
  std::unique_ptr<std::uint8_t[]> path_exits;
  std::unique_ptr<std::uint32_t[]> block_start;  // where each first block's names begin
  std::unique_ptr<std::uint32_t[]> by_block;     // names by first block, longest first
  std::unique_ptr<bool[]> stays;                 // a name kept in its first block
  std::unique_ptr<std::uint16_t[]> home;         // the block that holds each name
};

bool both_probes_scratch_create(const LayoutNames& names, BothProbesScratch* scratch) {
  scratch->passed.reset(new (std::nothrow) bool[DICTIONARY_BLOCKS_MAX]);
  scratch->exits.reset(new (std::nothrow) std::uint64_t[DICTIONARY_BLOCKS_MAX]);
  scratch->overflow.reset(new (std::nothrow) std::uint32_t[names.count]);
  scratch->path_blocks.reset(new (std::nothrow) std::uint16_t[DICTIONARY_BLOCKS_MAX]);
  scratch->path_exits.reset(new (std::nothrow) std::uint8_t[DICTIONARY_BLOCKS_MAX]);
  scratch->block_start.reset(new (std::nothrow) std::uint32_t[DICTIONARY_BLOCKS_MAX + 1]);
  scratch->by_block.reset(new (std::nothrow) std::uint32_t[names.count]);
  scratch->stays.reset(new (std::nothrow) bool[names.count]);
  scratch->home.reset(new (std::nothrow) std::uint16_t[names.count]);
  return scratch->passed && scratch->exits && scratch->overflow && scratch->path_blocks &&
         scratch->path_exits && scratch->block_start && scratch->by_block && scratch->stays && scratch->home;
}

// How many blocks a name may pass, in a dictionary short of room, before it settles for the
// plain probe alone: each one passed keeps a bucket empty for good, and past this many they
// cost more names than they serve.
constexpr std::size_t BOTH_PROBES_PATH_MAX = 16;

bool is_exit(const BothProbesScratch& scratch, std::uint32_t block_index, int bucket) {
  return (scratch.exits[block_index] >> bucket & 1) != 0;
}

// Name `i`, which did not fit into its first block, into the first later block along its probe
// sequence with room where the first empty bucket from its own equals the first empty bucket
// from where the carried probe comes in, and which is no other name's exit. Every block passed
// is marked full, and the bucket where the carried probe leaves it is kept empty from then on:
// filling only buckets that are neither on a placed name's way nor such an exit keeps every
// name placed before found. False, with nothing changed, when no block serves.
bool place_overflow_for_both(const LayoutNames& names, std::size_t i, std::uint32_t blocks,
                             std::size_t path_max, DictionaryBlock* table,
                             BothProbesScratch& scratch) {
  SymbolEntry* symbol = names.symbols[i];
  const DictionaryHash& hash = names.hashes[i];
  std::uint32_t block_index = hash.block_index;
  std::uint32_t carried = hash.bucket_index;
  std::size_t path = 0;
  for (std::uint32_t tried_blocks = 0; tried_blocks < blocks && path < path_max;
       ++tried_blocks) {
    DictionaryBlock& block = table[block_index];
    // A block without an empty bucket is passed alike by both probes.
    const int carried_stop = first_empty_bucket(block, carried, hash.bucket_step);
    if (carried_stop >= 0) {
      if (tried_blocks > 0 && has_room(block, symbol) &&
          !is_exit(scratch, block_index, carried_stop) &&
          first_empty_bucket(block, hash.bucket_index, hash.bucket_step) == carried_stop) {
        put_entry(block, static_cast<std::uint32_t>(carried_stop), symbol, names.seeds[i]);
        scratch.home[i] = static_cast<std::uint16_t>(block_index);
        for (std::size_t p = 0; p < path; ++p) {
          scratch.passed[scratch.path_blocks[p]] = true;
          scratch.exits[scratch.path_blocks[p]] |= std::uint64_t{1} << scratch.path_exits[p];
        }
        return true;
      }
      // Passed: both probes go through the empty bucket, the carried one leaves there.
      scratch.path_blocks[path] = static_cast<std::uint16_t>(block_index);
      scratch.path_exits[path++] = static_cast<std::uint8_t>(carried_stop);
      carried = static_cast<std::uint32_t>(carried_stop);
    }
    block_index = step_on(block_index, hash.block_step, blocks);
  }
  return false;
}

// Name `i` where the plain probe alone finds it, for a name no block serves both probes in: the
// first later block with room at the first empty bucket from its own that is no other name's
// exit, the blocks before it marked full; failing that, the first with room at all, although
// filling an exit there hides other names from the carried probe (the outcome counts them).
// False when no block has room. With `exit_free_place` false the caller knows that no block
// has room at a bucket that is no exit: the first walk would pass every block, and they are
// marked without it.
bool place_overflow_plain(const LayoutNames& names, std::size_t i, std::uint32_t blocks,
                          DictionaryBlock* table, BothProbesScratch& scratch,
                          bool exit_free_place) {
  SymbolEntry* symbol = names.symbols[i];
  const DictionaryHash& hash = names.hashes[i];
  if (!exit_free_place) std::fill_n(scratch.passed.get(), blocks, true);
  for (bool keep_exits : {true, false}) {
    if (keep_exits && !exit_free_place) continue;
    std::uint32_t block_index = hash.block_index;
    for (std::uint32_t tried_blocks = 0; tried_blocks < blocks; ++tried_blocks) {
      DictionaryBlock& block = table[block_index];
      // Only a block with room is looked into; marking one without an empty bucket is harmless.
      if (tried_blocks > 0 && has_room(block, symbol)) {
        int stop = first_empty_bucket(block, hash.bucket_index, hash.bucket_step);
        if (stop >= 0 && !(keep_exits && is_exit(scratch, block_index, stop))) {
          put_entry(block, static_cast<std::uint32_t>(stop), symbol, names.seeds[i]);
          scratch.home[i] = static_cast<std::uint16_t>(block_index);
          return true;
        }
      }
      scratch.passed[block_index] = true;
      block_index = step_on(block_index, hash.block_step, blocks);
    }
  }
  return false;
}

// Whether a block other than the first of name `i` has room for it and an empty bucket from its
// own that is no other name's exit. Without one, neither a place for both probes nor one for the
// plain probe that keeps the exits can be found, and the walks that would look for them round
// the whole table can be left out: in a full table most names that fail do so.
bool exit_free_place_left(const LayoutNames& names, std::size_t i, std::uint32_t blocks,
                          const DictionaryBlock* table, const BothProbesScratch& scratch) {
  const SymbolEntry* symbol = names.symbols[i];
  const DictionaryHash& hash = names.hashes[i];
  for (std::uint32_t b = 0; b < blocks; ++b) {
    if (b == hash.block_index || !has_room(table[b], symbol)) continue;
    const int stop = first_empty_bucket(table[b], hash.bucket_index, hash.bucket_step);
    if (stop >= 0 && !is_exit(scratch, b, stop)) return true;
  }
  return false;
}

// Step 1 of the placement for both probes in library order: every name into its first block at
// the first empty bucket from its own, where both probes start alike, when the block has room;
// the others wait, in library order.
std::size_t fill_first_blocks(const LayoutNames& names, DictionaryBlock* table,
                              BothProbesScratch& scratch) {
  std::size_t waiting = 0;
  for (std::size_t i = 0; i < names.count; ++i) {
    if (names.duplicate[i]) continue;
    const DictionaryHash& hash = names.hashes[i];
    DictionaryBlock& block = table[hash.block_index];
    int bucket = first_empty_bucket(block, hash.bucket_index, hash.bucket_step);
    if (bucket >= 0 && has_room(block, names.symbols[i]))
      put_entry(block, static_cast<std::uint32_t>(bucket), names.symbols[i], names.seeds[i]);
    else
      scratch.overflow[waiting++] = static_cast<std::uint32_t>(i);
  }
  return waiting;
}

// Step 1 for a dictionary short of room: block by block, the longest names stay while they fit,
// so that the names that wait are the short ones that fit into what other blocks have left; and
// the own buckets of those that wait are kept empty in their first block, so that the carried
// probe leaves it where the plain one enters the next block and both go on alike. The names
// that wait, longest first.
std::size_t fill_first_blocks_longest_first(const LayoutNames& names, std::uint32_t blocks,
                                            DictionaryBlock* table, BothProbesScratch& scratch) {
  std::fill_n(scratch.block_start.get(), blocks + 1, 0u);
  for (std::size_t k = 0; k < names.unique_count; ++k)
    ++scratch.block_start[names.hashes[names.longest_first[k]].block_index + 1];
  for (std::uint32_t b = 0; b < blocks; ++b) scratch.block_start[b + 1] += scratch.block_start[b];
  for (std::size_t k = 0; k < names.unique_count; ++k) {
    const std::uint32_t i = names.longest_first[k];
    scratch.by_block[scratch.block_start[names.hashes[i].block_index]++] = i;
  }
  for (std::uint32_t b = blocks; b > 0; --b) scratch.block_start[b] = scratch.block_start[b - 1];
  scratch.block_start[0] = 0;

  for (std::uint32_t b = 0; b < blocks; ++b) {
    DictionaryBlock& block = table[b];
    const std::uint32_t* first = scratch.by_block.get() + scratch.block_start[b];
    const std::uint32_t* end = scratch.by_block.get() + scratch.block_start[b + 1];
    std::size_t room = DICTIONARY_BLOCK_SIZE - DICTIONARY_FIRST_ENTRY;
    std::size_t buckets = DICTIONARY_BUCKETS;
    std::uint64_t kept_empty = 0;
    std::array<std::uint8_t, DICTIONARY_BUCKETS> starts{};  // names that stay, by own bucket
    for (const std::uint32_t* at = first; at != end; ++at) {
      const std::size_t size = dictionary_entry_size(names.symbols[*at]->name_length);
      scratch.stays[*at] = size <= room && buckets > 0;
      if (scratch.stays[*at]) {
        room -= size;
        --buckets;
        ++starts[names.hashes[*at].bucket_index];
      }
    }
    // A name that leaves from the bucket a name that stays starts from would leave the block by
    // another bucket than its own, where the two probes part. It changes places with a name of
    // its size that stays alone on its own bucket, which then leaves by it.
    for (const std::uint32_t* at = first; at != end; ++at) {
      const std::uint32_t own = names.hashes[*at].bucket_index;
      if (scratch.stays[*at] || starts[own] == 0) continue;
      const std::size_t size = dictionary_entry_size(names.symbols[*at]->name_length);
      for (const std::uint32_t* other = end; other != first;) {
        --other;
        const std::uint32_t other_own = names.hashes[*other].bucket_index;
        if (!scratch.stays[*other] || other_own == own || starts[other_own] != 1 ||
            dictionary_entry_size(names.symbols[*other]->name_length) != size)
          continue;
        scratch.stays[*other] = false;
        scratch.stays[*at] = true;
        --starts[other_own];
        ++starts[own];
        break;
      }
    }
    for (const std::uint32_t* at = first; at != end; ++at)
      if (!scratch.stays[*at]) kept_empty |= std::uint64_t{1} << names.hashes[*at].bucket_index;
    for (const std::uint32_t* at = first; at != end; ++at) {
      if (!scratch.stays[*at]) continue;
      const DictionaryHash& hash = names.hashes[*at];
      const int bucket = first_empty_bucket(block, hash.bucket_index, hash.bucket_step);
      if (bucket < 0) {
        scratch.stays[*at] = false;
        continue;
      }
      if (kept_empty >> bucket & 1) {
        // Its probe comes to a bucket kept empty for names that leave: it gives way unless it is
        // longer than each of them (it stays, and they part from the plain probe here).
        bool longer = true;
        const std::size_t size = dictionary_entry_size(names.symbols[*at]->name_length);
        for (const std::uint32_t* other = first; other != end; ++other)
          if (!scratch.stays[*other] &&
              names.hashes[*other].bucket_index == static_cast<std::uint32_t>(bucket) &&
              dictionary_entry_size(names.symbols[*other]->name_length) >= size)
            longer = false;
        if (!longer) {
          scratch.stays[*at] = false;
          continue;
        }
        kept_empty &= ~(std::uint64_t{1} << bucket);
      }
      put_entry(block, static_cast<std::uint32_t>(bucket), names.symbols[*at], names.seeds[*at]);
    }
    scratch.exits[b] = kept_empty;
  }
  std::size_t waiting = 0;
  for (std::size_t k = 0; k < names.unique_count; ++k)
    if (!scratch.stays[names.longest_first[k]]) scratch.overflow[waiting++] = names.longest_first[k];
  return waiting;
}

// A placement that both probes find, for when the format's placement leaves names the carried
// probe misses. Such a miss needs a name that left its first block: the standard probe enters
// every later block at the name's own bucket, the carried one at the bucket where it left the
// block before, and from there each steps on to the first empty bucket. So:
// 1. Names go into their first blocks (fill_first_blocks, or with `short_of_room`
//    fill_first_blocks_longest_first); the others wait.
// 2. The blocks these others must pass are marked full, so that both probes go through an
//    empty bucket there. A mark costs no room here: a marked block still takes a name that
//    both probes reach.
// 3. Each waiting name goes where both probes reach it (place_overflow_for_both, passing at most
//    `path_max` blocks), or else where the plain probe does (place_overflow_plain).
// Returns the names the carried probe misses in the outcome, as both probes find it, or SIZE_MAX
// when some name found no place at all; `limit` when that many are missed (the placement is then
// left unfinished).
std::size_t place_for_both_probes(const LayoutNames& names, std::uint32_t blocks,
                                  DictionaryBlock* table, BothProbesScratch& scratch,
                                  bool short_of_room, std::size_t path_max, std::size_t limit) {
  std::fill_n(scratch.passed.get(), blocks, false);
  std::fill_n(scratch.exits.get(), blocks, std::uint64_t{0});
  const std::size_t waiting = short_of_room
                                  ? fill_first_blocks_longest_first(names, blocks, table, scratch)
                                  : fill_first_blocks(names, table, scratch);
  for (std::size_t w = 0; w < waiting; ++w) {
    const std::uint32_t first = names.hashes[scratch.overflow[w]].block_index;
    if (first_empty_bucket(table[first], 0, 1) >= 0) scratch.passed[first] = true;
  }
  std::size_t plain_only = 0;
  // Names without such a place come in runs once the table is full; the test that tells them
  // costs a pass over the blocks, so it is made only after a name has failed.
  bool last_failed = false;
  for (std::size_t w = 0; w < waiting; ++w) {
    const std::size_t i = scratch.overflow[w];
    const bool place_left = !last_failed || exit_free_place_left(names, i, blocks, table, scratch);
    last_failed = !place_left || !place_overflow_for_both(names, i, blocks, path_max, table, scratch);
    if (!last_failed) continue;
    // A search that asks only whether both probes find every name has its answer here.
    if (++plain_only >= limit) return limit;
    if (!place_overflow_plain(names, i, blocks, table, scratch, place_left)) return SIZE_MAX;
  }

  for (std::uint32_t b = 0; b < blocks; ++b)
    if (scratch.passed[b]) table[b].free_offset = DICTIONARY_FREE_FULL;
  // Only a name that waited can be missed; the plain probe must find every one of them.
  std::size_t misses = 0;
  for (std::size_t w = 0; w < waiting && misses < limit; ++w) {
    const std::size_t i = scratch.overflow[w];
    const DictionaryHash& hash = names.hashes[i];
    if (!probe_reaches(table, blocks, hash, names.symbols[i], DictionaryProbe::PLAIN,
                       scratch.home[i]))
      return SIZE_MAX;
    if (!probe_reaches(table, blocks, hash, names.symbols[i], DictionaryProbe::CARRIED,
                       scratch.home[i]))
      ++misses;
  }
  return misses;
}

// The repair of a finished placement: each name the carried probe misses is moved to a block
// along its sequence where both probes reach it, and a move is kept only when no name it
// touches is lost to either probe. What a probe finds of a name depends only on the blocks of
// its sequence up to the one that holds it (its path). For each name the carried probe finds,
// the bucket it comes into each block of its path with is noted, so that a change of one bucket
// is checked by walking again only the names whose walks it changes. A block a moved name
// passes is marked full: that costs no room, and never ends a search that finds its name.
struct Repair {
  const LayoutNames& names;
  std::uint32_t blocks;
  DictionaryBlock* table;
  std::vector<std::uint16_t> home;         // per name: the block that holds it
  std::vector<std::uint16_t> path_length;  // per name: blocks of its path, its home included
  std::vector<std::uint8_t> found;         // per name: FOUND_PLAIN, FOUND_CARRIED
  std::vector<std::uint32_t> entries_at;   // per name: where its buckets begin in `entries`
  std::vector<std::uint16_t> entries_room;  // per name: how many buckets it has room for there
  std::vector<std::uint8_t> entries;  // the carried probe's bucket into each block of a path
  // Per block: the names whose paths pass it, each with where the block comes on its path.
  struct Visit {
    std::uint32_t name;
    std::uint16_t position;
  };
  std::vector<std::vector<Visit>> visitors;
  std::vector<std::uint16_t> end;      // per block: where its entries end (it may be marked)
  std::vector<std::uint16_t> inverse;  // per block step: its inverse modulo the count
  std::vector<std::uint32_t> stamp;    // per name: the change that last counted it
  std::uint32_t change = 0;
  // The names one change of one block touches, with where that block comes on their paths.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> touched;
  // Their walks while it is not known whether the change is kept: buckets, where each name's
  // begin, and what the probes find.
  std::vector<std::uint8_t> pending;
  std::vector<std::uint32_t> pending_at;
  std::vector<std::uint8_t> pending_found;
  // The names by entry: open addressing on the entry's address, each slot a name + 1 or 0.
  std::vector<std::uint32_t> by_symbol;
  // While a move that may be undone whole runs: each block as it was before its first change,
  // and the names whose state changed (made again from the table when the move is undone).
  bool journal = false;
  std::uint32_t journal_mark = 0;
  std::vector<std::uint32_t> block_mark;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> block_ends;
  std::vector<DictionaryBlock> blocks_before;
  std::vector<std::uint32_t> name_mark;
  struct NameBefore {
    std::uint32_t name;
    std::uint16_t home, path_length;
  };
  std::vector<NameBefore> names_before;
  std::size_t slot_of(const SymbolEntry* symbol) const {
    const std::uint64_t key = reinterpret_cast<std::uintptr_t>(symbol);
    return static_cast<std::size_t>((key >> 3) * 0x9E3779B97F4A7C15u >> 32) &
           (by_symbol.size() - 1);
  }
  std::uint32_t index_of(const SymbolEntry* symbol) const {
    for (std::size_t slot = slot_of(symbol); by_symbol[slot] != 0;
         slot = (slot + 1) & (by_symbol.size() - 1))
      if (names.symbols[by_symbol[slot] - 1] == symbol) return by_symbol[slot] - 1;
    return UINT32_MAX;
  }
};

constexpr std::uint8_t FOUND_PLAIN = 1, FOUND_CARRIED = 2;
constexpr std::uint16_t NO_HOME = UINT16_MAX;

void journal_block(Repair& r, std::uint32_t b) {
  if (!r.journal || r.block_mark[b] == r.journal_mark) return;
  r.block_mark[b] = r.journal_mark;
  r.block_ends.emplace_back(b, r.end[b]);
  r.blocks_before.push_back(r.table[b]);
}

void journal_name(Repair& r, std::uint32_t i) {
  if (!r.journal || r.name_mark[i] == r.journal_mark) return;
  r.name_mark[i] = r.journal_mark;
  r.names_before.push_back({i, r.home[i], r.path_length[i]});
}

// What the probes find of name `i` now; with `record`, the carried probe's buckets are noted.
std::uint8_t repair_walk(Repair& r, std::uint32_t i, bool record) {
  const DictionaryHash& hash = r.names.hashes[i];
  const SymbolEntry* symbol = r.names.symbols[i];
  const std::uint32_t home = r.home[i];
  std::uint8_t found = 0;
  if (probe_reaches(r.table, r.blocks, hash, symbol, DictionaryProbe::PLAIN, home))
    found |= FOUND_PLAIN;
  if (record) journal_name(r, i);
  if (record && r.entries_room[i] < r.path_length[i]) {
    r.entries_at[i] = static_cast<std::uint32_t>(r.entries.size());
    r.entries_room[i] = r.path_length[i];
    r.entries.resize(r.entries.size() + r.path_length[i]);
  }
  std::uint8_t* noted = record ? r.entries.data() + r.entries_at[i] : nullptr;
  std::uint32_t block_index = hash.block_index;
  std::uint32_t bucket = hash.bucket_index;
  for (std::uint32_t k = 0; k < r.path_length[i]; ++k) {
    const DictionaryBlock& block = r.table[block_index];
    if (noted) noted[k] = static_cast<std::uint8_t>(bucket);
    const BlockWalk walked = walk_block(block, bucket, hash.bucket_step, holds(symbol));
    if (walked != BlockWalk::PASSED) return walked == BlockWalk::FOUND ? found | FOUND_CARRIED : found;
    block_index = step_on(block_index, hash.block_step, r.blocks);
  }
  return found;
}

// Whether the walk by `step` from bucket `from` passes bucket `past` before it comes to `to`.
bool walk_passes(std::uint32_t from, std::uint32_t to, std::uint32_t step, std::uint32_t past) {
  for (std::uint32_t bucket = from; bucket != to; bucket = BUCKET_NEXT[step][bucket])
    if (bucket == past) return true;
  return false;
}

// The bucket of a block that holds `symbol`, or -1.
int bucket_holding(const DictionaryBlock& block, const SymbolEntry* symbol) {
  for (std::size_t bucket = 0; bucket < DICTIONARY_BUCKETS; ++bucket)
    if (block.buckets[bucket] != 0 && block.entries[bucket] == symbol)
      return static_cast<int>(bucket);
  return -1;
}

// Takes the entry out of `bucket` and packs the entries behind it down; returns the new end.
std::uint16_t remove_entry(DictionaryBlock& block, std::uint32_t bucket) {
  const std::uint8_t gone = block.buckets[bucket];
  const std::size_t size = dictionary_entry_size(block.entries[bucket]->name_length);
  block.buckets[bucket] = 0;
  block.entries[bucket] = nullptr;
  block.tags[bucket] = 0;
  block.taken &= ~(std::uint64_t{1} << bucket);
  std::size_t end = DICTIONARY_FIRST_ENTRY;
  for (std::size_t b = 0; b < DICTIONARY_BUCKETS; ++b) {
    if (block.buckets[b] == 0) continue;
    if (block.buckets[b] > gone) block.buckets[b] = static_cast<std::uint8_t>(block.buckets[b] - size / 2);
    end += dictionary_entry_size(block.entries[b]->name_length);
  }
  return static_cast<std::uint16_t>(end);
}

// Where block `b` comes in the sequence of name `i`: blocks follow one another by the name's
// step modulo a prime, so the step's inverse gives it.
std::size_t sequence_position(const Repair& r, std::uint32_t i, std::uint32_t b) {
  const DictionaryHash& hash = r.names.hashes[i];
  const std::uint32_t distance = (b + r.blocks - hash.block_index) % r.blocks;
  return distance * std::uint32_t{r.inverse[hash.block_step]} % r.blocks;
}

// Name `i` joins the visitors of the blocks `from` to `to` (exclusive) of its sequence. The
// lists are only added to: a name whose path has since become shorter is told by its position.
void repair_visit(Repair& r, std::uint32_t i, std::size_t from, std::size_t to) {
  const DictionaryHash& hash = r.names.hashes[i];
  std::uint32_t b = hash.block_index;
  for (std::size_t k = 0; k < to; ++k) {
    if (k >= from) r.visitors[b].push_back({i, static_cast<std::uint16_t>(k)});
    b = step_on(b, hash.block_step, r.blocks);
  }
}

bool repair_create(Repair& r) {
  const std::size_t count = r.names.count;
  r.home.assign(count, NO_HOME);
  r.path_length.assign(count, 0);
  r.found.assign(count, 0);
  r.entries_at.assign(count, 0);
  r.entries_room.assign(count, 0);
  r.entries.reserve(count + count / 4);
  r.stamp.assign(count, 0);
  r.visitors.assign(r.blocks, {});
  r.end.assign(r.blocks, DICTIONARY_FIRST_ENTRY);
  // Inverses modulo a prime p from those of smaller numbers: i * (p / i) + p % i = p.
  r.inverse.assign(r.blocks, 0);
  if (r.blocks > 1) r.inverse[1] = 1;
  for (std::uint32_t step = 2; step < r.blocks; ++step)
    r.inverse[step] = static_cast<std::uint16_t>(
        (r.blocks - (r.blocks / step) * r.inverse[r.blocks % step] % r.blocks) % r.blocks);
  for (std::uint32_t b = 0; b < r.blocks; ++b) {
    DictionaryBlock& block = r.table[b];
    std::size_t end = DICTIONARY_FIRST_ENTRY;
    for (std::size_t bucket = 0; bucket < DICTIONARY_BUCKETS; ++bucket)
      if (block.buckets[bucket] != 0) end += dictionary_entry_size(block.entries[bucket]->name_length);
    r.end[b] = static_cast<std::uint16_t>(end);
    // A block full already stays marked: one whose entries end at its last byte would no
    // longer count as full once one of them moves out.
    if (block_full(block)) block.free_offset = DICTIONARY_FREE_FULL;
  }
  std::size_t slots = 16;
  while (slots < 2 * count) slots *= 2;
  r.by_symbol.assign(slots, 0);
  for (std::size_t n = 0; n < count; ++n) {
    if (r.names.duplicate[n]) continue;
    std::size_t slot = r.slot_of(r.names.symbols[n]);
    while (r.by_symbol[slot] != 0) slot = (slot + 1) & (slots - 1);
    r.by_symbol[slot] = static_cast<std::uint32_t>(n + 1);
  }
  for (std::uint32_t b = 0; b < r.blocks; ++b)
    for (const SymbolEntry* symbol : r.table[b].entries) {
      if (!symbol) continue;
      const std::uint32_t i = r.index_of(symbol);
      if (i == UINT32_MAX) return false;
      r.home[i] = static_cast<std::uint16_t>(b);
    }
  // Each block's visitors are counted first, so that their lists are made at their size once.
  std::vector<std::uint32_t> visits(r.blocks, 0);
  for (std::size_t n = 0; n < count; ++n) {
    if (r.names.duplicate[n]) continue;
    const std::uint32_t i = static_cast<std::uint32_t>(n);
    if (r.home[i] == NO_HOME) return false;
    r.path_length[i] = static_cast<std::uint16_t>(sequence_position(r, i, r.home[i]) + 1);
    const DictionaryHash& hash = r.names.hashes[i];
    for (std::uint32_t k = 0, b = hash.block_index; k < r.path_length[i]; ++k) {
      ++visits[b];
      b = step_on(b, hash.block_step, r.blocks);
    }
  }
  for (std::uint32_t b = 0; b < r.blocks; ++b) r.visitors[b].reserve(visits[b]);
  for (std::size_t n = 0; n < count; ++n) {
    if (r.names.duplicate[n]) continue;
    const std::uint32_t i = static_cast<std::uint32_t>(n);
    repair_visit(r, i, 0, r.path_length[i]);
    if (r.path_length[i] == 1) {  // in its first block both probes walk alike from its own bucket
      r.entries_at[i] = static_cast<std::uint32_t>(r.entries.size());
      r.entries_room[i] = 1;
      r.entries.push_back(static_cast<std::uint8_t>(r.names.hashes[i].bucket_index));
      r.found[i] = FOUND_PLAIN | FOUND_CARRIED;
    } else {
      r.found[i] = repair_walk(r, i, true);
    }
  }
  r.block_mark.assign(r.blocks, 0);
  r.name_mark.assign(count, 0);
  return true;
}

// Counts name `i` among the names the change touches.
void repair_count(Repair& r, std::uint32_t i, std::size_t k) {
  r.stamp[i] = r.change;
  r.touched.emplace_back(i, static_cast<std::uint32_t>(k));
}

// What the probes find of name `i` after a change of the `k`-th block of its path, the blocks
// before it unchanged: where it holds the name, both walks there; where it passes it, the
// carried walk from the bucket it came in with (a block passed is marked full, so the plain
// probe passes it whatever it holds). With `record` the carried probe's buckets are noted.
std::uint8_t repair_walk_from(Repair& r, std::uint32_t i, std::size_t k, bool record,
                              std::vector<std::uint8_t>* pending = nullptr) {
  const DictionaryHash& hash = r.names.hashes[i];
  const SymbolEntry* symbol = r.names.symbols[i];
  std::uint8_t found = r.found[i] & FOUND_PLAIN;
  std::uint32_t block_index = r.home[i];
  if (k + 1 == r.path_length[i]) {
    const DictionaryBlock& block = r.table[block_index];
    found = 0;
    std::uint32_t bucket = hash.bucket_index;
    for (std::size_t left = DICTIONARY_BUCKETS; left > 0 && block.buckets[bucket] != 0; --left) {
      if (block.entries[bucket] == symbol) {
        found = FOUND_PLAIN;
        break;
      }
      bucket = BUCKET_NEXT[hash.bucket_step][bucket];
    }
  } else {
    block_index = hash.block_index;
    for (std::size_t n = 0; n < k; ++n)
      block_index = step_on(block_index, hash.block_step, r.blocks);
  }
  if (!(r.found[i] & FOUND_CARRIED)) return found;
  if (record) journal_name(r, i);
  std::uint8_t* noted = r.entries.data() + r.entries_at[i];
  std::uint32_t bucket = noted[k];
  for (std::size_t n = k; n < r.path_length[i]; ++n) {
    const DictionaryBlock& block = r.table[block_index];
    if (record) noted[n] = static_cast<std::uint8_t>(bucket);
    if (pending) pending->push_back(static_cast<std::uint8_t>(bucket));
    const BlockWalk walked = walk_block(block, bucket, hash.bucket_step, holds(symbol));
    if (walked != BlockWalk::PASSED) return walked == BlockWalk::FOUND ? found | FOUND_CARRIED : found;
    block_index = step_on(block_index, hash.block_step, r.blocks);
  }
  return found;
}

// Whether the names touched lose nothing to either probe. When they lose nothing, their walks
// are noted (each walked once: the buckets are held aside until the last has passed), and with
// `keep_found` what the probes now find of them.
bool repair_nothing_lost(Repair& r, bool keep_found) {
  r.pending.clear();
  r.pending_at.clear();
  r.pending_found.clear();
  for (const auto& [i, k] : r.touched) {
    r.pending_at.push_back(static_cast<std::uint32_t>(r.pending.size()));
    const std::uint8_t now = repair_walk_from(r, i, k, false, &r.pending);
    if (!(now & FOUND_PLAIN) || ((r.found[i] & FOUND_CARRIED) && !(now & FOUND_CARRIED)))
      return false;
    r.pending_found.push_back(now);
  }
  r.pending_at.push_back(static_cast<std::uint32_t>(r.pending.size()));
  for (std::size_t t = 0; t < r.touched.size(); ++t) {
    const auto& [i, k] = r.touched[t];
    if (r.found[i] & FOUND_CARRIED) {
      journal_name(r, i);
      std::copy(r.pending.begin() + r.pending_at[t], r.pending.begin() + r.pending_at[t + 1],
                r.entries.begin() + r.entries_at[i] + k);
    }
    if (keep_found) r.found[i] = r.pending_found[t];
  }
  return true;
}

// Name `x`, out of its block, into block `target`, the `at`-th of its sequence, at `bucket`:
// kept when the names that pass the target and whose carried walks end at that bucket lose
// nothing, else undone. Both probes come to `bucket` by the caller's walk past blocks now
// marked; a mark only helps the names that pass a block, and an entry added costs the names its
// block holds nothing.
bool repair_try(Repair& r, std::uint32_t x, std::uint32_t target, std::size_t at,
                std::uint32_t bucket) {
  DictionaryBlock& block = r.table[target];
  ++r.change;
  r.touched.clear();
  r.stamp[x] = r.change;
  for (const Repair::Visit& visit : r.visitors[target]) {
    const std::uint32_t i = visit.name;
    if (r.stamp[i] == r.change || !(r.found[i] & FOUND_CARRIED)) continue;
    const std::size_t k = visit.position;
    if (k + 1 >= r.path_length[i]) continue;  // holds it, or no longer passes it
    const DictionaryHash& hash = r.names.hashes[i];
    if (first_empty_bucket(block, r.entries[r.entries_at[i] + k], hash.bucket_step) ==
        static_cast<int>(bucket))
      repair_count(r, i, k);
  }

  const std::uint32_t old_home = r.home[x];
  const std::uint16_t old_length = r.path_length[x];
  journal_block(r, target);
  journal_name(r, x);
  const DictionaryBlock target_copy = block;
  const std::uint16_t target_end = r.end[target];
  const std::uint16_t mark = block.free_offset;
  block.free_offset = r.end[target];
  put_entry(block, bucket, r.names.symbols[x], r.names.seeds[x]);
  r.end[target] = block.free_offset;
  block.free_offset = mark;
  std::array<std::uint16_t, DICTIONARY_BLOCKS_MAX> marked;
  std::size_t marked_count = 0;
  const DictionaryHash& hash = r.names.hashes[x];
  std::uint32_t b = hash.block_index;
  for (std::size_t k = 0; k < at; ++k) {
    if (r.table[b].free_offset != DICTIONARY_FREE_FULL) {
      journal_block(r, b);
      r.table[b].free_offset = DICTIONARY_FREE_FULL;
      marked[marked_count++] = static_cast<std::uint16_t>(b);
    }
    b = step_on(b, hash.block_step, r.blocks);
  }
  r.home[x] = static_cast<std::uint16_t>(target);
  r.path_length[x] = static_cast<std::uint16_t>(at + 1);
  if (repair_nothing_lost(r, true)) {
    if (at + 1 > old_length) repair_visit(r, x, old_length, at + 1);
    r.found[x] = repair_walk(r, x, true);
    return true;
  }
  r.home[x] = static_cast<std::uint16_t>(old_home);
  r.path_length[x] = old_length;
  for (std::size_t m = 0; m < marked_count; ++m) r.table[marked[m]].free_offset = r.end[marked[m]];
  block = target_copy;
  r.end[target] = target_end;
  return false;
}

// Name `x` out of its block, when neither walk of a name the block holds passes its bucket
// and the names whose carried walks through the block it changes still find theirs; false,
// with nothing changed, otherwise. The block is marked full, so that a block whose 37 buckets
// were taken is still passed by the plain probe.
struct TakenOut {
  std::uint32_t block;
  std::uint32_t bucket;
  DictionaryBlock copy;
  std::uint16_t end;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> passing;  // whose carried walks it changed
};

// The block a name was taken out of, as it was before.
void repair_restore_block(Repair& r, const TakenOut& out) {
  r.table[out.block] = out.copy;
  r.end[out.block] = out.end;
}

bool repair_take_out_packed(Repair& r, std::uint32_t x, TakenOut& out);

bool repair_take_out(Repair& r, std::uint32_t x, TakenOut& out) {
  out.block = r.home[x];
  DictionaryBlock& home = r.table[out.block];
  const int held = bucket_holding(home, r.names.symbols[x]);
  if (held < 0) return false;
  out.bucket = static_cast<std::uint32_t>(held);
  ++r.change;
  r.touched.clear();
  r.stamp[x] = r.change;
  for (const Repair::Visit& visit : r.visitors[out.block]) {
    const std::uint32_t i = visit.name;
    if (r.stamp[i] == r.change) continue;
    const std::size_t k = visit.position;
    if (k >= r.path_length[i]) continue;
    r.stamp[i] = r.change;
    const DictionaryHash& hash = r.names.hashes[i];
    const bool carried = (r.found[i] & FOUND_CARRIED) != 0;
    const std::uint32_t in = carried ? r.entries[r.entries_at[i] + k] : 0;
    if (k + 1 == r.path_length[i]) {
      const int at = bucket_holding(home, r.names.symbols[i]);
      if (at < 0 ||
          walk_passes(hash.bucket_index, static_cast<std::uint32_t>(at), hash.bucket_step,
                      out.bucket) ||
          (carried &&
           walk_passes(in, static_cast<std::uint32_t>(at), hash.bucket_step, out.bucket)))
        return repair_take_out_packed(r, x, out);
    } else if (carried) {
      const int stop = first_empty_bucket(home, in, hash.bucket_step);
      if (stop < 0 ||
          walk_passes(in, static_cast<std::uint32_t>(stop), hash.bucket_step, out.bucket))
        r.touched.emplace_back(i, static_cast<std::uint32_t>(k));
    }
  }
  journal_block(r, out.block);
  out.copy = home;
  out.end = r.end[out.block];
  r.end[out.block] = remove_entry(home, out.bucket);
  home.free_offset = DICTIONARY_FREE_FULL;
  if (!repair_nothing_lost(r, false)) {
    repair_restore_block(r, out);
    return false;
  }
  out.passing = r.touched;
  return true;
}

// Name `x` out of its block when a name there walks past its bucket: the others are placed
// into the block again in the order they came, each at the first empty bucket from its own,
// and kept so when every name that holds or passes the block loses nothing.
bool repair_take_out_packed(Repair& r, std::uint32_t x, TakenOut& out) {
  journal_block(r, out.block);
  DictionaryBlock& home = r.table[out.block];
  out.copy = home;
  out.end = r.end[out.block];
  std::array<std::pair<std::uint8_t, std::uint32_t>, DICTIONARY_BUCKETS> held;
  std::size_t held_count = 0;
  for (std::size_t q = 0; q < DICTIONARY_BUCKETS; ++q)
    if (home.buckets[q] != 0 && q != out.bucket)
      held[held_count++] = {home.buckets[q], r.index_of(home.entries[q])};
  std::sort(held.begin(), held.begin() + held_count);
  dictionary_table_clear(&home, 1);
  bool placed = true;
  for (std::size_t h = 0; h < held_count && placed; ++h) {
    const std::uint32_t i = held[h].second;
    const DictionaryHash& hash = r.names.hashes[i];
    const int bucket = first_empty_bucket(home, hash.bucket_index, hash.bucket_step);
    placed = i != UINT32_MAX && bucket >= 0;
    if (placed)
      put_entry(home, static_cast<std::uint32_t>(bucket), r.names.symbols[i], r.names.seeds[i]);
  }
  r.end[out.block] = home.free_offset;
  home.free_offset = DICTIONARY_FREE_FULL;
  ++r.change;
  r.touched.clear();
  r.stamp[x] = r.change;
  // A name whose first block this is walks to it alike from its own bucket, as it did when it
  // was placed; one that passes is walked again where its carried walk leaves the block elsewhere.
  for (const Repair::Visit& visit : r.visitors[out.block]) {
    const std::uint32_t i = visit.name;
    if (r.stamp[i] == r.change) continue;
    const std::size_t k = visit.position;
    if (k >= r.path_length[i] || r.path_length[i] == 1) continue;
    if (k + 1 < r.path_length[i]) {
      if (!(r.found[i] & FOUND_CARRIED)) continue;
      const std::uint32_t in = r.entries[r.entries_at[i] + k];
      const std::uint32_t step = r.names.hashes[i].bucket_step;
      if (first_empty_bucket(out.copy, in, step) == first_empty_bucket(home, in, step)) continue;
    }
    repair_count(r, i, k);
  }
  if (!placed || !repair_nothing_lost(r, false)) {
    repair_restore_block(r, out);
    return false;
  }
  out.passing = r.touched;
  return true;
}

// Puts a name taken out back where it was, nothing having changed since.
void repair_put_back(Repair& r, const TakenOut& out) {
  repair_restore_block(r, out);
  for (const auto& [i, k] : out.passing) (void)repair_walk_from(r, i, k, true);
}

// Name `x`, taken out, into the first block along its sequence, other than `avoid` and
// `avoid_too`, where both probes stop at the same empty bucket, it has room and the move is kept.
bool repair_place(Repair& r, std::uint32_t x, const TakenOut& out, std::uint32_t avoid,
                  std::uint32_t avoid_too) {
  const DictionaryHash& hash = r.names.hashes[x];
  const std::size_t size = dictionary_entry_size(r.names.symbols[x]->name_length);
  std::uint32_t b = hash.block_index;
  std::uint32_t carried = hash.bucket_index;
  for (std::size_t at = 0; at < r.blocks; ++at) {
    const DictionaryBlock& block = r.table[b];
    const int plain_stop = first_empty_bucket(block, hash.bucket_index, hash.bucket_step);
    const int carried_stop = first_empty_bucket(block, carried, hash.bucket_step);
    if (plain_stop >= 0 && plain_stop == carried_stop && b != avoid && b != avoid_too &&
        r.end[b] + size <= DICTIONARY_BLOCK_SIZE &&
        !(b == out.block && static_cast<std::uint32_t>(plain_stop) == out.bucket) &&
        repair_try(r, x, b, at, static_cast<std::uint32_t>(plain_stop)))
      return true;
    if (carried_stop >= 0) carried = static_cast<std::uint32_t>(carried_stop);
    b = step_on(b, hash.block_step, r.blocks);
  }
  return false;
}

// Begins a move that may be undone whole.
void repair_begin(Repair& r) {
  r.journal = true;
  ++r.journal_mark;
  r.block_ends.clear();
  r.blocks_before.clear();
  r.names_before.clear();
}

// Undoes it: the blocks as they were, and each name changed made again from them.
void repair_undo(Repair& r) {
  r.journal = false;
  for (std::size_t n = r.block_ends.size(); n > 0; --n) {
    r.table[r.block_ends[n - 1].first] = r.blocks_before[n - 1];
    r.end[r.block_ends[n - 1].first] = r.block_ends[n - 1].second;
  }
  for (const Repair::NameBefore& before : r.names_before) {
    const std::uint32_t i = before.name;
    r.home[i] = before.home;
    r.path_length[i] = before.path_length;
    r.found[i] = FOUND_PLAIN | FOUND_CARRIED;  // so that the walk notes the carried buckets
    r.found[i] = repair_walk(r, i, true);
  }
}

// Moves name `x`, which the carried probe misses, where both probes find it.
bool repair_move(Repair& r, std::uint32_t x) {
  TakenOut out;
  if (!repair_take_out(r, x, out)) return false;
  if (repair_place(r, x, out, UINT32_MAX, UINT32_MAX)) return true;
  repair_put_back(r, out);
  return false;
}

// Moves name `x` where both probes would find it but for the room another name there takes:
// that one goes on to a place both probes find it in (neither there nor in `x`'s block), and
// `x` takes its room. At most `tries` such exchanges are tried, the shortest names that make
// room enough first; each that fails is undone whole.
bool repair_move_making_room(Repair& r, std::uint32_t x, int tries) {
  const DictionaryHash& hash = r.names.hashes[x];
  const std::size_t size = dictionary_entry_size(r.names.symbols[x]->name_length);
  std::size_t skip = 0;      // blocks short of room already tried
  std::size_t exchange = 0;  // names of that block already tried
  while (tries-- > 0) {
    repair_begin(r);
    TakenOut out;
    if (!repair_take_out(r, x, out)) {
      r.journal = false;
      return false;
    }
    // The skip-th block along the sequence where both probes stop alike but room is short.
    std::uint32_t b = hash.block_index;
    std::uint32_t carried = hash.bucket_index;
    std::uint32_t target = UINT32_MAX;
    std::size_t seen = 0;
    for (std::size_t at = 0; at < r.blocks && target == UINT32_MAX; ++at) {
      const DictionaryBlock& block = r.table[b];
      const int plain_stop = first_empty_bucket(block, hash.bucket_index, hash.bucket_step);
      const int carried_stop = first_empty_bucket(block, carried, hash.bucket_step);
      if (plain_stop >= 0 && plain_stop == carried_stop && b != out.block &&
          r.end[b] + size > DICTIONARY_BLOCK_SIZE && seen++ == skip)
        target = b;
      if (carried_stop >= 0) carried = static_cast<std::uint32_t>(carried_stop);
      b = step_on(b, hash.block_step, r.blocks);
    }
    if (target == UINT32_MAX) {
      repair_undo(r);
      return false;
    }
    // The exchange-th shortest name of the target whose room is enough.
    const std::size_t short_by = r.end[target] + size - DICTIONARY_BLOCK_SIZE;
    const DictionaryBlock& block = r.table[target];
    std::array<std::pair<std::size_t, std::uint32_t>, DICTIONARY_BUCKETS> victims;
    std::size_t victim_count = 0;
    for (std::size_t q = 0; q < DICTIONARY_BUCKETS; ++q) {
      if (block.buckets[q] == 0) continue;
      const std::size_t room = dictionary_entry_size(block.entries[q]->name_length);
      if (room >= short_by) victims[victim_count++] = {room, r.index_of(block.entries[q])};
    }
    std::sort(victims.begin(), victims.begin() + victim_count);
    if (exchange >= victim_count || exchange >= 3) {
      repair_undo(r);
      ++skip;
      exchange = 0;
      ++tries;  // no exchange was tried
      continue;
    }
    const std::uint32_t z = victims[exchange++].second;
    TakenOut z_out;
    if (z != x && z != UINT32_MAX && repair_take_out(r, z, z_out) &&
        repair_place(r, z, z_out, target, out.block) &&
        repair_place(r, x, out, UINT32_MAX, UINT32_MAX)) {
      r.journal = false;
      return true;
    }
    repair_undo(r);
  }
  return false;
}

// Repairs the placement in `table` (names' hashes at `blocks`); returns the names the carried
// probe still misses, or SIZE_MAX when the plain probe does not find every name of it.
std::size_t repair_placement_in(const LayoutNames& names, std::uint32_t blocks,
                                DictionaryBlock* table) {
  Repair r{names, blocks, table, {}, {}, {}, {}, {},    {}, {}, {}, {}, {},
           0,     {},     {},    {}, {}, {}, false, 0,  {}, {}, {}, {}, {}};
  if (!repair_create(r)) return SIZE_MAX;
  std::vector<std::uint32_t> missed;
  for (std::size_t i = 0; i < names.count; ++i) {
    if (names.duplicate[i]) continue;
    if (!(r.found[i] & FOUND_PLAIN)) return SIZE_MAX;
    if (!(r.found[i] & FOUND_CARRIED)) missed.push_back(static_cast<std::uint32_t>(i));
  }
  for (int pass = 0; pass < 5 && !missed.empty(); ++pass) {
    std::size_t kept = 0;
    bool moved = false;
    for (std::uint32_t x : missed) {
      if (repair_move(r, x) || (pass > 0 && repair_move_making_room(r, x, 16))) {
        moved = true;
        continue;
      }
      missed[kept++] = x;
    }
    missed.resize(kept);
    if (!moved && pass > 0) break;
  }
  for (std::uint32_t b = 0; b < blocks; ++b)
    if (table[b].free_offset != DICTIONARY_FREE_FULL) table[b].free_offset = r.end[b];
  // A name still missed may have come into reach through the marks of others.
  std::size_t misses = 0;
  for (std::uint32_t x : missed) misses += !(repair_walk(r, x, false) & FOUND_CARRIED);
  return misses;
}

// The repair with its working memory; when that runs out, the placement is left as it was.
std::size_t repair_placement(const LayoutNames& names, std::uint32_t blocks,
                             DictionaryBlock* table) {
  std::unique_ptr<DictionaryBlock[]> before(new (std::nothrow) DictionaryBlock[blocks]);
  if (!before) return SIZE_MAX;
  std::copy(table, table + blocks, before.get());
  try {
    return repair_placement_in(names, blocks, table);
  } catch (const std::bad_alloc&) {
    std::copy(before.get(), before.get() + blocks, table);
    return SIZE_MAX;
  }
}

[[nodiscard]] Result fail(LibraryContext* context, MessageId message, Result result) {
  engine_message(context->message_sink, message, 0, nullptr);
  context->status = ContextStatus::FAILED;
  return result;
}

[[nodiscard]] Result write_failed(LibraryContext* context) {
  engine_message_named(context->message_sink, MessageId::FILE_WRITE_FAILED,
                       library_file_name(context));
  context->status = ContextStatus::FAILED;
  return Result::WRITE_FAILED;
}

bool write_all(HostHandle handle, const std::uint8_t* bytes, std::uint32_t size) {
  std::uint32_t written = 0;
  return host_write(handle, bytes, size, &written) == HostError::OK && written == size;
}

void block_image(const DictionaryBlock& block, std::uint8_t* out) {
  std::memset(out, 0, DICTIONARY_BLOCK_SIZE);
  std::memcpy(out, block.buckets, DICTIONARY_BUCKETS);
  out[DICTIONARY_FREE_BYTE] =
      block_full(block) ? DICTIONARY_BLOCK_FULL : static_cast<std::uint8_t>(block.free_offset / 2);
  for (std::size_t i = 0; i < DICTIONARY_BUCKETS; ++i) {
    if (block.buckets[i] == 0 || !block.entries[i]) continue;
    const SymbolEntry* symbol = block.entries[i];
    std::uint8_t* entry = out + 2 * static_cast<std::size_t>(block.buckets[i]);
    entry[0] = symbol->name_length;
    std::memcpy(entry + 1, symbol->name(), symbol->name_length);
    write_u16(entry + 1 + symbol->name_length, symbol->module ? symbol->module->page : 0);
  }
}

}  // namespace

std::uint32_t dictionary_prime(std::uint32_t blocks) {
  for (std::uint16_t prime : PRIMES) {
    if (prime >= blocks) return prime;
  }
  return 0;
}

DictionaryHashSeed dictionary_hash_seed(const char* name, std::size_t length) {
  auto c = [name](std::size_t i) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(name[i]) | 0x20);
  };
  std::uint16_t x = static_cast<std::uint16_t>((length % 256) | 0x20);
  std::uint16_t d = x;
  std::uint16_t y = 0;
  std::uint16_t e = 0;
  for (std::size_t i = 0; i + 1 < length; ++i) {
    x = rotate_left2(x) ^ c(i);
    y = rotate_right2(y) ^ c(length - 1 - i);
    e = rotate_left2(e) ^ c(length - 1 - i);
    d = rotate_right2(d) ^ c(i);
  }
  if (length > 0) {
    y = rotate_right2(y) ^ c(0);
    e = rotate_left2(e) ^ c(0);
  }
  return DictionaryHashSeed{x, y, e, d};
}

DictionaryHash dictionary_hash_at(DictionaryHashSeed seed, std::uint32_t blocks) {
  DictionaryHash hash{};
  hash.block_index = static_cast<std::uint16_t>(seed.x % blocks);
  hash.block_step = static_cast<std::uint16_t>(seed.e % blocks);
  if (hash.block_step == 0) hash.block_step = 1;
  hash.bucket_index = static_cast<std::uint16_t>(seed.y % DICTIONARY_BUCKETS);
  hash.bucket_step = static_cast<std::uint16_t>(seed.d % DICTIONARY_BUCKETS);
  if (hash.bucket_step == 0) hash.bucket_step = 1;
  return hash;
}

DictionaryHash dictionary_hash(const char* name, std::size_t length, std::uint32_t blocks) {
  return dictionary_hash_at(dictionary_hash_seed(name, length), blocks);
}

void dictionary_table_clear(DictionaryBlock* table, std::uint32_t blocks) {
  for (std::uint32_t b = 0; b < blocks; ++b) {
    std::memset(table[b].buckets, 0, sizeof table[b].buckets);
    table[b].free_offset = DICTIONARY_FIRST_ENTRY;
    for (SymbolEntry*& entry : table[b].entries) entry = nullptr;
    std::memset(table[b].tags, 0, sizeof table[b].tags);
    table[b].taken = 0;
  }
}

Result dictionary_place(LibraryContext* context, std::uint32_t blocks, DictionaryBlock* table,
                        bool report_duplicates) {
  LayoutNames names;
  if (!layout_names_create(context, &names))
    return fail(context, MessageId::OUT_OF_MEMORY, Result::NO_MEMORY);
  layout_names_hash(&names, blocks);
  return place_all(context->message_sink, blocks, table, names, report_duplicates);
}

bool dictionary_probe_finds(const DictionaryBlock* table, std::uint32_t blocks, const char* name,
                            std::size_t length, bool case_sensitive, DictionaryProbe probe) {
  const DictionaryHashSeed seed = dictionary_hash_seed(name, length);
  const std::uint16_t tag = dictionary_hash_tag(seed);
  return probe_walk(table, blocks, dictionary_hash_at(seed, blocks), probe,
                    [&](const DictionaryBlock& block, std::uint32_t bucket) {
                      const SymbolEntry* held = block.entries[bucket];
                      return held && block.tags[bucket] == tag &&
                             names_equal(held->name(), held->name_length, name, length,
                                         case_sensitive);
                    });
}

namespace {

// The search over block counts: what one count gives, and the state the search keeps.
struct LayoutSearch {
  LibraryContext* context;
  LayoutNames names;
  BothProbesScratch scratch;
  std::unique_ptr<DictionaryBlock[]> table;
  std::unique_ptr<DictionaryBlock[]> kept;  // the best placement so far, while others are tried
  bool format_placed = false;  // some count took every name: its duplicates have been reported
};

// Whether the placements are bound to miss at `blocks`: so many names find no room in their
// first block, filled in library order, that no count seen with as many served both probes. It
// costs a pass over the names, not a placement.
bool layout_hopeless(const LayoutNames& names, std::uint32_t blocks) {
  std::array<std::uint16_t, DICTIONARY_BLOCKS_MAX> used{};
  const std::size_t bound = std::max<std::size_t>(names.unique_count / 20, 16);
  std::size_t left_out = 0;
  for (std::size_t i = 0; i < names.count; ++i) {
    if (names.duplicate[i]) continue;
    std::uint16_t& bytes = used[names.seeds[i].x % blocks];
    const std::size_t size = dictionary_entry_size(names.symbols[i]->name_length);
    if (bytes + size > DICTIONARY_BLOCK_SIZE - DICTIONARY_FIRST_ENTRY) {
      if (++left_out > bound) return true;
    } else {
      bytes = static_cast<std::uint16_t>(bytes + size);
    }
  }
  return false;
}

// The placements a count is tried with: the format's, or one for both probes with its order of
// step 1 and how many blocks a name may pass for both probes.
struct Placement {
  bool format;
  bool longest_first;
  std::uint32_t path_max;  // 0: as many as the count has
};
// While the search asks only whether a count serves both probes, the format's comes first (a
// library it serves is placed as the format places it), and a name may go as far as it must.
constexpr Placement SEARCH_PLACEMENTS[] = {
    {true, false, 0}, {false, false, 0}, {false, true, BOTH_PROBES_PATH_MAX}};
// Where every name must be placed and none serves both, the one that misses fewest is kept; the
// one that usually misses fewest comes first, so that each after it stops as soon as it misses
// as many. A name that goes far for both probes keeps many buckets empty, which costs some
// libraries more names than it serves, so the library order is tried both ways. The format's
// own placement, which the search has already found wanting at this count, is made only when
// none of these takes every name.
constexpr Placement FALLBACK_PLACEMENTS[] = {{false, false, 4 * BOTH_PROBES_PATH_MAX},
                                             {false, true, BOTH_PROBES_PATH_MAX},
                                             {false, false, 0}};
constexpr Placement FORMAT_PLACEMENT[] = {{true, false, 0}};

// The names the carried probe misses at `blocks` with the best of `placements`, left in the
// table when `limit` is SIZE_MAX; counted up to `limit`, so that a search that only asks whether
// a count serves both probes stops at the first miss. SIZE_MAX when no placement took every
// name.
std::size_t layout_try(LayoutSearch& search, std::uint32_t blocks, bool report_duplicates,
                       std::size_t limit, std::span<const Placement> placements) {
  LayoutNames& names = search.names;
  BothProbesScratch& scratch = search.scratch;
  layout_names_hash(&names, blocks);
  std::size_t best = limit;
  const Placement* best_placement = nullptr;
  const Placement* kept = nullptr;  // the placement search.kept holds
  auto place = [&](const Placement& placement, std::size_t bound) {
    DictionaryBlock* table = search.table.get();
    dictionary_table_clear(table, blocks);
    if (!placement.format)
      return place_for_both_probes(names, blocks, table, scratch, placement.longest_first,
                                   placement.path_max ? placement.path_max : blocks, bound);
    std::size_t moved = 0;
    const Result format = place_all(search.context->message_sink, blocks, table, names,
                                    report_duplicates && !search.format_placed,
                                    scratch.overflow.get(), &moved, scratch.home.get());
    if (format == Result::DICTIONARY_FULL) return SIZE_MAX;
    search.format_placed = true;
    return carried_misses(table, blocks, names, scratch.overflow.get(), moved, scratch.home.get(),
                          bound);
  };
  for (const Placement& placement : placements) {
    const std::size_t misses = place(placement, best);
    if (misses == 0) return 0;
    if (misses < best || (!best_placement && misses != SIZE_MAX)) {
      best = misses;
      best_placement = &placement;
      // Where the best is wanted in the table, it is kept aside while the others are tried.
      if (limit == SIZE_MAX && &placement != &placements.back()) {
        if (!search.kept) search.kept = table_create(DICTIONARY_BLOCKS_MAX);
        if (search.kept) {
          std::swap(search.table, search.kept);
          kept = &placement;
        }
      }
    }
  }
  if (!best_placement) return SIZE_MAX;
  if (limit == SIZE_MAX && best_placement != &placements.back()) {
    if (kept == best_placement)
      std::swap(search.table, search.kept);
    else  // nothing could be kept aside: the best is made again
      (void)place(*best_placement, SIZE_MAX);
  }
  return best;
}

}  // namespace

Result dictionary_layout(LibraryContext* context, std::uint32_t* blocks_out,
                         std::unique_ptr<DictionaryBlock[]>* table_out) {
  table_out->reset();
  LayoutSearch search{context, {}, {}, {}, {}};
  if (!layout_names_create(context, &search.names) ||
      !both_probes_scratch_create(search.names, &search.scratch))
    return fail(context, MessageId::OUT_OF_MEMORY, Result::NO_MEMORY);
  // One table serves every count tried: only its first `blocks` blocks are cleared and used.
  search.table = table_create(DICTIONARY_BLOCKS_MAX);
  if (!search.table) return fail(context, MessageId::OUT_OF_MEMORY, Result::NO_MEMORY);

  // The counts that can hold the names' buckets and entry bytes, smallest first.
  std::array<std::uint32_t, PRIMES.size()> counts{};
  std::size_t count_total = 0;
  for (std::uint16_t prime : PRIMES)
    if (layout_can_hold(search.names, prime)) counts[count_total++] = prime;
  if (count_total == 0) return fail(context, MessageId::DICTIONARY_FULL, Result::DICTIONARY_FULL);

  // Counts where too many names leave their first block are passed over without a placement
  // (layout_hopeless). The smallest others are tried one by one, as most libraries are served by
  // the first; then the largest, and when it serves, the search doubles its step from the
  // smallest and halves back between the last count that did not serve both probes and the
  // first that did. Placements fill up as the count shrinks, so the count found is the smallest
  // or close to it, after a few placements.
  constexpr std::size_t ONE_BY_ONE = 3;
  std::size_t last = SIZE_MAX;  // index of the count whose placement the table holds
  // Each count's test is made once: the counts passed over first are asked again by the search.
  std::array<std::uint8_t, PRIMES.size()> hopeless{};  // 0 not yet known, 1 hopeless, 2 not
  auto is_hopeless = [&](std::size_t at) {
    if (hopeless[at] == 0) hopeless[at] = layout_hopeless(search.names, counts[at]) ? 1 : 2;
    return hopeless[at] == 1;
  };
  auto served = [&](std::size_t at) {
    if (is_hopeless(at)) return false;
    last = at;
    return layout_try(search, counts[at], true, 1, SEARCH_PLACEMENTS) == 0;
  };
  std::size_t first = 0;
  while (first < count_total && is_hopeless(first)) ++first;
  std::size_t found = SIZE_MAX;
  for (std::size_t at = first; at < count_total && at < first + ONE_BY_ONE && found == SIZE_MAX;
       ++at)
    if (served(at)) found = at;
  if (found == SIZE_MAX && first + ONE_BY_ONE < count_total && served(count_total - 1)) {
    // The largest count serves (a library none serves is found out with this one placement):
    // the search doubles its step from the smallest and halves back.
    found = count_total - 1;
    std::size_t below = first + ONE_BY_ONE - 1;  // the largest index known not to serve
    for (std::size_t step = 1; below + step < found; step *= 2) {
      if (served(below + step)) {
        found = below + step;
        break;
      }
      below += step;
    }
    while (found - below > 1) {
      const std::size_t middle = below + (found - below) / 2;
      if (served(middle))
        found = middle;
      else
        below = middle;
    }
  }
  // No count serves both probes: the largest, where the names have the most room, is placed as
  // the carried probe finds it best, and the names it misses are reported.
  std::size_t misses = 0;
  const std::size_t chosen = found != SIZE_MAX ? found : count_total - 1;
  if (found == SIZE_MAX) {
    misses = layout_try(search, counts[chosen], true, SIZE_MAX, FALLBACK_PLACEMENTS);
    if (misses == SIZE_MAX)
      misses = layout_try(search, counts[chosen], true, SIZE_MAX, FORMAT_PLACEMENT);
    if (misses == SIZE_MAX)
      return fail(context, MessageId::DICTIONARY_FULL, Result::DICTIONARY_FULL);
    if (misses != 0) {
      const std::size_t repaired =
          repair_placement(search.names, counts[chosen], search.table.get());
      if (repaired != SIZE_MAX) misses = repaired;
    }
  } else if (last != chosen) {
    (void)layout_try(search, counts[chosen], false, 1, SEARCH_PLACEMENTS);
  }
  // Each duplicate is reported at least once, also when only the placement for both probes took
  // every name.
  Result result = Result::OK;
  for (std::size_t i = 0; i < search.names.count; ++i) {
    if (!search.names.duplicate[i]) continue;
    if (!search.format_placed) report_duplicate(context->message_sink, search.names.symbols[i]);
    result = Result::WARNING;
  }
  // The fallback may yet miss no name: then there is nothing to warn of.
  if (found == SIZE_MAX && misses != 0) {
    char count[24] = {};
    std::to_chars(count, count + sizeof count - 1, misses);
    const char* insertions[1] = {count};
    engine_message(context->message_sink, MessageId::NAMES_MISSED_BY_CARRIED_PROBE, 1, insertions);
  }
  *blocks_out = counts[chosen];
  *table_out = std::move(search.table);
  return result;
}

Result dictionary_write(LibraryContext* context) {
  std::uint32_t blocks = 0;
  std::unique_ptr<DictionaryBlock[]> table;
  Result placed = dictionary_layout(context, &blocks, &table);
  if (result_failed(placed)) return placed;

  write_u16(context->header_image + HEADER_OFFSET_DICTIONARY_BLOCKS, blocks);
  context->dictionary_blocks = static_cast<std::uint16_t>(blocks);

  constexpr std::size_t CHUNK = DICTIONARY_BLOCKS_PER_WRITE * DICTIONARY_BLOCK_SIZE;
  std::unique_ptr<std::uint8_t[]> chunk(new (std::nothrow) std::uint8_t[CHUNK]);
  if (!chunk) return fail(context, MessageId::OUT_OF_MEMORY, Result::NO_MEMORY);
  for (std::uint32_t first = 0; first < blocks; first += DICTIONARY_BLOCKS_PER_WRITE) {
    std::uint32_t count = blocks - first;
    if (count > DICTIONARY_BLOCKS_PER_WRITE) count = DICTIONARY_BLOCKS_PER_WRITE;
    for (std::uint32_t i = 0; i < count; ++i)
      block_image(table[first + i], chunk.get() + i * DICTIONARY_BLOCK_SIZE);
    if (!write_all(context->file_handle, chunk.get(),
                   static_cast<std::uint32_t>(count * DICTIONARY_BLOCK_SIZE)))
      return write_failed(context);
  }
  table.reset();
  chunk.reset();

  if (context->ext_dictionary == 1) {
    Result built = ext_dictionary_build(context);
    if (built != Result::OK) return built;
    const std::uint8_t* record = context->ext_dictionary_image;
    if (!write_all(context->file_handle, record, record_size(record))) return write_failed(context);
  }

  std::uint32_t position = 0;
  if (host_seek(context->file_handle, 0, &position) != HostError::OK || position != 0 ||
      !write_all(context->file_handle, context->header_image, LIBRARY_HEADER_SIZE))
    return write_failed(context);
  return placed;
}
