// The extended dictionary: one record behind the dictionary that tells, for every module, which
// other modules of the library it needs. Module A needs module B when A refers to an external
// name that B defines as a public or an import.
//
// Record: 0xF2, L (16 bits, no checksum), N (module count), then 16-bit words W[]: for module i
// W[2i] = its page and W[2i+1] = the byte offset (from W[0]) of its list; W[2N], W[2N+1] = 0;
// then the lists, each a count followed by ascending module numbers without repeats. The words
// stop at index 32,255, which caps the record below 64 KB.
#include "library/ext_dictionary.h"

#include <cstdlib>
#include <cstring>

#include "base/messages.h"
#include "library/format.h"

namespace {

constexpr std::size_t EXT_WORDS_OFFSET = 5;

void put_word(std::uint8_t* image, std::uint32_t index, std::uint32_t value) {
  write_u16(image + EXT_WORDS_OFFSET + 2 * static_cast<std::size_t>(index), value);
}
std::uint16_t get_word(const std::uint8_t* image, std::uint32_t index) {
  return read_u16(image + EXT_WORDS_OFFSET + 2 * static_cast<std::size_t>(index));
}

bool same_name(const SymbolEntry* symbol, const ExternalEntry* external, bool case_sensitive) {
  return symbol->name_length == external->name_length &&
         symbol_names_equal(symbol->name(), external->name(), external->name_length,
                            case_sensitive);
}

// Publics of both PUBDEF forms and of ALIAS records are kept as SYM_PUBLIC, COMDAT names as
// SYM_COMDAT.
bool defines_name(const SymbolEntry* symbol) {
  return symbol_is(*symbol, SYM_PUBLIC) || symbol_is(*symbol, SYM_COMDAT) ||
         symbol_is(*symbol, SYM_IMPORT);
}

// The first public or import of that name in insertion order; module names and exports that
// happen to be spelled alike are passed over.
const SymbolEntry* resolve(const LibraryContext* context, const ExternalEntry* external) {
  bool case_sensitive = library_case_sensitive(context);
  for (const SymbolEntry* symbol =
           symbol_bucket_first(context, external->name(), external->name_length);
       symbol; symbol = symbol->bucket_next) {
    if (defines_name(symbol) && same_name(symbol, external, case_sensitive)) return symbol;
  }
  return nullptr;
}

[[nodiscard]] Result out_of_space(LibraryContext* context) {
  engine_message(context->message_sink, MessageId::EXT_DICTIONARY_FULL, 0, nullptr);
  context->status = ContextStatus::FAILED;
  return Result::NO_MEMORY;
}

}  // namespace

Result ext_dictionary_build(LibraryContext* context) {
  if (!context->ext_dictionary_image) {
    context->ext_dictionary_image =
        static_cast<std::uint8_t*>(std::malloc(EXT_DICTIONARY_IMAGE_SIZE));
    if (!context->ext_dictionary_image) {
      engine_message(context->message_sink, MessageId::OUT_OF_MEMORY, 0, nullptr);
      context->status = ContextStatus::FAILED;
      return Result::NO_MEMORY;
    }
  }
  std::uint8_t* image = context->ext_dictionary_image;
  std::memset(image, 0, EXT_DICTIONARY_IMAGE_SIZE);
  image[0] = OMF_EXT_DICTIONARY;
  if (context->module_count == 0) return Result::OK;  // L = 0

  std::uint32_t module_count = context->module_count;
  write_u16(image + 3, module_count);
  std::uint32_t b = 2 * module_count + 2;
  // Every word index stays inside the image: the table of 2N + 2 words (it ends at b), and each
  // list, checked before every word it writes. A list longer than the count is refused too.
  if (2 * b >= EXT_DICTIONARY_WORD_LIMIT) return out_of_space(context);
  std::uint32_t i = 0;
  for (ModuleEntry* module = context->first_module; module; module = module->next, ++i) {
    if (i >= module_count || 2 * b >= EXT_DICTIONARY_WORD_LIMIT) return out_of_space(context);
    put_word(image, 2 * i, module->page);
    put_word(image, 2 * i + 1, 2 * b);
    std::uint32_t c = b + 1;
    std::uint32_t j = c;
    std::uint32_t count = 0;
    for (const ExternalEntry* external = module->first_external; external;
         external = external->next) {
      if (external->kind != EXTERNAL_KIND_STRONG) continue;
      const SymbolEntry* symbol = resolve(context, external);
      if (!symbol || !symbol->module) continue;
      std::uint16_t d = symbol->module->ordinal;
      if (d == module->ordinal) continue;
      if (2 * j >= EXT_DICTIONARY_WORD_LIMIT) return out_of_space(context);
      std::uint32_t k = c;
      for (; k < j; ++k) {
        std::uint16_t held = get_word(image, k);
        if (held == d) break;
        if (held > d) {
          std::memmove(image + EXT_WORDS_OFFSET + 2 * (k + 1), image + EXT_WORDS_OFFSET + 2 * k,
                       2 * static_cast<std::size_t>(j - k));
          put_word(image, k, d);
          ++j;
          ++count;
          break;
        }
      }
      if (k == j) {
        put_word(image, j, d);
        ++j;
        ++count;
      }
    }
    put_word(image, b, count);
    b = j;
  }
  put_word(image, 2 * module_count, 0);
  put_word(image, 2 * module_count + 1, 0);
  write_u16(image + 1, 2 * b + 2);
  return Result::OK;
}
