// The library model: the name hash, lookups in both case modes, a table that grows without
// changing what its order means, and deleting modules without breaking the bucket lists or the
// counts.
#include "library/model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/run_settings.h"
#include "library/open.h"
#include "tests/engine_fixture.h"
#include "tests/test_files.h"

namespace {

SymbolEntry* insert(LibraryContext* c, ModuleEntry* m, const std::string& name) {
  return symbol_insert(c, m, name.data(), name.size(), SYM_PUBLIC);
}

// The bucket that holds `name`.
std::uint32_t bucket_of(const LibraryContext* c, const std::string& name) {
  return symbol_hash(name.data(), name.size()) & (c->bucket_count - 1);
}

// Names of a bucket from head to tail, and the same from tail to head reversed.
std::vector<std::string> bucket_forward(const LibraryContext* c, std::uint32_t b) {
  std::vector<std::string> names;
  for (SymbolEntry* s = c->bucket_head[b]; s; s = s->bucket_next) names.push_back(s->name());
  return names;
}
std::vector<std::string> bucket_backward(const LibraryContext* c, std::uint32_t b) {
  std::vector<std::string> names;
  const SymbolEntry* head = c->bucket_head[b];
  if (head == nullptr) return names;
  for (const SymbolEntry* s = head->bucket_prev; s != head; s = s->bucket_prev)
    names.insert(names.begin(), s->name());
  names.insert(names.begin(), head->name());
  return names;
}

TEST(SymbolHash, FoldsAsciiCaseAndTakesOnlyTheGivenBytes) {
  EXPECT_EQ(symbol_hash("abc", 3), symbol_hash("ABC", 3));
  EXPECT_EQ(symbol_hash("aBc", 3), symbol_hash("AbC", 3));
  // The length takes part: a prefix of a name hashes on its own.
  EXPECT_EQ(symbol_hash("abcd", 3), symbol_hash("abc", 3));
  EXPECT_NE(symbol_hash("abc", 3), symbol_hash("abd", 3));
}

TEST(SymbolLookup, ExactOrIgnoringCaseOldestFirstThenTheOther) {
  EngineFixture fx;
  LibraryContext* c = fx.context();
  ModuleEntry* first = module_create(c);
  ModuleEntry* second = module_create(c);
  module_list_append(c, first);
  module_list_append(c, second);
  SymbolEntry* a = insert(c, first, "Main");
  SymbolEntry* b = insert(c, second, "Main");
  EXPECT_EQ(c->symbol_count, 2);
  EXPECT_EQ(first->first_symbol, a);

  EXPECT_EQ(symbol_lookup(c, "Main", true), a);
  EXPECT_EQ(symbol_lookup(c, "MAIN", true), nullptr);
  EXPECT_EQ(symbol_lookup(c, "mAIN", false), a);
  EXPECT_EQ(symbol_lookup(c, "Mai", false), nullptr);

  module_list_unlink(c, first);
  module_delete(c, first);
  EXPECT_EQ(symbol_lookup(c, "main", false), b);
  EXPECT_EQ(c->symbol_count, 1);
  EXPECT_EQ(c->module_count, 1);
  EXPECT_EQ(c->first_module, second);
  EXPECT_EQ(c->last_module, second);
}

// 20,000 modules of five names: a lookup must not walk through dozens of other names, and the
// buckets split as the table grows keep every name in insertion order, so the oldest of names
// equal without regard to case is still found first.
TEST(SymbolTable, StaysFlatAsItGrowsAndKeepsInsertionOrderInEveryBucket) {
  EngineFixture fx;
  LibraryContext* c = fx.context();
  const char* spellings[] = {"Shared", "SHARED", "shared"};
  std::vector<const SymbolEntry*> shared;
  for (int i = 0; i < 20000; ++i) {
    ModuleEntry* m = module_create(c);
    module_list_append(c, m);
    for (int k = 0; k < 5; ++k) insert(c, m, "n" + std::to_string(i) + "_" + std::to_string(k));
    if (i % 7000 == 6999) shared.push_back(insert(c, m, spellings[shared.size()]));
  }
  ASSERT_EQ(shared.size(), 2u);
  EXPECT_GE(c->bucket_count, c->symbol_count);

  std::size_t occupied = 0;
  std::size_t longest = 0;
  for (std::uint32_t b = 0; b < c->bucket_count; ++b) {
    std::size_t length = 0;
    const SymbolEntry* head = c->bucket_head[b];
    const SymbolEntry* previous = nullptr;
    for (const SymbolEntry* s = head; s; previous = s, s = s->bucket_next) {
      ++length;
      if (s != head) {
        EXPECT_EQ(s->bucket_prev, previous);
      }
    }
    if (head != nullptr) {
      EXPECT_EQ(head->bucket_prev, previous);
    }
    if (length > 0) ++occupied;
    longest = std::max(longest, length);
  }
  EXPECT_LT(static_cast<double>(c->symbol_count) / static_cast<double>(occupied), 2.0);
  EXPECT_LE(longest, 12u);

  // Insertion order inside the bucket of the shared name, then the lookups that rely on it.
  insert(c, c->last_module, "shared");
  std::vector<std::string> expected = {"Shared", "SHARED", "shared"};
  std::vector<std::string> seen;
  for (const std::string& name : bucket_forward(c, bucket_of(c, "shared")))
    if (symbol_names_equal(name.c_str(), "shared", name.size(), false) && name.size() == 6)
      seen.push_back(name);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(symbol_lookup(c, "sHARED", false), shared[0]);
  EXPECT_EQ(symbol_lookup(c, "SHARED", true), shared[1]);
  EXPECT_NE(symbol_lookup(c, "N12345_4", false), nullptr);
  EXPECT_EQ(symbol_lookup(c, "n20000_0", false), nullptr);
}

TEST(ModuleDelete, UnlinksHeadMiddleAndTailOfABucketAndKeepsTheRestInOrder) {
  // "abc", "ABC", "aBc" and "Abc" share a bucket; one module per name.
  const std::vector<std::string> names = {"abc", "ABC", "aBc", "Abc"};
  for (std::size_t victim = 0; victim < names.size(); ++victim) {
    EngineFixture fx;
    LibraryContext* c = fx.context();
    std::vector<ModuleEntry*> modules;
    for (const std::string& n : names) {
      modules.push_back(module_create(c));
      module_list_append(c, modules.back());
      insert(c, modules.back(), n);
    }
    module_list_unlink(c, modules[victim]);
    EXPECT_EQ(module_delete(c, modules[victim]), Result::OK);
    std::vector<std::string> rest = names;
    rest.erase(rest.begin() + static_cast<long>(victim));
    EXPECT_EQ(bucket_forward(c, bucket_of(c, "abc")), rest) << "victim " << victim;
    EXPECT_EQ(bucket_backward(c, bucket_of(c, "abc")), rest) << "victim " << victim;
    EXPECT_EQ(c->first_module, modules[victim == 0 ? 1 : 0]);
    EXPECT_EQ(c->last_module, modules[victim == 3 ? 2 : 3]);
    // A name added after the unlink goes behind the newest that is left.
    insert(c, c->last_module, "ABc");
    rest.push_back("ABc");
    EXPECT_EQ(bucket_forward(c, bucket_of(c, "abc")), rest) << "victim " << victim;
    EXPECT_EQ(bucket_backward(c, bucket_of(c, "abc")), rest) << "victim " << victim;
    EXPECT_EQ(c->module_count, 3);
    EXPECT_EQ(c->symbol_count, 4);
    std::size_t listed = 0;
    for (ModuleEntry* m = c->first_module; m; m = m->next) ++listed;
    EXPECT_EQ(listed, 3u);
  }
}

TEST(ModuleDelete, TheOnlySymbolOfABucketLeavesItEmptyAndReleasesExternals) {
  EngineFixture fx;
  LibraryContext* c = fx.context();
  SourceFile* source = source_file_create(c, "/x/a.obj");
  ModuleEntry* m = module_create(c);
  m->source = source;
  source->use_count = 1;
  module_list_append(c, m);
  insert(c, m, "abc");
  insert(c, m, "other");
  ASSERT_NE(external_append(c, m, "ext1", 4, 0), nullptr);
  ASSERT_NE(external_append(c, m, "ext2", 4, 7), nullptr);
  EXPECT_STREQ(module_last_external(m)->name(), "ext2");
  EXPECT_EQ(module_last_external(m)->kind, EXTERNAL_KIND_STRONG);
  EXPECT_EQ(module_last_external(m)->prev, m->first_external);
  module_list_unlink(c, m);
  module_delete(c, m);
  EXPECT_EQ(c->bucket_head[bucket_of(c, "abc")], nullptr);
  EXPECT_TRUE(bucket_backward(c, bucket_of(c, "abc")).empty());
  EXPECT_EQ(c->symbol_count, 0);
  EXPECT_EQ(c->module_count, 0);
  EXPECT_EQ(c->first_module, nullptr);
  EXPECT_EQ(source->use_count, 0);
}

// Sources of one folder share its text; each still gives back its own full path, whichever
// folder the source made before it came from.
TEST(SourceFilePath, EverySourceGivesItsWholePathBack) {
  EngineFixture fx;
  LibraryContext* c = fx.context();
  const std::vector<std::string> paths = {
      "/objs/a.obj", "/objs/b.obj", "/objs/sub/c.obj", "/objs/d.obj",
      "/e.obj",      "\\\\server\\f.obj", "/objs/", std::string(259 - 6, 'x') + "/g.obj"};
  std::vector<SourceFile*> sources;
  for (const std::string& path : paths) sources.push_back(source_file_create(c, path.c_str()));
  EXPECT_EQ(sources[0]->folder, sources[1]->folder);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    ASSERT_NE(sources[i], nullptr);
    NameBuffer made;
    EXPECT_EQ(std::string(source_file_path(sources[i], made)), paths[i]);
    EXPECT_EQ(std::string(SourcePath(sources[i]).text), paths[i]);
  }
}

TEST(LibraryFree, AcceptsNullAndClearsTheCallersPointer) {
  LibraryContext* none = nullptr;
  EXPECT_EQ(library_free(&none), Result::OK);
  EXPECT_EQ(library_free(nullptr), Result::OK);

  ScratchDir dir;
  {
    // A context full of modules, names and sources, freed by its owner; the sanitizer build
    // checks that nothing of it leaked.
    EngineFixture fx;
    LibraryContext* owner = fx.context();
    ModuleEntry* m = module_create(owner);
    m->source = source_file_create(owner, "/x/y.lib");
    module_list_append(owner, m);
    insert(owner, m, "p");
    external_append(owner, m, "e", 1, 0);
  }

  // The pointer the caller holds becomes null.
  LibraryContext* opened = nullptr;
  ASSERT_EQ(library_open(dir.file("free.~~~").c_str(), &opened, LIBRARY_OPEN_WRITE, nullptr),
            Result::OK);
  EXPECT_EQ(library_free(&opened), Result::OK);
  EXPECT_EQ(opened, nullptr);
}

TEST(ModuleShownName, DropsTheMarkerExceptFromAnImportName) {
  EngineFixture fx;
  LibraryContext* c = fx.context();
  ModuleEntry* m = module_create(c);
  module_list_append(c, m);
  EXPECT_EQ(module_shown_name(m), "");  // no name yet
  struct Case {
    std::string stored;
    SymbolKind kind;
    std::string shown;
  };
  const Case cases[] = {
      {"prog!", SYM_MODULE_HEADER, "prog"},
      {"util!", SYM_MODULE_COMMENT, "util"},
      {"MessageBoxA!", SYM_IMPORT, "MessageBoxA!"},  // an imported name is shown whole
  };
  for (const Case& k : cases) {
    m->name_symbol = symbol_insert(c, m, k.stored.data(), k.stored.size(), k.kind);
    ASSERT_NE(m->name_symbol, nullptr);
    EXPECT_EQ(module_shown_name(m), k.shown) << k.stored;
  }
}

}  // namespace
