// Small helpers for tests that call the engine's functions directly: a capture of standard error
// (where engine messages go when there is no message sink), and a context opened on a fresh
// temporary library in a scratch folder.
#pragma once

#include <string>

#include "library/model.h"
#include "tests/run_tarn.h"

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

// A context as the update driver makes one: library_open in write mode on dir/new.~~~.
class EngineContext {
 public:
  explicit EngineContext(const ScratchDir& dir, const std::string& name = "new.~~~");
  ~EngineContext();
  EngineContext(const EngineContext&) = delete;
  EngineContext& operator=(const EngineContext&) = delete;
  LibraryContext* operator->() const { return context_; }
  LibraryContext* get() const { return context_; }

 private:
  LibraryContext* context_ = nullptr;
};

// Files the test process holds open; an engine call that closes what it opened leaves it as it was.
int open_descriptor_count();

// The names of a context's modules in list order (name symbols as stored, "!" included).
std::string module_names(const LibraryContext* context);
