// Adding an arbitrary file as an object file or a library, and taking its modules out again. The
// input is written to a file and added as the operand; the model must then hold together:
// - the module count is the length of the list, every module has a name, and the symbol count is
//   the number of symbols on the modules' chains;
// - every symbol of a chain is found in the table under its name, and each module name that the
//   table holds leads to the first module of that name;
// - after the modules are deleted one by one (in an order the input's last byte picks), with
//   the same checks after each, no symbol is left.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/messages.h"
#include "library/add.h"
#include "library/model.h"
#include "library/open.h"

namespace {

struct Sink : MessageSink {
  std::uintptr_t send_message(std::uint32_t, std::uintptr_t, std::uintptr_t) override { return 0; }
};

// A folder of the input's own, made for each input and removed behind it, so that no run of the
// fuzzer, however it ends, leaves more than one behind.
struct Folder {
  char path[32] = "/tmp/tarn-fuzz-XXXXXX";
  Folder() {
    if (mkdtemp(path) == nullptr) std::abort();
  }
  ~Folder() {
    unlink(file("/in.obj").c_str());
    unlink(file("/new.~~~").c_str());
    rmdir(path);
  }
  std::string file(const char* name) const { return std::string(path) + name; }
};

bool in_table(LibraryContext* context, const SymbolEntry* wanted) {
  for (const SymbolEntry* s = symbol_bucket_first(context, wanted->name(), wanted->name_length); s;
       s = s->bucket_next)
    if (s == wanted) return true;
  return false;
}

void check(LibraryContext* context) {
  const bool case_sensitive = library_case_sensitive(context);
  std::size_t modules = 0, symbols = 0;
  for (ModuleEntry* m = context->first_module; m; m = m->next) {
    ++modules;
    if (m->name_symbol == nullptr) std::abort();
    for (const SymbolEntry* s = m->first_symbol; s; s = s->next_in_module) {
      ++symbols;
      if (s->module != m || !in_table(context, s)) std::abort();
    }
    for (const SymbolEntry* s = m->held_comdats; s; s = s->next_in_module)
      if (s->module != m || in_table(context, s)) std::abort();
    const SymbolEntry* name = m->name_symbol;
    if (symbol_is(*name, SYM_IMPORT)) continue;
    if (((m->flags & MODULE_FLAG_NAME_DETACHED) != 0) == in_table(context, name)) std::abort();
    // The table's holder of a module name is the first module in the list that carries it.
    if ((m->flags & MODULE_FLAG_NAME_DETACHED) == 0) {
      for (const ModuleEntry* e = context->first_module; e != m; e = e->next) {
        const SymbolEntry* other = e->name_symbol;
        if (!symbol_is(*other, SYM_IMPORT) && other->name_length == name->name_length &&
            symbol_names_equal(other->name(), name->name(), name->name_length, case_sensitive))
          std::abort();
      }
    }
  }
  if (modules != context->module_count || symbols != context->symbol_count) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 200000) return 0;
  Folder folder;
  const std::string input = folder.file("/in.obj");
  const std::string library = folder.file("/new.~~~");
  std::FILE* file = std::fopen(input.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);

  Sink sink;
  LibraryContext* context = nullptr;
  if (library_open(library.c_str(), &context, LIBRARY_OPEN_WRITE, &sink) != Result::OK)
    std::abort();
  context->header_flags = size != 0 && (data[0] & 0x40) != 0 ? 1 : 0;
  (void)module_add(context, input.c_str());
  if (context->status != ContextStatus::FAILED) {
    check(context);
    std::uint32_t pick = size != 0 ? data[size - 1] : 0;
    while (context->first_module != nullptr) {
      ModuleEntry* m = context->first_module;
      for (std::uint32_t n = pick % context->module_count; n > 0; --n) m = m->next;
      pick = pick * 1103515245u + 12345u;
      module_list_unlink(context, m);
      module_delete(context, m);
      check(context);
    }
    if (context->symbol_count != 0) std::abort();
  }
  library_free(&context);
  return 0;
}
