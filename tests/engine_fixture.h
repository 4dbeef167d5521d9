// The one fixture for tests that call the engine's functions directly: a context opened the way
// the update driver opens the new library, on a file in a scratch folder of its own, with helpers
// that put modules, names and external references into its model. The engine's messages are kept
// as text by a sink, or go to standard error as in a run without a host window (capture them with
// StderrCapture). Also the small helpers those tests share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/messages.h"
#include "library/model.h"
#include "tests/captured_messages.h"
#include "tests/test_files.h"

// Where the fixture's context sends the engine's messages.
enum class EngineMessages { kept, on_standard_error };

class EngineFixture {
 public:
  // The context is opened for writing on `library_name` in the scratch folder. A library that
  // library_write completes must pass the linker's-eye check when the fixture ends.
  explicit EngineFixture(EngineMessages messages = EngineMessages::kept,
                         const std::string& library_name = "out.lib");
  ~EngineFixture();
  EngineFixture(const EngineFixture&) = delete;
  EngineFixture& operator=(const EngineFixture&) = delete;

  LibraryContext* context() { return context_; }
  // Empty when the messages go to standard error.
  CapturedMessages& messages() { return messages_; }
  ScratchDir& dir() { return dir_; }
  std::string library_path() const { return dir_.file(library_name_); }
  // For a model a linker could not use by design (modules without names, say).
  void skip_linker_check() { check_library_ = false; }
  // From now on no module's bytes are kept from its scan: the writer reads every one again from
  // its file, as it does once the run has kept its budget's worth.
  void keep_no_module_bytes() { context_->held_bytes.total = HELD_BYTES_BUDGET; }

  // A module named `name` ("!" added) from a source file `file` (an existing path or a label).
  ModuleEntry* add_module(const std::string& name, const std::vector<std::string>& publics = {},
                          const std::string& file = "", FileKind kind = FileKind::OBJECT,
                          std::uint32_t source_offset = 0);
  // A module without a name symbol, so that only the given names go into the dictionary.
  ModuleEntry* add_unnamed_module(const std::vector<std::string>& publics);
  SymbolEntry* add_symbol(ModuleEntry* module, const std::string& name, SymbolKind kind);
  ExternalEntry* add_external(ModuleEntry* module, const std::string& name, bool weak = false);

 private:
  // A module in the list with its source (shared with earlier modules of the same path).
  ModuleEntry* append_module(const std::string& path, FileKind kind, std::uint32_t source_offset);

  ScratchDir dir_;
  std::string library_name_;
  CapturedMessages messages_;
  LibraryContext* context_ = nullptr;
  bool check_library_ = true;
};

// Redirects file descriptor 2 into a temporary file until text() or destruction.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  // Stops capturing and returns everything written meanwhile.
  std::string text();

 private:
  int saved_ = -1;
  int file_ = -1;
  std::string captured_;
};

// Files the test process holds open; an engine call that closes what it opened leaves it as it was.
int open_descriptor_count();

// The names of a context's modules in list order (name symbols as stored, "!" included).
std::string module_names(const LibraryContext* context);
