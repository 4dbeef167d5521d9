// The invariant checks of invariants.h. The walks allocate nothing, so that the tests which fail
// the n-th allocation of a run meet the same allocations with the checks as without them, and
// each is linear: a symbol is looked for in its own bucket only, which holds about one name.
#include "library/invariants.h"

#include <cstdio>
#include <cstdlib>

#include "library/model.h"

void tarn_assert_failed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
  std::abort();
}

#if TARN_ASSERTIONS_LEVEL > 0

namespace {

bool power_of_two(std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

#if TARN_ASSERTIONS_LEVEL > 1
// The list's ends and its count against module_count; the symbols of every module: each names
// its module, sits in the bucket its hash chooses, and the chains hold as many as the table.
void check_modules_and_symbols(const LibraryContext* context) {
  std::uint32_t modules = 0;
  std::uint32_t chained = 0;
  std::uint32_t referring = 0;  // modules that name a source
  const ModuleEntry* previous = nullptr;
  for (const ModuleEntry* m = context->first_module; m != nullptr; m = m->next) {
    TARN_ASSERT(m->prev == previous);
    ++modules;
    TARN_ASSERT(modules <= context->module_count);
    previous = m;
    if (m->source != nullptr) {
      ++referring;
      TARN_ASSERT(m->source->use_count != 0);
    }
    bool name_on_chain = false;
    for (const SymbolEntry* s = m->first_symbol; s != nullptr; s = s->next_in_module) {
      ++chained;
      TARN_ASSERT(chained <= context->symbol_count);
      TARN_ASSERT(s->module == m);
      name_on_chain = name_on_chain || s == m->name_symbol;
      const std::uint32_t bucket = s->hash & (context->bucket_count - 1);
      const SymbolEntry* in_bucket = context->bucket_head[bucket];
      while (in_bucket != nullptr && in_bucket != s) in_bucket = in_bucket->bucket_next;
      TARN_ASSERT(in_bucket == s);
    }
    for (const SymbolEntry* s = m->held_comdats; s != nullptr; s = s->next_in_module) {
      TARN_ASSERT(s->module == m);
      TARN_ASSERT(symbol_is(*s, SYM_COMDAT));
    }
    const bool detached = (m->flags & MODULE_FLAG_NAME_DETACHED) != 0;
    TARN_ASSERT(!detached || (m->name_symbol != nullptr && m->name_symbol->module == m));
    TARN_ASSERT(detached || m->name_symbol == nullptr || name_on_chain);
  }
  TARN_ASSERT(previous == context->last_module);
  TARN_ASSERT(modules == context->module_count);
  TARN_ASSERT(chained == context->symbol_count);

  // Each bucket a well-formed list of the names its bucket index chooses; together as many as
  // symbol_count, which with the chains' count above makes every symbol in exactly one of each.
  std::uint32_t tabled = 0;
  for (std::uint32_t b = 0; b < context->bucket_count; ++b) {
    const SymbolEntry* head = context->bucket_head[b];
    const SymbolEntry* previous_in_bucket = nullptr;
    for (const SymbolEntry* s = head; s != nullptr; s = s->bucket_next) {
      ++tabled;
      TARN_ASSERT(tabled <= context->symbol_count);
      TARN_ASSERT(s == head || s->bucket_prev == previous_in_bucket);
      TARN_ASSERT((s->hash & (context->bucket_count - 1)) == b);
      TARN_ASSERT(s->hash == symbol_hash(s->name(), s->name_length));
      previous_in_bucket = s;
    }
    TARN_ASSERT(head == nullptr || head->bucket_prev == previous_in_bucket);
  }
  TARN_ASSERT(tabled == context->symbol_count);

  // A source's use_count is the number of modules that refer to it: the walk above saw that none
  // refers to a source with none, and here the counts add up to the references.
  std::uint32_t uses = 0;
  for (const SourceFile* source = context->sources; source != nullptr; source = source->next_source)
    uses += source->use_count;
  TARN_ASSERT(uses == referring);
}
#endif

}  // namespace

void library_check_invariants(const LibraryContext* context) {
  if (context == nullptr) return;
  TARN_ASSERT(context->bucket_count == 0 ||
              (power_of_two(context->bucket_count) && context->bucket_count >= SYMBOL_BUCKETS));
  TARN_ASSERT(context->bucket_count != 0 || context->symbol_count == 0);
  TARN_ASSERT((context->first_module == nullptr) == (context->last_module == nullptr));
  TARN_ASSERT(context->first_module == nullptr || context->first_module->prev == nullptr);
  TARN_ASSERT(context->last_module == nullptr || context->last_module->next == nullptr);
  TARN_ASSERT(context->module_count != 0 || context->first_module == nullptr);
#if TARN_ASSERTIONS_LEVEL > 1
  check_modules_and_symbols(context);
#endif
}

#endif
