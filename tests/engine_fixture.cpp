// The engine-test helpers. Standard error is captured through a file rather than a pipe, so a
// test that makes the engine print a lot cannot block on a full pipe; the context is opened the
// way the update driver opens the new library, so engine calls see what they see in a real run.
#include "tests/engine_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "library/open.h"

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

EngineContext::EngineContext(const ScratchDir& dir, const std::string& name) {
  if (library_open(dir.file(name).c_str(), &context_, LIBRARY_OPEN_WRITE, nullptr) != Result::OK)
    throw std::runtime_error("library_open failed");
}

EngineContext::~EngineContext() { (void)library_free(&context_); }

int open_descriptor_count() { return static_cast<int>(list_dir("/proc/self/fd").size()); }

std::string module_names(const LibraryContext* context) {
  std::string names;
  for (const ModuleEntry* m = context->first_module; m != nullptr; m = m->next) {
    if (!names.empty()) names += ' ';
    names += m->name_symbol ? std::string(m->name_symbol->name, m->name_symbol->name_length) : "?";
  }
  return names;
}
