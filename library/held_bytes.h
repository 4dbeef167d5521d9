// The bytes of small modules, kept from their scan for their copy: a module written from here is
// read once, and is the bytes scanned whatever happens to its file afterwards. Chunks owned by
// the context, filled one after another and released with it; a module too large, or one that
// comes when the store has reached its budget, is not kept and is read again from its file.
#pragma once

#include <cstdint>

// Modules up to this size are kept (larger ones the writer copies in one piece from the file).
inline constexpr std::uint32_t HELD_MODULE_MAX = 16384;
// What the store may hold in all, so that a run's memory stays small at any library size.
inline constexpr std::uint32_t HELD_BYTES_BUDGET = 3u << 18;

struct HeldBytesChunk {
  HeldBytesChunk* next;
  std::uint32_t used;
  std::uint32_t capacity;
  // `capacity` bytes follow the chunk, in the same allocation
};

// All zeros is an empty store.
struct HeldBytes {
  HeldBytesChunk* first;
  HeldBytesChunk* current;
  std::uint32_t total;  // capacity of every chunk made
  // The module being kept: where it starts in `current`, and how much of it is there; `open`
  // false once it is given up.
  std::uint32_t start;
  std::uint32_t length;
  bool open;
};

// Starts keeping a module: false when there is no room for one of HELD_MODULE_MAX bytes.
bool held_bytes_begin(HeldBytes* store);
// Adds a record of the module; a module that grows past HELD_MODULE_MAX is given up.
void held_bytes_add(HeldBytes* store, const std::uint8_t* bytes, std::uint32_t size);
// The module's bytes, kept until the store is released; null when it was given up.
const std::uint8_t* held_bytes_finish(HeldBytes* store);
void held_bytes_release(HeldBytes* store);
