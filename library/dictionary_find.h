// Finding the modules a run's extractions name through the stored library's own dictionary, so
// that a run that only extracts reads those modules' pages instead of the whole library.
#pragma once

#include <vector>

#include "library/model.h"

struct OperationItem;

// The module of each operand, in operand order (operands naming one module share it). The
// modules are scanned but staged: in neither the list nor the table.
struct DictionaryFound {
  struct Item {
    const char* operand;
    const ModuleEntry* module;
  };
  std::vector<Item> items;
  std::vector<ModuleEntry*> modules;  // each once
  SourceFile* source = nullptr;       // the library, kept open for the copies
};

// True when every operand's module was found through the dictionary and proved to be the one a
// scan of the whole library would find: the first module of that name. False, with nothing said
// and nothing kept, when any is not (the caller then scans the library).
[[nodiscard]] bool dictionary_find_modules(LibraryContext* context, const char* library_name,
                                           const OperationItem* items, DictionaryFound* found);
// Gives back the staged modules and the library's source; the model stays as it was.
void dictionary_found_release(LibraryContext* context, DictionaryFound* found);
