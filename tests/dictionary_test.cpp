// The dictionary: hash, block counts, placement with its full-block rule and duplicates, the
// search over block counts, the 509-block limit, the probe of Watcom-family linkers (placements
// for both probes, up to a library at the limit of its bytes), and the blocks as written.
#include "library/dictionary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "library/format.h"
#include "library/writer.h"
#include "tests/engine_fixture.h"
#include "tests/linker_check.h"
#include "tests/linker_faults.h"
#include "tests/message_texts.h"
#include "tests/omf_builder.h"
#include "tests/run_tarn.h"
#include "tests/test_files.h"

namespace {

// A name of `length` bytes whose first block is `block` among `blocks`; `seed` moves on.
std::string name_in_block(std::uint32_t block, std::uint32_t blocks, std::size_t length,
                          int& seed) {
  for (;;) {
    std::string name = "n" + std::to_string(seed++);
    name.resize(length, 'x');
    if (dictionary_hash(name.data(), name.size(), blocks).block_index == block) return name;
  }
}

std::vector<DictionaryBlock> empty_table(std::uint32_t blocks) {
  std::vector<DictionaryBlock> table(blocks);
  dictionary_table_clear(table.data(), blocks);
  return table;
}

// Where a placed name sits: block index, or -1.
int block_of(const std::vector<DictionaryBlock>& table, const std::string& name) {
  for (std::size_t b = 0; b < table.size(); ++b)
    for (const SymbolEntry* s : table[b].entries)
      if (s && name == s->name()) return static_cast<int>(b);
  return -1;
}

void expect_every_name_found(const LibraryContext* context, const DictionaryBlock* table,
                             std::uint32_t blocks, bool carried_too = true) {
  bool case_sensitive = library_case_sensitive(context);
  for (const ModuleEntry* m = context->first_module; m; m = m->next)
    for (const SymbolEntry* s = m->first_symbol; s; s = s->next_in_module) {
      EXPECT_TRUE(dictionary_probe_finds(table, blocks, s->name(), s->name_length, case_sensitive,
                                         DictionaryProbe::PLAIN))
          << s->name();
      if (carried_too) {
        EXPECT_TRUE(dictionary_probe_finds(table, blocks, s->name(), s->name_length, case_sensitive,
                                           DictionaryProbe::CARRIED))
            << s->name();
      }
    }
}

}  // namespace

TEST(DictionaryHash, WorkedExampleAndCaseFolding) {
  for (const char* name : {"abc", "ABC"}) {
    DictionaryHash h = dictionary_hash(name, 3, 7);
    EXPECT_EQ(h.block_index, 2);
    EXPECT_EQ(h.bucket_index, 6);
    EXPECT_EQ(h.block_step, 1);  // 2,009 mod 7 is 0
    EXPECT_EQ(h.bucket_step, 6);
    // With a block count above 16 bits the raw values show: x = 982, e = 2,009.
    DictionaryHash raw = dictionary_hash(name, 3, 65536);
    EXPECT_EQ(raw.block_index, 982);
    EXPECT_EQ(raw.block_step, 2009);
    EXPECT_EQ(45183 % 37, raw.bucket_index);
    EXPECT_EQ(28792 % 37, raw.bucket_step);
  }
}

TEST(DictionaryHash, OneCharacterNameTakesLengthAndCharacterOnly) {
  DictionaryHash h = dictionary_hash("a", 1, 65536);
  EXPECT_EQ(h.block_index, 0x21);  // the length alone
  EXPECT_EQ(h.bucket_step, 0x21 % 37);
  EXPECT_EQ(h.bucket_index, 0x61 % 37);  // the character alone
  EXPECT_EQ(h.block_step, 0x61);
}

TEST(DictionaryPrime, BlockCountsForRequests) {
  struct Case {
    std::uint32_t request, blocks;
  };
  for (Case c : {Case{0, 2}, Case{1, 2}, Case{2, 2}, Case{3, 3}, Case{4, 5}, Case{251, 251},
                 Case{252, 257}, Case{256, 257}, Case{508, 509}, Case{509, 509}, Case{510, 0}})
    EXPECT_EQ(dictionary_prime(c.request), c.blocks) << c.request;
  // Symbols to blocks as the writer asks: 37 -> 1 -> 2, 38 -> 2, 75 -> 3, 9,288 -> 252 -> 257.
  for (Case c : {Case{37, 2}, Case{38, 2}, Case{75, 3}, Case{9288, 257}})
    EXPECT_EQ(dictionary_prime((c.request + 36) / 37), c.blocks) << c.request;
}

TEST(DictionaryPlacement, FullBlockIsSkippedButStillCompared) {
  EngineFixture fx;
  int seed = 0;
  // Two entries of 204 bytes leave 66 free in block 0; a third long name does not fit there.
  std::vector<std::string> longs;
  for (int i = 0; i < 3; ++i) longs.push_back(name_in_block(0, 2, 200, seed));
  std::string short_name = name_in_block(0, 2, 4, seed);
  fx.add_unnamed_module(longs);
  fx.add_unnamed_module({short_name, longs[2]});

  std::vector<DictionaryBlock> table = empty_table(2);
  EXPECT_EQ(dictionary_place(fx.context(), 2, table.data(), true), Result::WARNING);
  EXPECT_EQ(table[0].free_offset, DICTIONARY_FREE_FULL);
  // The chain is newest first: the oldest name is the one that no longer fits.
  EXPECT_EQ(block_of(table, longs[2]), 0);
  EXPECT_EQ(block_of(table, longs[1]), 0);
  EXPECT_EQ(block_of(table, longs[0]), 1);
  // A short name that would still fit is not placed in the full block either.
  EXPECT_EQ(block_of(table, short_name), 1);
  EXPECT_EQ(fx.messages().count(2), 1u);  // the duplicate stored in the full block was found
}

TEST(DictionaryPlacement, DuplicatesReportedFirstModuleWins) {
  EngineFixture fx;
  ModuleEntry* a = fx.add_module("alpha", {"Shared"});
  fx.add_module("beta", {"SHARED", "own"}, fx.dir().file("beta.obj"));
  std::uint32_t blocks = 0;
  std::unique_ptr<DictionaryBlock[]> table;
  EXPECT_EQ(dictionary_layout(fx.context(), &blocks, &table), Result::WARNING);
  ASSERT_EQ(fx.messages().lines.size(), 1u);
  EXPECT_EQ(fx.messages().lines[0], message_line(2, "beta", "SHARED", fx.dir().file("beta.obj")));
  bool found = false;
  for (std::uint32_t b = 0; b < blocks; ++b)
    for (const SymbolEntry* s : table[b].entries)
      if (s && std::string(s->name()) == "Shared") found = s->module == a;
  EXPECT_TRUE(found);
}

TEST(DictionaryPlacement, CaseSensitiveLibraryKeepsBothSpellings) {
  EngineFixture fx;
  fx.context()->header_flags = LIBRARY_FLAG_CASE_SENSITIVE;
  fx.add_module("alpha", {"Shared"});
  fx.add_module("beta", {"SHARED"});
  std::uint32_t blocks = 0;
  std::unique_ptr<DictionaryBlock[]> table;
  EXPECT_EQ(dictionary_layout(fx.context(), &blocks, &table), Result::OK);
  EXPECT_EQ(fx.messages().lines.size(), 0u);
  expect_every_name_found(fx.context(), table.get(), blocks);
}

TEST(DictionaryLayout, RetriesWithTheNextPrimeUntilEveryNameFits) {
  EngineFixture fx;
  // 37 names ask for one block (2), but names of 200 bytes fit only two to a block.
  std::vector<std::string> names;
  for (int i = 0; i < 36; ++i) names.push_back("name" + std::to_string(i) + std::string(196, 'y'));
  fx.add_module("m", names);
  // The format's placement fails below 19 blocks.
  for (std::uint32_t b = 2; b <= 19; b = dictionary_prime(b + 1)) {
    std::vector<DictionaryBlock> table = empty_table(b);
    EXPECT_EQ(dictionary_place(fx.context(), b, table.data(), false),
              b < 19 ? Result::DICTIONARY_FULL : Result::OK)
        << b;
  }
  // These look-alike names defeat the carried probe in the format's placement at every count;
  // the layout places them for both probes, with the longest kept in their first blocks and
  // the own buckets of those that leave kept empty there.
  std::uint32_t blocks = 0;
  std::unique_ptr<DictionaryBlock[]> table;
  EXPECT_EQ(dictionary_layout(fx.context(), &blocks, &table), Result::OK);
  EXPECT_GE(blocks, 19u);
  EXPECT_EQ(dictionary_prime(blocks), blocks);
  EXPECT_TRUE(fx.messages().numbers.empty());
  expect_every_name_found(fx.context(), table.get(), blocks);
}

TEST(DictionaryLayout, MessageSeventeenPastFiveHundredNineBlocks) {
  // A 255-byte name takes 258 of a block's 474 bytes: one to a block.
  for (int count : {508, 510}) {
    EngineFixture fx;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      std::string n = std::to_string(i);
      names.push_back(n + std::string(255 - n.size(), 'z'));
    }
    fx.add_module("m", names);  // plus the module name: 509 or 511 names
    std::uint32_t blocks = 0;
    std::unique_ptr<DictionaryBlock[]> table;
    Result result = dictionary_layout(fx.context(), &blocks, &table);
    if (count == 508) {
      EXPECT_EQ(result, Result::OK);
      EXPECT_EQ(blocks, 509u);
      EXPECT_EQ(fx.messages().count(17), 0u);
    } else {
      EXPECT_EQ(result, Result::DICTIONARY_FULL);
      EXPECT_EQ(fx.context()->status, ContextStatus::FAILED);
      EXPECT_EQ(fx.messages().count(17), 1u);
    }
  }
}

TEST(DictionaryLayout, NameTheFormatHidesFromTheCarriedProbeIsPlacedForBothProbes) {
  // Block 0 filled to its end by two long names; X first hashes to the bucket of one of them.
  // The plain search leaves block 0 at X's bucket, the carried one at the next bucket it tried,
  // which in block 1 is empty: a Watcom-family linker would miss X in the format's placement.
  int seed = 0;
  for (int attempt = 0; attempt < 2000; ++attempt) {
    std::string a = name_in_block(0, 2, 233, seed);
    std::string b = name_in_block(0, 2, 235, seed);
    DictionaryHash ha = dictionary_hash(a.data(), a.size(), 2);
    DictionaryHash hb = dictionary_hash(b.data(), b.size(), 2);
    if (ha.bucket_index == hb.bucket_index) continue;
    std::string x;
    for (int tries = 0; tries < 5000 && x.empty(); ++tries) {
      std::string candidate = name_in_block(0, 2, 5, seed);
      DictionaryHash hx = dictionary_hash(candidate.data(), candidate.size(), 2);
      if (hx.bucket_index == ha.bucket_index &&
          (hx.bucket_index + hx.bucket_step) % 37 != hb.bucket_index)
        x = candidate;
    }
    if (x.empty()) continue;

    EngineFixture fx;
    fx.add_unnamed_module({a, b});
    fx.add_unnamed_module({x});
    fx.add_unnamed_module({x});  // a duplicate, reported once however often the layout retries

    std::vector<DictionaryBlock> table = empty_table(2);
    ASSERT_EQ(dictionary_place(fx.context(), 2, table.data(), false), Result::WARNING);
    EXPECT_EQ(block_of(table, x), 1);
    EXPECT_TRUE(
        dictionary_probe_finds(table.data(), 2, x.data(), x.size(), false, DictionaryProbe::PLAIN));
    EXPECT_FALSE(dictionary_probe_finds(table.data(), 2, x.data(), x.size(), false,
                                        DictionaryProbe::CARRIED));

    std::uint32_t blocks = 0;
    std::unique_ptr<DictionaryBlock[]> chosen;
    EXPECT_EQ(dictionary_layout(fx.context(), &blocks, &chosen), Result::WARNING);
    EXPECT_EQ(fx.messages().count(2), 1u);
    for (const std::string* name : {&a, &b, &x})
      for (DictionaryProbe probe : {DictionaryProbe::PLAIN, DictionaryProbe::CARRIED})
        EXPECT_TRUE(
            dictionary_probe_finds(chosen.get(), blocks, name->data(), name->size(), false, probe));
    return;
  }
  FAIL() << "no fixture found";
}

TEST(DictionaryLayout, OverflowingDictionaryIsFoundByBothProbes) {
  EngineFixture fx;
  std::vector<std::string> names;
  for (int m = 0; m < 12; ++m) {
    names.clear();
    for (int i = 0; i < 30; ++i)
      names.push_back("sym_" + std::to_string(m) + "_" + std::to_string(i) +
                      std::string(static_cast<std::size_t>((i * 37 + m * 11) % 90), 'q'));
    fx.add_module("mod" + std::to_string(m), names);
  }
  std::uint32_t blocks = 0;
  std::unique_ptr<DictionaryBlock[]> table;
  EXPECT_EQ(dictionary_layout(fx.context(), &blocks, &table), Result::OK);
  // Some names had to leave their first block.
  int moved = 0;
  for (std::uint32_t b = 0; b < blocks; ++b)
    for (const SymbolEntry* s : table[b].entries)
      if (s && dictionary_hash(s->name(), s->name_length, blocks).block_index != b) ++moved;
  EXPECT_GT(moved, 0);
  expect_every_name_found(fx.context(), table.get(), blocks);
}

TEST(DictionaryWrite, BlocksAsWrittenAndHeaderLast) {
  EngineFixture fx;
  LibraryContext* context = fx.context();
  int seed = 0;
  // Entries of 236 and 238 bytes end block 0 exactly at byte 512.
  std::string a = name_in_block(0, 2, 233, seed);
  std::string b = name_in_block(0, 2, 235, seed);
  while (dictionary_hash(b.data(), b.size(), 2).bucket_index ==
         dictionary_hash(a.data(), a.size(), 2).bucket_index)
    b = name_in_block(0, 2, 235, seed);
  ModuleEntry* module = fx.add_unnamed_module({a, b});
  module->page = 0x1234;
  std::memcpy(context->header_image, "\xF0\x0D\x00\x00\x02\x00\x00", 7);
  std::string page(512, '\0');
  std::uint32_t written = 0;
  ASSERT_EQ(host_write(context->file_handle, page.data(), 512, &written), HostError::OK);

  EXPECT_EQ(dictionary_write(context), Result::OK);
  std::string file = read_file(fx.library_path());
  ASSERT_EQ(file.size(), 512u + 1024u + 15u);
  EXPECT_EQ(file.substr(0, 7), std::string("\xF0\x0D\x00\x00\x02\x00\x00", 7));
  EXPECT_EQ(file.substr(7, 2), std::string("\x02\x00", 2));  // the block count
  std::string block0 = file.substr(512, 512);
  std::string block1 = file.substr(1024, 512);
  EXPECT_EQ(static_cast<unsigned char>(block0[37]), 0xFF);  // entries end at byte 512
  std::size_t bucket_b = dictionary_hash(b.data(), b.size(), 2).bucket_index;
  std::size_t bucket_a = dictionary_hash(a.data(), a.size(), 2).bucket_index;
  // b was placed first (the chain is newest first), at byte 38; a behind it.
  EXPECT_EQ(static_cast<unsigned char>(block0[bucket_b]), 19);
  EXPECT_EQ(static_cast<unsigned char>(block0[bucket_a]), (38 + 238) / 2);
  EXPECT_EQ(block0.substr(38, 1 + 235 + 2), std::string(1, char(235)) + b + "\x34\x12");
  EXPECT_EQ(block0.substr(276, 1 + 233 + 2), std::string(1, char(233)) + a + "\x34\x12");
  EXPECT_EQ(block1, std::string(37, '\0') + "\x13" + std::string(474, '\0'));
  // One module without dependencies: N = 1, (page, 8), terminator, count 0: L = 12.
  EXPECT_EQ(file.substr(1536),
            std::string("\xF2\x0C\x00\x01\x00\x34\x12\x08\x00\x00\x00\x00\x00\x00\x00", 15));
}

TEST(DictionaryLayout, CountsThatCannotHoldTheEntryBytesAreNotPlaced) {
  EngineFixture fx;
  fx.add_unnamed_module({"dup"});
  fx.add_unnamed_module({"DUP"});
  // 36 entries of 204 bytes need 7,344 of the 474 entry bytes a block offers: 16 blocks at
  // least, so the primes 2 to 13 are passed over; 17 is placed and fails (two such entries to a
  // block), 19 holds them.
  std::vector<std::string> names;
  for (int i = 0; i < 36; ++i) names.push_back("name" + std::to_string(i) + std::string(196, 'y'));
  fx.add_unnamed_module(names);
  std::uint32_t blocks = 0;
  std::unique_ptr<DictionaryBlock[]> table;
  EXPECT_EQ(dictionary_layout(fx.context(), &blocks, &table), Result::WARNING);
  EXPECT_GE(blocks, 19u);
  // The duplicate is met, and reported, once by each count that was placed.
  EXPECT_EQ(fx.messages().count(2), 2u);
}

// The format's limits: 509 blocks of 37 buckets, and 16-bit page numbers for modules that take
// a page each at least. Beyond them the writer refuses before it opens or writes anything (the
// modules' source files do not exist, so any attempt to copy them would print message 8).
TEST(DictionaryLimits, WhatTheFormatCannotHoldIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::size_t modules;
    std::size_t names;      // in the first module
    std::uint32_t message;  // 0: accepted
    Result result;
  };
  const Case cases[] = {
      {1, 37 * 509, 0, Result::OK},
      {1, 37 * 509 + 1, 17, Result::DICTIONARY_FULL},
      {1, 65536 + 10, 17, Result::DICTIONARY_FULL},  // ten in a 16-bit count
      {65535, 0, 0, Result::OK},
      {65536, 0, 12, Result::TOO_MANY_PAGES},  // none in a 16-bit count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.modules) + " modules, " + std::to_string(c.names) + " names");
    EngineFixture fx;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < c.names; ++i) names.push_back("n" + std::to_string(i));
    fx.add_unnamed_module(names);
    for (std::size_t m = 1; m < c.modules; ++m) fx.add_unnamed_module({});
    EXPECT_EQ(fx.context()->module_count, c.modules);
    EXPECT_EQ(fx.context()->symbol_count, c.names);
    if (c.message == 0) {
      std::uint64_t module_area_end = 0;
      EXPECT_EQ(library_plan(fx.context(), &module_area_end), Result::OK);
      EXPECT_TRUE(fx.messages().numbers.empty());
      continue;
    }
    EXPECT_EQ(library_write(fx.context()), c.result);
    EXPECT_EQ(fx.context()->status, ContextStatus::FAILED);
    EXPECT_EQ(fx.messages().numbers, std::vector<std::uint32_t>{c.message});
    EXPECT_EQ(read_file(fx.library_path()), "");
  }
}

namespace {

// The smallest count at which the format's placement takes every name of the context.
std::uint32_t first_count_placed(LibraryContext* context) {
  for (std::uint32_t b = 2; b != 0; b = dictionary_prime(b + 1)) {
    std::vector<DictionaryBlock> table = empty_table(b);
    if (dictionary_place(context, b, table.data(), false) != Result::DICTIONARY_FULL) return b;
  }
  return 0;
}

}  // namespace

TEST(DictionaryLayout, NamesTheCarriedProbeWouldMissArePlacedForBothProbesAtTheSameCount) {
  EngineFixture fx;
  for (int m = 0; m < 50; ++m) {
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i)
      names.push_back("_p" + std::to_string(m) + "_" + std::to_string(i) +
                      std::string(static_cast<std::size_t>((m * 7 + i * 3) % 25), 'k'));
    fx.add_module("m" + std::to_string(m), names);
  }
  const std::uint32_t first = first_count_placed(fx.context());
  ASSERT_EQ(first, 11u);
  // The format's placement at that count hides a name from the carried probe.
  std::vector<DictionaryBlock> standard = empty_table(first);
  ASSERT_EQ(dictionary_place(fx.context(), first, standard.data(), false), Result::OK);
  int missed = 0;
  for (ModuleEntry* m = fx.context()->first_module; m; m = m->next)
    for (SymbolEntry* s = m->first_symbol; s; s = s->next_in_module)
      missed += !dictionary_probe_finds(standard.data(), first, s->name(), s->name_length, false,
                                        DictionaryProbe::CARRIED);
  EXPECT_GT(missed, 0);

  std::uint32_t blocks = 0;
  std::unique_ptr<DictionaryBlock[]> table;
  EXPECT_EQ(dictionary_layout(fx.context(), &blocks, &table), Result::OK);
  EXPECT_EQ(blocks, first);
  EXPECT_TRUE(fx.messages().numbers.empty());
  expect_every_name_found(fx.context(), table.get(), blocks);
}

// Names that differ only in letter case hash alike, so in a case-sensitive library these four
// share one probe sequence at every count. Two entries of 204 bytes fill their first block; the
// other two follow into the next one, which the standard probe enters at the names' own bucket
// and the carried one where it left the first block. No placement serves both: the format's is
// kept, and the names the carried probe misses are counted in a warning.
TEST(DictionaryMessages, NamesNoPlacementShowsToTheCarriedProbeAreCountedInAWarning) {
  ScratchDir dir;
  const std::string tail(198, 'x');
  write_file(dir.file("a.obj"),
             omf::object_module("a", {"ab" + tail, "Ab" + tail, "aB" + tail, "AB" + tail}));
  RunOptions options;
  options.check_libraries = false;
  RunResult run = run_tarn_in(dir, {"/q", "/noignorecase", "case.lib", "+a.obj", ";"}, options);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, console_text(message_text(85, "2")));
  ::testing::AssertionResult check = library_passes_linker_check(dir.file("case.lib"));
  ASSERT_FALSE(check);
  const std::string faults = check.message();
  EXPECT_NE(faults.find("(2 faults)"), std::string::npos) << faults;
  EXPECT_EQ(faults.find("standard"), std::string::npos) << faults;
}

// Nine thousand short names need nearly every entry the largest block count offers, and the
// placement found there serves both probes: no name is missed, so there is nothing to warn of.
TEST(DictionaryMessages, NoWarningWhenTheLastPlacementMissesNoName) {
  ScratchDir dir;
  std::vector<std::string> modules;
  for (int m = 1; m <= 9000; ++m)
    modules.push_back(omf::object_module("m" + std::to_string(m), {"p" + std::to_string(m)}));
  write_file(dir.file("in.lib"), omf::library(modules));
  RunResult run = run_tarn_in(dir, {"/q", "out.lib", "+in.lib", ";"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
}

// Interface identifiers as an SDK's uuid library holds them: thousands of modules, each one
// public of the same shape (`_IID_IEnumStorageStream`) beside its module name, filling most of
// the dictionary's bytes, so that many names leave their first block and some pass several.
// The linker's-eye check of the run's library probes every name both ways.
TEST(DictionaryMessages, ThousandsOfLookAlikeNamesAreFoundByBothProbes) {
  static const char* const words[] = {"Enum",    "Storage", "Stream", "Moniker", "Persist",
                                      "Object",  "Class",   "Factory", "Dispatch", "Type",
                                      "Info",    "Connection", "Point", "Container", "Advise",
                                      "Sink",    "Data",    "View",   "Cache",   "Property"};
  static const char* const prefixes[] = {"IID_I", "CLSID_", "DIID_", "LIBID_", "IID_IEnum"};
  ScratchDir dir;
  std::vector<std::string> words_run = {"/q", "sdk.lib"};
  std::uint32_t state = 1;
  auto next = [&state](std::uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  };
  std::set<std::string> taken;
  std::uint64_t entry_bytes = 0;
  for (int m = 0; m < 2500; ++m) {
    std::string name;
    do {
      name = prefixes[next(5)];
      for (std::uint32_t w = 4 + next(3); w > 0; --w) name += words[next(20)];
    } while (!taken.insert(name).second);
    entry_bytes += dictionary_entry_size(name.size()) + dictionary_entry_size(name.size() + 2);
    const std::string file = "m" + std::to_string(m) + ".obj";
    write_file(dir.file(file), omf::code_object(name, {"_" + name}));
    words_run.push_back("+" + file);
  }
  words_run.push_back(";");
  RunResult run = run_tarn_in(dir, words_run);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  const std::string library = read_file(dir.file("sdk.lib"));
  const std::uint32_t blocks = omf::u16_at(library, 7);
  // The names need most of the bytes of the blocks chosen.
  EXPECT_GT(entry_bytes * 10, std::uint64_t{blocks} * 474 * 6) << blocks;
}

// A library at the limit of its dictionary's bytes: every one of the 509 blocks is the first
// block of one or two names of 228 bytes, and the first block of each of 64 names of 100 bytes
// is one that two long names fill, so each of these goes on along its probe sequence, past full
// blocks, until one of the blocks with a single long name; so do the module names that find no
// room in their first block. The names of a block share their own bucket, so a name that leaves
// it parts from the plain probe there: the carried probe finds it only where a later block
// brings the two walks together again, which the placement and its repair seek. The plain probe
// finds every name; the few the carried probe misses (fewer than one in a hundred) are the count
// its warning gives, as the linker's-eye check finds them.
TEST(DictionaryMessages, LibraryAtTheLimitOfItsBytesIsFoundByThePlainProbeAndTheWarningCountsTheRest) {
  constexpr std::uint32_t BLOCKS = DICTIONARY_BLOCKS_MAX;
  ScratchDir dir;
  std::vector<std::string> words = {"/q", "full.lib"};
  int seed = 0;
  std::uint64_t entry_bytes = 0;
  std::size_t names_total = 0;
  for (std::uint32_t b = 0; b < BLOCKS; ++b) {
    std::vector<std::string> names = {name_in_block(b, BLOCKS, 228, seed)};
    if (b % 4 != 0) names.push_back(name_in_block(b, BLOCKS, 228, seed));
    if (b % 8 == 1) names.push_back(name_in_block(b, BLOCKS, 100, seed));
    const std::string module = "b" + std::to_string(b);
    entry_bytes += dictionary_entry_size(module.size() + 1);
    for (const std::string& name : names) entry_bytes += dictionary_entry_size(name.size());
    names_total += names.size() + 1;
    write_file(dir.file(module + ".obj"), omf::object_module(module, names));
    words.push_back("+" + module + ".obj");
  }
  words.push_back(";");
  RunOptions options;
  options.check_libraries = false;
  RunResult run = run_tarn_in(dir, words, options);
  EXPECT_EQ(run.exit_code, 0);
  const std::string library = read_file(dir.file("full.lib"));
  EXPECT_EQ(omf::u16_at(library, 7), BLOCKS);
  // Nine tenths of the bytes the blocks offer.
  EXPECT_GE(entry_bytes * 10, std::uint64_t{BLOCKS} * 474 * 9) << entry_bytes;

  const std::vector<std::string> faults = linker_view::linker_check_faults(library);
  for (const std::string& fault : faults)
    EXPECT_NE(fault.find("the continuing (Watcom-family) probe does not find it"),
              std::string::npos)
        << fault;
  if (faults.empty()) {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_EQ(run.err, console_text(message_text(85, std::to_string(faults.size()))));
    EXPECT_LT(faults.size() * 100, names_total);
  }
}
