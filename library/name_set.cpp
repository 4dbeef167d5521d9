// The names hash by a hash that folds letter case, so every spelling of one name shares a bucket;
// the buckets double as the names come, so a bucket holds about one name.
#include "library/name_set.h"

#include <cstdlib>
#include <cstring>

#include "library/model.h"
#include "text/dbcs.h"

namespace {

constexpr std::uint32_t NAME_SET_FIRST_BUCKETS = 64;

std::uint32_t bucket_of(const NameSet& set, const char* name) {
  return symbol_hash(name, std::strlen(name)) & (set.bucket_count - 1);
}

// Twice the buckets, each name moved to its new bucket; false (nothing changed) when memory is
// short.
bool grow(NameSet* set) {
  const std::uint32_t count =
      set->bucket_count == 0 ? NAME_SET_FIRST_BUCKETS : 2 * set->bucket_count;
  auto* buckets = static_cast<NameSetEntry**>(std::calloc(count, sizeof(NameSetEntry*)));
  if (buckets == nullptr) return false;
  NameSet grown{buckets, count, set->count};
  for (std::uint32_t b = 0; b < set->bucket_count; ++b) {
    for (NameSetEntry* e = set->buckets[b]; e != nullptr;) {
      NameSetEntry* next = e->next;
      NameSetEntry** bucket = &buckets[bucket_of(grown, e->name())];
      e->next = *bucket;
      *bucket = e;
      e = next;
    }
  }
  std::free(set->buckets);
  *set = grown;
  return true;
}

}  // namespace

bool name_set_has(const NameSet& set, const char* name, bool any_case) {
  if (set.bucket_count == 0) return false;
  for (const NameSetEntry* e = set.buckets[bucket_of(set, name)]; e != nullptr; e = e->next) {
    if (any_case ? dbcs_stricmp(e->name(), name) == 0 : std::strcmp(e->name(), name) == 0)
      return true;
  }
  return false;
}

bool name_set_add(NameSet* set, const char* name) {
  if (name_set_has(*set, name, false)) return true;
  if (set->count >= set->bucket_count && !grow(set) && set->bucket_count == 0) return false;
  const std::size_t length = std::strlen(name);
  auto* entry = static_cast<NameSetEntry*>(std::malloc(sizeof(NameSetEntry) + length + 1));
  if (entry == nullptr) return false;
  std::memcpy(entry->name(), name, length + 1);
  NameSetEntry** bucket = &set->buckets[bucket_of(*set, name)];
  entry->next = *bucket;
  *bucket = entry;
  ++set->count;
  return true;
}

void name_set_free(NameSet* set) {
  for (std::uint32_t b = 0; b < set->bucket_count; ++b) {
    for (NameSetEntry* e = set->buckets[b]; e != nullptr;) {
      NameSetEntry* next = e->next;
      std::free(e);
      e = next;
    }
  }
  std::free(set->buckets);
  *set = NameSet{};
}
