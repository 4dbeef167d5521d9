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
// name or reports the table full. dictionary_layout sits around it and retries with the next
// prime. Linkers walk the table in two ways: the standard probe starts every block of its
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
#include <string>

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
  const char* file_name =
      (module && module->source && module->source->file_name) ? module->source->file_name : "";
  const char* insertions[3] = {module_name, symbol->name, file_name};
  engine_message(sink, 2, 3, insertions);
}

std::unique_ptr<DictionaryBlock[]> table_create(std::uint32_t blocks) {
  std::unique_ptr<DictionaryBlock[]> table(new (std::nothrow) DictionaryBlock[blocks]);
  if (table) dictionary_table_clear(table.get(), blocks);
  return table;
}

bool probe_finds(const DictionaryBlock* table, std::uint32_t blocks, DictionaryHashSeed seed,
                 const char* name, std::size_t length, bool case_sensitive, DictionaryProbe probe) {
  const DictionaryHash hash = dictionary_hash_at(seed, blocks);
  const std::uint16_t tag = dictionary_hash_tag(seed);
  std::uint32_t block_index = hash.block_index;
  std::uint32_t bucket = hash.bucket_index;
  for (std::uint32_t tried_blocks = 0; tried_blocks < blocks; ++tried_blocks) {
    const DictionaryBlock& block = table[block_index];
    if (probe == DictionaryProbe::PLAIN) bucket = hash.bucket_index;
    for (std::size_t left = DICTIONARY_BUCKETS; left > 0; --left) {
      if (block.buckets[bucket] == 0) {
        if (!block_full(block)) return false;
        break;
      }
      const SymbolEntry* held = block.entries[bucket];
      if (held && block.tags[bucket] == tag &&
          names_equal(held->name, held->name_length, name, length, case_sensitive))
        return true;
      bucket = static_cast<std::uint32_t>((bucket + hash.bucket_step) % DICTIONARY_BUCKETS);
    }
    block_index = (block_index + hash.block_step) % blocks;
  }
  return false;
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
  std::size_t unique_count = 0;
  std::uint64_t unique_bytes = 0;  // entry bytes of the names placed
};

std::uint32_t seed_mix(DictionaryHashSeed seed) {
  std::uint32_t v = (static_cast<std::uint32_t>(seed.x) << 16 | seed.y) * 0x9E3779B1u;
  return v ^ ((static_cast<std::uint32_t>(seed.e) << 16 | seed.d) * 0x85EBCA77u);
}

bool layout_names_create(const LibraryContext* context, LayoutNames* names) {
  std::size_t count = 0;
  for (const ModuleEntry* module = context->first_module; module; module = module->next)
    for (const SymbolEntry* s = module->first_symbol; s; s = s->next_in_module) ++count;
  names->count = count;
  names->symbols.reset(new (std::nothrow) SymbolEntry*[count]);
  names->seeds.reset(new (std::nothrow) DictionaryHashSeed[count]);
  names->duplicate.reset(new (std::nothrow) bool[count]);
  std::size_t slots = 16;
  while (slots < 2 * count) slots *= 2;
  std::unique_ptr<std::uint32_t[]> index(new (std::nothrow) std::uint32_t[slots]);
  if (!names->symbols || !names->seeds || !names->duplicate || !index) return false;
  std::memset(index.get(), 0, slots * sizeof(std::uint32_t));  // 0 = free, else name + 1

  bool case_sensitive = library_case_sensitive(context);
  std::size_t i = 0;
  for (ModuleEntry* module = context->first_module; module; module = module->next) {
    for (SymbolEntry* s = module->first_symbol; s; s = s->next_in_module, ++i) {
      DictionaryHashSeed seed = dictionary_hash_seed(s->name, s->name_length);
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
            names_equal(held->name, held->name_length, s->name, s->name_length, case_sensitive)) {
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
  return true;
}

// A count that has fewer buckets than names, or fewer entry bytes than the names need, fails
// whatever the placement does.
bool layout_can_hold(const LayoutNames& names, std::uint32_t blocks) {
  return names.unique_count <= std::uint64_t{blocks} * DICTIONARY_BUCKETS &&
         names.unique_bytes <=
             std::uint64_t{blocks} * (DICTIONARY_BLOCK_SIZE - DICTIONARY_FIRST_ENTRY);
}

// The first empty bucket of a block from `bucket` on by `step`, or -1 when all 37 are taken.
int first_empty_bucket(const DictionaryBlock& block, std::uint32_t bucket, std::uint32_t step) {
  for (std::size_t tried = 0; tried < DICTIONARY_BUCKETS; ++tried) {
    if (block.buckets[bucket] == 0) return static_cast<int>(bucket);
    bucket = step_on(bucket, step, DICTIONARY_BUCKETS);
  }
  return -1;
}

void put_entry(DictionaryBlock& block, std::uint32_t bucket, SymbolEntry* symbol,
               DictionaryHashSeed seed) {
  block.buckets[bucket] = static_cast<std::uint8_t>(block.free_offset / 2);
  block.entries[bucket] = symbol;
  block.tags[bucket] = dictionary_hash_tag(seed);
  block.free_offset =
      static_cast<std::uint16_t>(block.free_offset + dictionary_entry_size(symbol->name_length));
}

// The placement of the format, for a name that repeats none placed before: the first empty
// bucket of the first block along its probe sequence that has room, a block without room for
// it being marked full on the way. A block marked full takes nothing more, and with no equal
// name to meet there, it is passed without looking into it.
bool place_new_name(SymbolEntry* symbol, DictionaryHashSeed seed, std::uint32_t blocks,
                    DictionaryBlock* table) {
  const DictionaryHash hash = dictionary_hash_at(seed, blocks);
  std::uint32_t block_index = hash.block_index;
  for (std::uint32_t tried_blocks = 0; tried_blocks < blocks; ++tried_blocks) {
    DictionaryBlock& block = table[block_index];
    if (block.free_offset != DICTIONARY_FREE_FULL) {
      int bucket = first_empty_bucket(block, hash.bucket_index, hash.bucket_step);
      if (bucket >= 0) {
        if (DICTIONARY_BLOCK_SIZE - block.free_offset < symbol->name_length + 3u) {
          block.free_offset = DICTIONARY_FREE_FULL;
        } else {
          put_entry(block, static_cast<std::uint32_t>(bucket), symbol, seed);
          return true;
        }
      }
    }
    block_index = step_on(block_index, hash.block_step, blocks);
  }
  return false;
}

// Every name placed into a cleared table of `blocks` blocks; Result::OK, Result::WARNING when a
// duplicate was met (reported when asked), or Result::DICTIONARY_FULL at the first name that
// finds no place.
[[nodiscard]] Result place_all(LibraryContext* context, std::uint32_t blocks,
                               DictionaryBlock* table, const LayoutNames& names,
                               bool report_duplicates) {
  Result result = Result::OK;
  for (std::size_t i = 0; i < names.count; ++i) {
    if (names.duplicate[i]) {
      if (report_duplicates) report_duplicate(context->message_sink, names.symbols[i]);
      result = Result::WARNING;
    } else if (!place_new_name(names.symbols[i], names.seeds[i], blocks, table)) {
      return Result::DICTIONARY_FULL;
    }
  }
  return result;
}

// Whether the carried probe reaches the entry of `symbol`; names are unique in the table, so
// meeting its entry is finding it.
bool carried_probe_reaches(const DictionaryBlock* table, std::uint32_t blocks,
                           DictionaryHashSeed seed, const SymbolEntry* symbol) {
  const DictionaryHash hash = dictionary_hash_at(seed, blocks);
  std::uint32_t block_index = hash.block_index;
  std::uint32_t bucket = hash.bucket_index;
  for (std::uint32_t tried_blocks = 0; tried_blocks < blocks; ++tried_blocks) {
    const DictionaryBlock& block = table[block_index];
    for (std::size_t left = DICTIONARY_BUCKETS; left > 0; --left) {
      if (block.buckets[bucket] == 0) {
        if (!block_full(block)) return false;
        break;
      }
      if (block.entries[bucket] == symbol) return true;
      bucket = step_on(bucket, hash.bucket_step, DICTIONARY_BUCKETS);
    }
    block_index = step_on(block_index, hash.block_step, blocks);
  }
  return false;
}

// The names the carried probe misses, counted up to `limit` (a count that reaches it is no
// longer of interest).
std::size_t carried_misses(const DictionaryBlock* table, std::uint32_t blocks,
                           const LayoutNames& names, std::size_t limit) {
  std::size_t misses = 0;
  for (std::size_t i = 0; i < names.count && misses < limit; ++i) {
    if (!names.duplicate[i] &&
        !carried_probe_reaches(table, blocks, names.seeds[i], names.symbols[i]))
      ++misses;
  }
  return misses;
}

// Whether both probes reach the entry of `symbol`.
bool both_probes_reach(const DictionaryBlock* table, std::uint32_t blocks, DictionaryHashSeed seed,
                       const SymbolEntry* symbol) {
  const DictionaryHash hash = dictionary_hash_at(seed, blocks);
  std::uint32_t block_index = hash.block_index;
  for (std::uint32_t tried_blocks = 0; tried_blocks < blocks; ++tried_blocks) {
    const DictionaryBlock& block = table[block_index];
    std::uint32_t bucket = hash.bucket_index;
    for (std::size_t left = DICTIONARY_BUCKETS; left > 0; --left) {
      if (block.buckets[bucket] == 0) {
        if (!block_full(block)) return false;
        break;
      }
      if (block.entries[bucket] == symbol)
        return carried_probe_reaches(table, blocks, seed, symbol);
      bucket = step_on(bucket, hash.bucket_step, DICTIONARY_BUCKETS);
    }
    block_index = step_on(block_index, hash.block_step, blocks);
  }
  return false;
}

// Working memory of the placement for both probes, for up to 509 blocks and every name.
struct BothProbesScratch {
  std::unique_ptr<bool[]> passed;             // a block some name passes: it is marked full
  std::unique_ptr<std::uint64_t[]> exits;     // buckets where a carried probe leaves a block
  std::unique_ptr<std::uint32_t[]> overflow;  // names that did not fit into their first block
  std::unique_ptr<std::uint16_t[]> path_blocks;
  std::unique_ptr<std::uint8_t[]> path_exits;
};

bool both_probes_scratch_create(const LayoutNames& names, BothProbesScratch* scratch) {
  scratch->passed.reset(new (std::nothrow) bool[DICTIONARY_BLOCKS_MAX]);
  scratch->exits.reset(new (std::nothrow) std::uint64_t[DICTIONARY_BLOCKS_MAX]);
  scratch->overflow.reset(new (std::nothrow) std::uint32_t[names.count]);
  scratch->path_blocks.reset(new (std::nothrow) std::uint16_t[DICTIONARY_BLOCKS_MAX]);
  scratch->path_exits.reset(new (std::nothrow) std::uint8_t[DICTIONARY_BLOCKS_MAX]);
  return scratch->passed && scratch->exits && scratch->overflow && scratch->path_blocks &&
         scratch->path_exits;
}

// A placement that both probes find, for when the format's placement leaves names the carried
// probe misses. Such a miss needs a name that left its first block: the standard probe enters
// every later block at the name's own bucket, the carried one at the bucket where it left the
// block before, and from there each steps on to the first empty bucket. So:
// 1. Every name goes into its first block at the first empty bucket from its own, where both
//    probes start alike, when the block has room; the others wait.
// 2. The blocks these others must pass are marked full, so that both probes go through an
//    empty bucket there. A mark costs no room here: a marked block still takes a name that
//    both probes reach.
// 3. Each waiting name, in library order, follows its probe sequence and goes into the first
//    block with room where the first empty bucket from its own equals the first empty bucket
//    from where the carried probe comes in. Every block it passes is marked full, and the bucket
//    where the carried probe leaves it is kept empty from then on; filling only buckets that
//    are neither on a placed name's way nor such an exit keeps every name placed before found.
// The outcome is checked with both probes; false when some name found no such place.
bool place_for_both_probes(const LayoutNames& names, std::uint32_t blocks, DictionaryBlock* table,
                           BothProbesScratch& scratch) {
  std::fill_n(scratch.passed.get(), blocks, false);
  std::fill_n(scratch.exits.get(), blocks, std::uint64_t{0});
  std::size_t waiting = 0;
  for (std::size_t i = 0; i < names.count; ++i) {
    if (names.duplicate[i]) continue;
    const DictionaryHash hash = dictionary_hash_at(names.seeds[i], blocks);
    DictionaryBlock& block = table[hash.block_index];
    int bucket = first_empty_bucket(block, hash.bucket_index, hash.bucket_step);
    SymbolEntry* symbol = names.symbols[i];
    if (bucket >= 0 && DICTIONARY_BLOCK_SIZE - block.free_offset >= symbol->name_length + 3u)
      put_entry(block, static_cast<std::uint32_t>(bucket), symbol, names.seeds[i]);
    else
      scratch.overflow[waiting++] = static_cast<std::uint32_t>(i);
  }
  for (std::size_t w = 0; w < waiting; ++w) {
    const DictionaryHash hash = dictionary_hash_at(names.seeds[scratch.overflow[w]], blocks);
    if (first_empty_bucket(table[hash.block_index], 0, 1) >= 0)
      scratch.passed[hash.block_index] = true;
  }

  for (std::size_t w = 0; w < waiting; ++w) {
    const std::size_t i = scratch.overflow[w];
    SymbolEntry* symbol = names.symbols[i];
    const DictionaryHash hash = dictionary_hash_at(names.seeds[i], blocks);
    std::uint32_t block_index = hash.block_index;
    std::uint32_t carried = hash.bucket_index;
    std::size_t path = 0;
    bool placed = false;
    for (std::uint32_t tried_blocks = 0; tried_blocks < blocks && !placed; ++tried_blocks) {
      DictionaryBlock& block = table[block_index];
      int standard_stop = first_empty_bucket(block, hash.bucket_index, hash.bucket_step);
      if (standard_stop >= 0) {
        int carried_stop = first_empty_bucket(block, carried, hash.bucket_step);
        if (tried_blocks > 0 && standard_stop == carried_stop &&
            DICTIONARY_BLOCK_SIZE - block.free_offset >= symbol->name_length + 3u &&
            !(scratch.exits[block_index] >> standard_stop & 1)) {
          put_entry(block, static_cast<std::uint32_t>(standard_stop), symbol, names.seeds[i]);
          placed = true;
          break;
        }
        // Passed: both probes go through the empty bucket, the carried one leaves there.
        scratch.passed[block_index] = true;
        scratch.path_blocks[path] = static_cast<std::uint16_t>(block_index);
        scratch.path_exits[path++] = static_cast<std::uint8_t>(carried_stop);
        carried = static_cast<std::uint32_t>(carried_stop);
      }
      block_index = step_on(block_index, hash.block_step, blocks);
    }
    if (!placed) return false;
    for (std::size_t p = 0; p < path; ++p)
      scratch.exits[scratch.path_blocks[p]] |= std::uint64_t{1} << scratch.path_exits[p];
  }

  for (std::uint32_t b = 0; b < blocks; ++b)
    if (scratch.passed[b]) table[b].free_offset = DICTIONARY_FREE_FULL;
  for (std::size_t i = 0; i < names.count; ++i) {
    if (!names.duplicate[i] && !both_probes_reach(table, blocks, names.seeds[i], names.symbols[i]))
      return false;
  }
  return true;
}

[[nodiscard]] Result fail(LibraryContext* context, std::uint32_t message, Result result) {
  engine_message(context->message_sink, message, 0, nullptr);
  context->status = STATUS_FAILED;
  return result;
}

[[nodiscard]] Result write_failed(LibraryContext* context) {
  engine_message_named(context->message_sink, 16, context->own_file.file_name);
  context->status = STATUS_FAILED;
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
    std::memcpy(entry + 1, symbol->name, symbol->name_length);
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
  }
}

Result dictionary_place_module(SymbolEntry* first_symbol, std::uint32_t blocks, MessageSink* sink,
                               DictionaryBlock* table, bool case_sensitive,
                               bool report_duplicates) {
  // An equal name placed before lies on this one's probe sequence ahead of every bucket the
  // placement could take, so the plain lookup meets it first.
  Result result = Result::OK;
  for (SymbolEntry* symbol = first_symbol; symbol; symbol = symbol->next_in_module) {
    const DictionaryHashSeed seed = dictionary_hash_seed(symbol->name, symbol->name_length);
    if (probe_finds(table, blocks, seed, symbol->name, symbol->name_length, case_sensitive,
                    DictionaryProbe::PLAIN)) {
      if (report_duplicates) report_duplicate(sink, symbol);
      result = Result::WARNING;
    } else if (!place_new_name(symbol, seed, blocks, table)) {
      return Result::DICTIONARY_FULL;
    }
  }
  return result;
}

bool dictionary_probe_finds(const DictionaryBlock* table, std::uint32_t blocks, const char* name,
                            std::size_t length, bool case_sensitive, DictionaryProbe probe) {
  return probe_finds(table, blocks, dictionary_hash_seed(name, length), name, length,
                     case_sensitive, probe);
}

Result dictionary_layout(LibraryContext* context, std::uint32_t* blocks_out,
                         std::unique_ptr<DictionaryBlock[]>* table_out) {
  table_out->reset();
  std::uint32_t symbols = context->symbol_count;
  std::uint32_t blocks = dictionary_prime(
      static_cast<std::uint32_t>((symbols + DICTIONARY_BUCKETS - 1) / DICTIONARY_BUCKETS));
  if (blocks == 0) return fail(context, 17, Result::DICTIONARY_FULL);

  LayoutNames names;
  BothProbesScratch scratch;
  if (!layout_names_create(context, &names) || !both_probes_scratch_create(names, &scratch))
    return fail(context, 10, Result::NO_MEMORY);
  // One table serves every count tried: only its first `blocks` blocks are cleared and used.
  std::unique_ptr<DictionaryBlock[]> table = table_create(DICTIONARY_BLOCKS_MAX);
  if (!table) return fail(context, 10, Result::NO_MEMORY);

  // At each count the format's placement comes first, and is kept when the carried probe finds
  // every name as well; else the placement for both probes is tried at that count. The first
  // count where either succeeds ends the search.
  const std::uint32_t first_blocks = blocks;
  bool accepted = false;
  Result accepted_result = Result::OK;  // the same at every count: duplicates are names'
  for (; blocks != 0; blocks = dictionary_prime(blocks + 1)) {
    if (!layout_can_hold(names, blocks)) continue;
    dictionary_table_clear(table.get(), blocks);
    Result result = place_all(context, blocks, table.get(), names, !accepted);
    if (result == Result::DICTIONARY_FULL) continue;
    accepted = true;
    accepted_result = result;
    bool found_by_both = carried_misses(table.get(), blocks, names, 1) == 0;
    if (!found_by_both) {
      dictionary_table_clear(table.get(), blocks);
      found_by_both = place_for_both_probes(names, blocks, table.get(), scratch);
    }
    if (found_by_both) {
      *blocks_out = blocks;
      *table_out = std::move(table);
      return result;
    }
  }
  if (!accepted) return fail(context, 17, Result::DICTIONARY_FULL);

  // No count serves both probes: the format's placement that the carried probe finds best is
  // kept (the smallest such count), and the names it misses are reported.
  std::uint32_t fewest_blocks = 0;
  std::size_t fewest_misses = SIZE_MAX;
  for (blocks = first_blocks; blocks != 0; blocks = dictionary_prime(blocks + 1)) {
    if (!layout_can_hold(names, blocks)) continue;
    dictionary_table_clear(table.get(), blocks);
    if (place_all(context, blocks, table.get(), names, false) == Result::DICTIONARY_FULL) continue;
    std::size_t misses = carried_misses(table.get(), blocks, names, fewest_misses);
    if (misses < fewest_misses) {
      fewest_misses = misses;
      fewest_blocks = blocks;
    }
  }
  dictionary_table_clear(table.get(), fewest_blocks);
  // This count held every name in the search above, so it holds them again.
  (void)place_all(context, fewest_blocks, table.get(), names, false);
  char count[24] = {};
  std::to_chars(count, count + sizeof count - 1, fewest_misses);
  const char* insertions[1] = {count};
  engine_message(context->message_sink, 85, 1, insertions);
  *blocks_out = fewest_blocks;
  *table_out = std::move(table);
  return accepted_result;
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
  if (!chunk) return fail(context, 10, Result::NO_MEMORY);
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
