#include "base/arena.h"

#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define TARN_ARENA_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARN_ARENA_POISON 1
#endif
#endif

#ifdef TARN_ARENA_POISON
#include <sanitizer/asan_interface.h>
// Between pieces, so that a write past the end of one is caught as it would be between mallocs.
inline constexpr std::size_t ARENA_GUARD = 16;
#define ARENA_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define ARENA_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
inline constexpr std::size_t ARENA_GUARD = 0;
#define ARENA_POISON(address, size) ((void)(address), (void)(size))
#define ARENA_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

struct ArenaBlock {
  ArenaBlock* next;
  std::size_t capacity;  // of the pieces, which follow the block in its allocation
};
static_assert(sizeof(ArenaBlock) % ARENA_ALIGNMENT == 0);

namespace {

// Large enough that the headers of the blocks do not count, small enough that a short run
// touches little more than it needs.
inline constexpr std::size_t ARENA_BLOCK_BYTES = 64 * 1024 - sizeof(ArenaBlock);

unsigned char* block_data(ArenaBlock* block) { return reinterpret_cast<unsigned char*>(block + 1); }

std::size_t rounded(std::size_t size) {
  return (size + ARENA_ALIGNMENT - 1) & ~(ARENA_ALIGNMENT - 1);
}

ArenaBlock* block_new(std::size_t capacity) {
  auto* block = static_cast<ArenaBlock*>(std::malloc(sizeof(ArenaBlock) + capacity));
  if (block == nullptr) return nullptr;
  block->next = nullptr;
  block->capacity = capacity;
  ARENA_POISON(block_data(block), capacity);
  return block;
}

}  // namespace

void* arena_allocate(Arena* arena, std::size_t size) {
  const std::size_t need = rounded(size + ARENA_GUARD);
  if (need < size) return nullptr;
  if (arena->blocks == nullptr || arena->capacity - arena->used < need) {
    if (need > ARENA_BLOCK_BYTES / 4) {
      // A large piece has a block of its own, behind the first, which goes on being cut.
      ArenaBlock* own = block_new(need);
      if (own == nullptr) return nullptr;
      if (arena->blocks == nullptr) {
        arena->blocks = own;
        arena->used = need;
        arena->capacity = need;
      } else {
        own->next = arena->blocks->next;
        arena->blocks->next = own;
      }
      ARENA_UNPOISON(block_data(own), size);
      std::memset(block_data(own), 0, size);
      return block_data(own);
    }
    ArenaBlock* block = block_new(ARENA_BLOCK_BYTES);
    if (block == nullptr) return nullptr;
    block->next = arena->blocks;
    arena->blocks = block;
    arena->used = 0;
    arena->capacity = ARENA_BLOCK_BYTES;
  }
  unsigned char* piece = block_data(arena->blocks) + arena->used;
  arena->used += need;
  ARENA_UNPOISON(piece, size);
  std::memset(piece, 0, size);
  return piece;
}

void arena_release(void* piece, std::size_t size) {
  if (piece != nullptr) ARENA_POISON(piece, size);
}

void arena_free(Arena* arena) {
  for (ArenaBlock* block = arena->blocks; block != nullptr;) {
    ArenaBlock* next = block->next;
    ARENA_UNPOISON(block_data(block), block->capacity);
    std::free(block);
    block = next;
  }
  *arena = Arena{};
}
