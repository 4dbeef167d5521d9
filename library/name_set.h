// A set of file names in hashed buckets, found by their exact bytes or without regard to letter
// case as the host finds files: the object files a run's extractions wrote, and the names
// `--extract-all` has taken in its folder. A look-up costs the names of one bucket, however many
// files a run writes.
#pragma once

#include <cstdint>

struct NameSetEntry {
  NameSetEntry* next;
  // the name and a zero byte, just after the entry in the same allocation
  char* name() { return reinterpret_cast<char*>(this + 1); }
  const char* name() const { return reinterpret_cast<const char*>(this + 1); }
};

// Zero-initialised: empty, with no memory of its own.
struct NameSet {
  NameSetEntry** buckets;
  std::uint32_t bucket_count;  // 0, or a power of two
  std::uint32_t count;
};

// Adds the name unless it is there already, byte for byte; false when memory is short (the set
// stays as it was).
[[nodiscard]] bool name_set_add(NameSet* set, const char* name);
// Whether the set holds the name byte for byte, or (any_case) in any letter case.
bool name_set_has(const NameSet& set, const char* name, bool any_case);
void name_set_free(NameSet* set);

// Calls visit(name) for every name of the set.
template <typename Visit>
void name_set_each(const NameSet& set, Visit visit) {
  for (std::uint32_t b = 0; b < set.bucket_count; ++b)
    for (const NameSetEntry* e = set.buckets[b]; e != nullptr; e = e->next) visit(e->name());
}
