// The dictionary layout on arbitrary names. The input is cut into modules at 0xFF bytes and each
// module into names at 0x00 bytes (empty names are left out, long ones cut to 255 bytes); the
// first byte's low bit makes the library case-sensitive. Besides never failing:
// - the layout fails only with message 17 (after any duplicates its attempts reported);
// - every name leads, by the standard probe, to the entry of the first name equal to it;
// - without message 85 the carried probe finds every name as well; with it, the count it prints
//   is the number of names the carried probe misses, and it is not zero.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/messages.h"
#include "library/dictionary.h"
#include "library/model.h"
#include "tests/captured_messages.h"
#include "tests/message_texts.h"

namespace {

// The first symbol in library order whose name equals `symbol`'s.
const SymbolEntry* first_holder(const LibraryContext* context, const SymbolEntry* symbol,
                                bool case_sensitive) {
  for (const ModuleEntry* m = context->first_module; m; m = m->next)
    for (const SymbolEntry* s = m->first_symbol; s; s = s->next_in_module)
      if (s->name_length == symbol->name_length &&
          symbol_names_equal(s->name(), symbol->name(), s->name_length, case_sensitive))
        return s;
  return nullptr;
}

// The symbol whose entry a probe for `symbol`'s name would meet, followed by hand so that the
// check does not lean on the engine's probe: true when it is `want`.
bool reaches(const DictionaryBlock* table, std::uint32_t blocks, const SymbolEntry* symbol,
             const SymbolEntry* want, bool carried) {
  DictionaryHash h = dictionary_hash(symbol->name(), symbol->name_length, blocks);
  std::uint32_t block = h.block_index;
  std::uint32_t bucket = h.bucket_index;
  for (std::uint32_t tried = 0; tried < blocks; ++tried) {
    const DictionaryBlock& b = table[block];
    bool full = b.free_offset == 0xFFFF || b.free_offset >= 512;
    if (!carried) bucket = h.bucket_index;
    for (int n = 0; n < 37; ++n) {
      if (b.buckets[bucket] == 0) {
        if (!full) return false;
        break;
      }
      if (b.entries[bucket] == want) return true;
      bucket = (bucket + h.bucket_step) % 37;
    }
    block = (block + h.block_step) % blocks;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 4096) return 0;  // the check below is quadratic in the names
  LibraryContext* context = static_cast<LibraryContext*>(std::calloc(1, sizeof(LibraryContext)));
  if (!context) return 0;
  CapturedMessages sink;
  context->message_sink = &sink;
  context->header_flags = data[0] & 1;
  const bool case_sensitive = context->header_flags != 0;

  ModuleEntry* module = nullptr;
  std::size_t start = 1;
  for (std::size_t i = 1; i <= size; ++i) {
    bool end = i == size || data[i] == 0x00 || data[i] == 0xFF;
    if (!end) continue;
    std::size_t length = i - start;
    if (length > 255) length = 255;
    if (length > 0) {
      if (!module) {
        module = module_create(context);
        if (!module) break;
        module_list_append(context, module);
      }
      symbol_insert(context, module, reinterpret_cast<const char*>(data + start), length,
                    SYM_PUBLIC);
    }
    if (i < size && data[i] == 0xFF) module = nullptr;
    start = i + 1;
  }

  std::uint32_t blocks = 0;
  std::unique_ptr<DictionaryBlock[]> table;
  Result result = dictionary_layout(context, &blocks, &table);
  if (result == Result::DICTIONARY_FULL) {
    if (table || sink.numbers.empty() || sink.numbers.back() != 17) std::abort();
    for (std::size_t n = 0; n + 1 < sink.numbers.size(); ++n)
      if (sink.numbers[n] != 2) std::abort();
  } else {
    if (result != Result::OK && result != Result::WARNING) std::abort();
    if (!table || dictionary_prime(blocks) != blocks) std::abort();
    std::size_t missed = 0;
    for (const ModuleEntry* m = context->first_module; m; m = m->next)
      for (const SymbolEntry* s = m->first_symbol; s; s = s->next_in_module) {
        const SymbolEntry* holder = first_holder(context, s, case_sensitive);
        if (!reaches(table.get(), blocks, s, holder, false)) std::abort();
        if (s == holder && !reaches(table.get(), blocks, s, holder, true)) ++missed;
      }
    std::size_t warnings = 0;
    for (std::uint32_t n : sink.numbers) warnings += n == 85;
    if (warnings > 1 || (warnings == 0) != (missed == 0)) std::abort();
    if (warnings == 1) {
      const std::string expected = message_line(85, std::to_string(missed));
      bool shown = false;
      for (const std::string& line : sink.lines) shown = shown || line.rfind(expected, 0) == 0;
      if (!shown) std::abort();
    }
  }
  library_free(&context);
  return 0;
}
