// An engine context on a scratch file for unit tests of the writing side, with helpers that put
// modules, names and external references into the model directly, and a message sink that keeps
// the engine's messages as text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/messages.h"
#include "library/model.h"
#include "tests/captured_messages.h"
#include "tests/run_tarn.h"

class EngineFixture {
 public:
  // The context is opened for writing on "out.lib" in a scratch folder. A library that
  // library_write completes must pass the linker's-eye check when the fixture ends.
  EngineFixture();
  ~EngineFixture();
  EngineFixture(const EngineFixture&) = delete;
  EngineFixture& operator=(const EngineFixture&) = delete;

  LibraryContext* context() { return context_; }
  CapturedMessages& messages() { return messages_; }
  ScratchDir& dir() { return dir_; }
  std::string library_path() const { return dir_.file("out.lib"); }
  // For a model a linker could not use by design (modules without names, say).
  void skip_linker_check() { check_library_ = false; }

  // A module named `name` ("!" added) from a source file `file` (an existing path or a label).
  ModuleEntry* add_module(const std::string& name, const std::vector<std::string>& publics = {},
                          const std::string& file = "", FileKind kind = FILE_KIND_OBJECT,
                          std::uint32_t source_offset = 0);
  // A module without a name symbol, so that only the given names go into the dictionary.
  ModuleEntry* add_unnamed_module(const std::vector<std::string>& publics);
  SymbolEntry* add_symbol(ModuleEntry* module, const std::string& name, SymbolKind kind);
  ExternalEntry* add_external(ModuleEntry* module, const std::string& name, bool weak = false);

 private:
  // A module in the list with its source (shared with earlier modules of the same path).
  ModuleEntry* append_module(const std::string& path, FileKind kind, std::uint32_t source_offset);

  ScratchDir dir_;
  CapturedMessages messages_;
  LibraryContext* context_ = nullptr;
  bool check_library_ = true;
};
