// The writing side's engine fixture: a context opened for writing on a scratch library, modules
// put into its model directly, and the engine's messages kept as text.
#include "tests/write_fixture.h"

#include <gtest/gtest.h>

#include "library/open.h"
#include "tests/linker_check.h"

EngineFixture::EngineFixture() {
  Result result = library_open(library_path().c_str(), &context_, LIBRARY_OPEN_WRITE, &messages_);
  EXPECT_EQ(result, Result::OK);
}

EngineFixture::~EngineFixture() {
  const bool written = context_ != nullptr && context_->library_written;
  (void)library_free(&context_);
  // A complete library a writing-side test leaves behind must also be one a linker can use.
  if (written && check_library_) {
    EXPECT_LIBRARY_OK(library_path());
  }
}

ModuleEntry* EngineFixture::append_module(const std::string& path, FileKind kind,
                                          std::uint32_t source_offset) {
  ModuleEntry* module = module_create();
  SourceFile* source = nullptr;
  // A source counts its modules in 16 bits, as a library's can never be more; beyond that the
  // fixture's many modules of one name take a source of their own.
  for (SourceFile* s = context_->sources; s; s = s->next_source)
    if (path == s->file_name && s->use_count < UINT16_MAX) source = s;
  if (!source) source = source_file_create(context_, path.c_str());
  source->kind = kind;
  ++source->use_count;
  module->source = source;
  module->source_offset = source_offset;
  module_list_append(context_, module);
  return module;
}

ModuleEntry* EngineFixture::add_module(const std::string& name,
                                       const std::vector<std::string>& publics,
                                       const std::string& file, FileKind kind,
                                       std::uint32_t source_offset) {
  ModuleEntry* module =
      append_module(file.empty() ? dir_.file(name + ".obj") : file, kind, source_offset);
  module->name_symbol = add_symbol(
      module, name + "!", kind == FILE_KIND_OBJECT ? SYM_MODULE_COMMENT : SYM_MODULE_HEADER);
  for (const std::string& p : publics) add_symbol(module, p, SYM_PUBLIC);
  return module;
}

SymbolEntry* EngineFixture::add_symbol(ModuleEntry* module, const std::string& name,
                                       SymbolKind kind) {
  return symbol_insert(context_, module, name.data(), name.size(), kind);
}

ExternalEntry* EngineFixture::add_external(ModuleEntry* module, const std::string& name,
                                           bool weak) {
  ExternalEntry* e = external_append(module, name.data(), name.size(), 0);
  if (weak) e->kind = EXTERNAL_KIND_WEAK;
  return e;
}

ModuleEntry* EngineFixture::add_unnamed_module(const std::vector<std::string>& publics) {
  ModuleEntry* module = append_module(dir_.file("unnamed.obj"), FILE_KIND_OBJECT, 0);
  for (const std::string& p : publics) add_symbol(module, p, SYM_PUBLIC);
  return module;
}
