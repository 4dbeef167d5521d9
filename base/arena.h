// Memory handed out in pieces from large blocks and given back all at once: for the many small
// records a run keeps to its end, where one allocation each would cost a header and a rounding
// per record and a walk to free them.
#pragma once

#include <cstddef>
#include <new>

struct ArenaBlock;

// Zeroed it is empty, and stays trivial: a struct that holds one may be made with calloc.
struct Arena {
  ArenaBlock* blocks;    // newest first; pieces are cut from the first
  std::size_t used;      // bytes of the first block handed out
  std::size_t capacity;  // bytes of the first block
};

inline constexpr std::size_t ARENA_ALIGNMENT = alignof(void*);

// `size` zeroed bytes aligned to ARENA_ALIGNMENT, kept until arena_free; null when memory is short.
void* arena_allocate(Arena* arena, std::size_t size);
// A record of type T (trivial, zeroed) with `extra` bytes just behind it; null when memory is short.
template <typename T>
T* arena_new(Arena* arena, std::size_t extra = 0) {
  static_assert(alignof(T) <= ARENA_ALIGNMENT);
  void* piece = arena_allocate(arena, sizeof(T) + extra);
  return piece == nullptr ? nullptr : new (piece) T{};
}
// A piece the run no longer uses: its memory comes back with arena_free, but the builds that look
// for faults mark it unusable now, so that a use after the release is still caught.
void arena_release(void* piece, std::size_t size);
// Gives back every block; the arena is empty again.
void arena_free(Arena* arena);
