// Adding an object file, or every module of a library, to the model: the file is scanned into
// staged modules first, which a commit then takes into the model.
#pragma once

#include <cstdint>

#include "library/model.h"

// An operand scanned into modules that are in neither the module list nor the symbol table yet.
// Its SourceFile is kept as any source is (open, or closed with its identity noted when the run
// may hold no more files), so that what the commit adds, and the writer copies, is what was
// scanned. Plain data: module_stage_commit or module_stage_discard ends it.
struct StagedAdd {
  SourceFile* source = nullptr;  // null when the file could not be opened, or once ended
  ModuleEntry* first = nullptr;  // the staged modules in file order, through `next`
  ModuleEntry* last = nullptr;
  std::uint32_t count = 0;
  std::uint32_t page_size = 0;  // of a library whose page size is valid: the commit settles it
  bool case_sensitive = false;  // a library whose header says so
  // Staged with a module set aside (a replace's): the model changes before the commit, which
  // then asks the redefinition rule again, of the table as it stands.
  bool model_changes = false;
  Result result = Result::OK;   // the scan's, with its message reported
};

[[nodiscard]] Result module_add(LibraryContext* context, const char* operand);
// Scans the operand as module_add would take it once the module `leaving` (null for none) is
// removed, reporting a refusal with module_add's message; the model does not change. A library
// that stops reading part way keeps its modules before that staged. Returns staged->result.
[[nodiscard]] Result module_stage(LibraryContext* context, const char* operand,
                                  const ModuleEntry* leaving, StagedAdd* staged);
// Appends the staged modules to the model as it now stands: an object staged for a replace whose
// name a module holds by now is refused (message 3), and a module the library can no longer
// number ends the commit (message 12). Returns the add's result.
[[nodiscard]] Result module_stage_commit(LibraryContext* context, StagedAdd* staged);
// Releases the staged modules and their source; the model stays as it is.
void module_stage_discard(LibraryContext* context, StagedAdd* staged);
