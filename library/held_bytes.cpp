// A chunk holds several modules; each begins only where a whole module of the largest kept size
// fits behind the bytes already there, so that its records are never split across chunks.
#include "library/held_bytes.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr std::uint32_t CHUNK_CAPACITY = 65536;
static_assert(CHUNK_CAPACITY >= HELD_MODULE_MAX);

std::uint8_t* chunk_data(HeldBytesChunk* chunk) { return reinterpret_cast<std::uint8_t*>(chunk + 1); }

}  // namespace

bool held_bytes_begin(HeldBytes* store) {
  store->open = false;
  HeldBytesChunk* chunk = store->current;
  if (chunk == nullptr || chunk->capacity - chunk->used < HELD_MODULE_MAX) {
    if (store->total + CHUNK_CAPACITY > HELD_BYTES_BUDGET) return false;
    chunk = static_cast<HeldBytesChunk*>(std::malloc(sizeof(HeldBytesChunk) + CHUNK_CAPACITY));
    if (chunk == nullptr) return false;  // not kept: the module is read again from its file
    chunk->next = nullptr;
    chunk->used = 0;
    chunk->capacity = CHUNK_CAPACITY;
    if (store->current != nullptr)
      store->current->next = chunk;
    else
      store->first = chunk;
    store->current = chunk;
    store->total += CHUNK_CAPACITY;
  }
  store->start = chunk->used;
  store->length = 0;
  store->open = true;
  return true;
}

void held_bytes_add(HeldBytes* store, const std::uint8_t* bytes, std::uint32_t size) {
  if (!store->open) return;
  if (size > HELD_MODULE_MAX - store->length) {
    store->open = false;
    return;
  }
  std::memcpy(chunk_data(store->current) + store->start + store->length, bytes, size);
  store->length += size;
}

const std::uint8_t* held_bytes_finish(HeldBytes* store) {
  if (!store->open) return nullptr;
  store->open = false;
  store->current->used = store->start + store->length;
  return chunk_data(store->current) + store->start;
}

void held_bytes_release(HeldBytes* store) {
  for (HeldBytesChunk* chunk = store->first; chunk != nullptr;) {
    HeldBytesChunk* next = chunk->next;
    std::free(chunk);
    chunk = next;
  }
  *store = HeldBytes{};
}
