// The engine fixture and its helpers. The context is opened the way the update driver opens the
// new library, so engine calls see what they see in a real run; standard error is captured through
// a file rather than a pipe, so a test that makes the engine print a lot cannot block on a full
// pipe.
#include "tests/engine_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "library/byte_digest.h"
#include "library/open.h"
#include "tests/linker_check.h"
#include "tests/test_files.h"

EngineFixture::EngineFixture(EngineMessages messages, const std::string& library_name)
    : library_name_(library_name) {
  Result result = library_open(library_path().c_str(), &context_, LIBRARY_OPEN_WRITE,
                               messages == EngineMessages::kept ? &messages_ : nullptr);
  EXPECT_EQ(result, Result::OK);
  if (context_ == nullptr) throw std::runtime_error("library_open failed");
}

EngineFixture::~EngineFixture() {
  const bool written = context_ != nullptr && context_->library_written;
  library_free(&context_);
  // A complete library an engine test leaves behind must also be one a linker can use.
  if (written && check_library_) {
    EXPECT_LIBRARY_OK(library_path());
  }
}

namespace {

// What a scan records of the module at `offset` in the file, when the file holds it whole: its
// size, its digest and, for an object file, the bytes of its own library-module comments.
void measure_module(ModuleEntry* module, const std::string& path, FileKind kind) {
  std::string bytes;
  if (!file_exists(path)) return;
  bytes = read_file(path);
  std::uint32_t size = 0;
  std::uint32_t own_comments = 0;
  ByteDigest digest = byte_digest_start();
  for (std::size_t at = module->source_offset; at + 3 <= bytes.size();) {
    const auto* record = reinterpret_cast<const std::uint8_t*>(bytes.data()) + at;
    std::uint32_t length = record_size(record);
    if (at + length > bytes.size()) return;
    if (kind == FileKind::OBJECT && size != 0 && is_library_module_comment(record))
      own_comments += length;
    size += length;
    byte_digest_add(&digest, record, length);
    if (omf_is_modend(record[0])) {
      module->size = size;
      module->own_name_comment_size = own_comments;
      module->digest = byte_digest_value(&digest);
      return;
    }
    at += length;
  }
}

}  // namespace

ModuleEntry* EngineFixture::append_module(const std::string& path, FileKind kind,
                                          std::uint32_t source_offset) {
  ModuleEntry* module = module_create(context_);
  SourceFile* source = nullptr;
  // A source counts its modules in 16 bits, as a library's can never be more; beyond that the
  // fixture's many modules of one name take a source of their own.
  for (SourceFile* s = context_->sources; s; s = s->next_source)
    if (path == SourcePath(s).text && s->use_count < UINT16_MAX) source = s;
  if (!source) source = source_file_create(context_, path.c_str());
  source->kind = kind;
  ++source->use_count;
  module->source = source;
  module->source_offset = source_offset;
  measure_module(module, path, kind);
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
      module, name + "!", kind == FileKind::OBJECT ? SYM_MODULE_COMMENT : SYM_MODULE_HEADER);
  for (const std::string& p : publics) add_symbol(module, p, SYM_PUBLIC);
  return module;
}

SymbolEntry* EngineFixture::add_symbol(ModuleEntry* module, const std::string& name,
                                       SymbolKind kind) {
  return symbol_insert(context_, module, name.data(), name.size(), kind);
}

ExternalEntry* EngineFixture::add_external(ModuleEntry* module, const std::string& name,
                                           bool weak) {
  ExternalEntry* e = external_append(context_, module, name.data(), name.size(), 0);
  if (weak) e->kind = EXTERNAL_KIND_WEAK;
  return e;
}

ModuleEntry* EngineFixture::add_unnamed_module(const std::vector<std::string>& publics) {
  ModuleEntry* module = append_module(dir_.file("unnamed.obj"), FileKind::OBJECT, 0);
  for (const std::string& p : publics) add_symbol(module, p, SYM_PUBLIC);
  return module;
}

StderrCapture::StderrCapture() {
  std::fflush(stderr);
  char name[] = "/tmp/tarn-stderr-XXXXXX";
  file_ = mkstemp(name);
  if (file_ < 0) throw std::runtime_error("mkstemp failed");
  unlink(name);
  saved_ = dup(2);
  dup2(file_, 2);
}

std::string StderrCapture::text() {
  if (saved_ >= 0) {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
    lseek(file_, 0, SEEK_SET);
    char block[4096];
    ssize_t n;
    while ((n = read(file_, block, sizeof block)) > 0) captured_.append(block, n);
    close(file_);
    file_ = -1;
  }
  return captured_;
}

StderrCapture::~StderrCapture() { text(); }

int open_descriptor_count() { return static_cast<int>(list_dir("/proc/self/fd").size()); }

std::string module_names(const LibraryContext* context) {
  std::string names;
  for (const ModuleEntry* m = context->first_module; m != nullptr; m = m->next) {
    if (!names.empty()) names += ' ';
    names +=
        m->name_symbol ? std::string(m->name_symbol->name(), m->name_symbol->name_length) : "?";
  }
  return names;
}
