// The linker's-eye check itself: it must accept a correct library and name each kind of fault.
// The libraries here are laid out by the fixture maker and get their dictionary from a small
// placement written for these tests, so each fault can be put in by hand.
#include "tests/linker_check.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/linker_view.h"
#include "tests/omf_builder.h"
#include "tests/run_tarn.h"
#include "tests/test_files.h"

namespace {

using linker_view::hash_name;
using linker_view::Probe;

struct Placed {
  std::string name;
  std::uint16_t page;
  std::uint32_t block;
  std::uint32_t bucket;
};

// Writes explicit entries into the dictionary blocks of `library`; `full_blocks` get the full mark.
void write_entries(std::string* library, const std::vector<Placed>& entries,
                   const std::vector<std::uint32_t>& full_blocks = {}) {
  std::uint32_t offset = omf::u32_at(*library, 3);
  std::uint32_t blocks = omf::u16_at(*library, 7);
  std::vector<std::uint32_t> free_at(blocks, 38);
  for (const Placed& e : entries) {
    std::string& lib = *library;
    std::size_t block = offset + 512 * e.block;
    lib[block + e.bucket] = static_cast<char>(free_at[e.block] / 2);
    std::string entry = omf::name(e.name) + omf::u16(e.page);
    lib.replace(block + free_at[e.block], entry.size(), entry);
    free_at[e.block] += static_cast<std::uint32_t>((entry.size() + 1) & ~std::size_t{1});
  }
  for (std::uint32_t b = 0; b < blocks; ++b) {
    (*library)[offset + 512 * b + 37] =
        static_cast<char>(free_at[b] >= 512 ? 0xFF : free_at[b] / 2);
  }
  for (std::uint32_t b : full_blocks) (*library)[offset + 512 * b + 37] = static_cast<char>(0xFF);
}

// The standard placement: first free bucket along the probe sequence, first holder wins.
std::vector<Placed> place(const std::vector<std::pair<std::string, std::uint16_t>>& names,
                          std::uint32_t blocks) {
  std::vector<Placed> out;
  std::map<std::pair<std::uint32_t, std::uint32_t>, bool> used;
  std::vector<std::uint32_t> free_at(blocks, 38);
  for (const auto& [name, page] : names) {
    bool duplicate = false;
    for (const Placed& p : out) duplicate |= p.name == name;
    if (duplicate) continue;
    auto h = hash_name(name, blocks);
    std::uint32_t block = h.block;
    bool done = false;
    for (std::uint32_t t = 0; t < blocks && !done; ++t, block = (block + h.block_step) % blocks) {
      std::uint32_t bucket = h.bucket;
      for (int k = 0; k < 37 && !done; ++k, bucket = (bucket + h.bucket_step) % 37) {
        if (used[{block, bucket}]) continue;
        std::uint32_t size = (name.size() + 3 + 1) & ~1u;
        if (512 - free_at[block] < size) break;
        used[{block, bucket}] = true;
        free_at[block] += size;
        out.push_back({name, page, block, bucket});
        done = true;
      }
    }
  }
  return out;
}

std::string ext_dictionary(
    const std::vector<std::pair<std::uint16_t, std::vector<std::uint16_t>>>& modules) {
  std::string table, lists;
  std::size_t word = 2 * modules.size() + 2;
  for (const auto& [page, deps] : modules) {
    table += omf::u16(page) + omf::u16(static_cast<std::uint32_t>(2 * word));
    lists += omf::u16(static_cast<std::uint32_t>(deps.size()));
    for (std::uint16_t d : deps) lists += omf::u16(d);
    word += 1 + deps.size();
  }
  std::string body =
      omf::u16(static_cast<std::uint32_t>(modules.size())) + table + omf::u32(0) + lists;
  return omf::u8(0xF2) + omf::u16(static_cast<std::uint32_t>(body.size())) + body;
}

// Three modules on pages 1, 2 and 3 (page size 16 keeps them small): alpha defines two publics
// and refers to beta's; beta refers to alpha and gamma; gamma holds an import.
struct Fixture {
  std::string library;
  std::vector<std::pair<std::string, std::uint16_t>> names;
  std::vector<std::uint32_t> offsets;
  std::size_t dictionary_end = 0;

  explicit Fixture(std::uint32_t blocks = 2) {
    std::string alpha = omf::theadr("alpha") + omf::library_module_comment("alpha") +
                        omf::pubdef({{"ALPHA_ONE", 0}, {"alpha_two", 2}}) +
                        omf::extdef({{"beta_entry"}}) + omf::modend();
    std::string beta = omf::theadr("src\\beta.asm") + omf::pubdef32({{"beta_entry", 0x12345}}) +
                       omf::extdef({{"alpha_two"}, {"GetTickCount"}, {"missing"}}) +
                       omf::modend(true);
    std::string gamma = omf::theadr("gamma") +
                        omf::import_definition("GetTickCount", "kernel32.dll", "") + omf::modend();
    omf::LibraryOptions options;
    options.page_size = 16;
    options.dictionary_blocks = static_cast<std::uint16_t>(blocks);
    library = omf::library({alpha, beta, gamma}, options, &offsets);
    names = {{"alpha!", page(0)}, {"ALPHA_ONE", page(0)},  {"alpha_two", page(0)},
             {"beta!", page(1)},  {"beta_entry", page(1)}, {"GetTickCount", page(2)}};
    write_entries(&library, place(names, blocks));
    dictionary_end = library.size();
    library += ext_dictionary({{page(0), {1}}, {page(1), {0, 2}}, {page(2), {}}});
  }
  void redo_dictionary(const std::vector<std::pair<std::string, std::uint16_t>>& placed) {
    std::size_t blocks = static_cast<unsigned char>(library[7]);
    library.replace(dictionary_end - 512 * blocks, 512 * blocks, std::string(512 * blocks, '\0'));
    write_entries(&library, place(placed, static_cast<std::uint32_t>(blocks)));
  }
  std::uint16_t page(std::size_t i) const { return static_cast<std::uint16_t>(offsets[i] / 16); }
};

TEST(LinkerViewHash, MatchesTheWorkedExampleAndOneCharacterNames) {
  for (const char* name : {"abc", "ABC"}) {
    auto h = hash_name(name, 7);
    EXPECT_EQ(h.block, 2);
    EXPECT_EQ(h.bucket, 6);
    EXPECT_EQ(h.block_step, 1);
    EXPECT_EQ(h.bucket_step, 6);
  }
  // One character: block index and bucket step from the length alone, the rest from the character.
  auto h = hash_name("a", 509);
  EXPECT_EQ(h.block, 0x21 % 509);
  EXPECT_EQ(h.bucket_step, 0x21 % 37);
  EXPECT_EQ(h.bucket, 0x61 % 37);
  EXPECT_EQ(h.block_step, 0x61 % 509);
}

TEST(LinkerCheck, AcceptsACorrectLibraryAndReadsItsModules) {
  Fixture f;
  EXPECT_TRUE(library_bytes_pass_linker_check(f.library));
  auto view = linker_view::read_library(f.library);
  ASSERT_EQ(view.modules.size(), 3u);
  EXPECT_EQ(view.modules[1].strong_externals,
            (std::vector<std::string>{"alpha_two", "GetTickCount", "missing"}));
  // A THEADR name is a path: the module is named by the file's name without extension.
  EXPECT_EQ(view.modules[1].names.back().name, "beta!");
  EXPECT_EQ(linker_view::dictionary_entry_set(f.library).size(), f.names.size());
  // Without an extended dictionary the library is just as good.
  Fixture without;
  without.library.resize(without.dictionary_end);
  EXPECT_TRUE(library_bytes_pass_linker_check(without.library));
}

// The module of a THEADR name is named as the program names it: up to the last dot, from the
// last separator before it; every byte counts, NUL included.
TEST(LinkerCheck, AHeaderNameIsCutAsTheProgramCutsIt) {
  const struct {
    std::string header;
    std::string name;
  } cases[] = {
      {"src\\beta.asm", "beta!"},
      {"dir.v2/file", "file!"},
      {std::string("a\0b/c\0d.asm", 11), std::string("c\0d!", 4)},
      {".hidden/x", "x!"},
      {"..\\.profile", ".profile!"},
  };
  for (const auto& k : cases) {
    auto view =
        linker_view::read_library(omf::library({omf::theadr(k.header) + omf::modend()}, 16));
    ASSERT_EQ(view.modules.size(), 1u);
    EXPECT_EQ(view.modules[0].names.back().name, k.name) << k.header;
  }
}

TEST(LinkerCheck, NamesEachFault) {
  struct Case {
    const char* what;
    void (*spoil)(Fixture&);
    const char* expected;
  };
  const Case cases[] = {
      {"an entry leads to the wrong page",
       [](Fixture& f) {
         auto names = f.names;
         names[1].second = f.page(1);
         f.redo_dictionary(names);
       },
       "finds \"ALPHA_ONE\" leading to page"},
      {"a name is missing",
       [](Fixture& f) {
         auto names = f.names;
         names.erase(names.begin() + 4);
         f.redo_dictionary(names);
       },
       "\"beta_entry\" of the module at page 6: the standard probe does not find it"},
      {"a stray entry",
       [](Fixture& f) {
         auto names = f.names;
         names.push_back({"nobody", 1});
         f.redo_dictionary(names);
       },
       "\"nobody\" (block"},
      {"an entry of no length",
       [](Fixture& f) {
         auto names = f.names;
         names.push_back({"", 1});
         f.redo_dictionary(names);
       },
       "an entry of no length in block"},
      {"the block count is not a prime", [](Fixture& f) { f.library[7] = 1; },
       "block count 1 is not a prime"},
      {"the end record is short",
       [](Fixture& f) {
         auto view = linker_view::read_library(f.library);
         f.library[view.end_record_offset + 1] =
             static_cast<char>(f.library[view.end_record_offset + 1] - 2);
       },
       "end record at"},
      {"a dependency list disagrees",
       [](Fixture& f) {
         f.library.resize(f.dictionary_end);
         f.library += ext_dictionary({{f.page(0), {1}}, {f.page(1), {2}}, {f.page(2), {}}});
       },
       "depends on [2], its external names give [0 2]"},
      {"a stray byte behind the entries",
       [](Fixture& f) { f.library[f.dictionary_end - 512 - 3] = 1; },
       "dictionary block 0 holds a stray byte at offset 509"},
      {"the extended dictionary's length is off",
       [](Fixture& f) { f.library += std::string(2, '\0'); }, "extended dictionary length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    c.spoil(f);
    auto result = library_bytes_pass_linker_check(f.library);
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find(c.expected), std::string::npos)
        << result.message();
  }
}

TEST(LinkerCheck, ADuplicateNameMustLeadToTheFirstModule) {
  std::string a = omf::object_module("first", {"shared"});
  std::string b = omf::object_module("second", {"SHARED"});
  std::vector<std::uint32_t> offsets;
  omf::LibraryOptions options;
  options.dictionary_blocks = 2;
  for (std::uint8_t flags : {std::uint8_t{0}, std::uint8_t{1}}) {
    SCOPED_TRACE(flags ? "case-sensitive" : "ignoring case");
    options.flags = flags;
    std::string good = omf::library({a, b}, options, &offsets);
    std::string bad = good;
    std::uint16_t p0 = static_cast<std::uint16_t>(offsets[0] / 16),
                  p1 = static_cast<std::uint16_t>(offsets[1] / 16);
    std::vector<std::pair<std::string, std::uint16_t>> names = {
        {"first!", p0}, {"shared", p0}, {"second!", p1}};
    if (flags) names.push_back({"SHARED", p1});
    write_entries(&good, place(names, 2));
    EXPECT_TRUE(library_bytes_pass_linker_check(good));
    names[1].second = p1;  // "shared" now leads to the second module
    write_entries(&bad, place(names, 2));
    EXPECT_FALSE(library_bytes_pass_linker_check(bad));
  }
}

TEST(LinkerCheck, RequiresTheContinuingProbeToFindEveryName) {
  // Two names with the same block and bucket: the first holder sits in block b, the other one in
  // the next block at the same bucket. Block b is marked full with the bucket after the shared one
  // empty: the standard walk starts again at the name's bucket in the next block and finds it, the
  // continuing walk starts from the empty bucket where it stopped and gives up there.
  const std::uint32_t blocks = 2;
  std::string first = "n0";
  auto h0 = hash_name(first, blocks);
  std::string second;
  for (int i = 1; second.empty(); ++i) {
    std::string candidate = "n" + std::to_string(i);
    auto h = hash_name(candidate, blocks);
    if (h.block == h0.block && h.bucket == h0.bucket && h.bucket_step == h0.bucket_step)
      second = candidate;
  }
  std::uint32_t next_block = (h0.block + hash_name(second, blocks).block_step) % blocks;
  ASSERT_NE(next_block, h0.block);
  std::uint32_t after = (h0.bucket + h0.bucket_step) % 37;
  // A module name that lands in none of the buckets the two walks look at.
  std::string module;
  for (int i = 0; module.empty(); ++i) {
    auto h = hash_name("m" + std::to_string(i) + "!", blocks);
    if (h.bucket != h0.bucket && h.bucket != after) module = "m" + std::to_string(i);
  }
  auto hm = hash_name(module + "!", blocks);
  omf::LibraryOptions options;
  options.dictionary_blocks = blocks;
  std::string library = omf::library({omf::object_module(module, {first, second})}, options);
  const std::uint16_t page = 1;
  write_entries(&library,
                {{first, page, h0.block, h0.bucket},
                 {second, page, next_block, h0.bucket},
                 {module + "!", page, hm.block, hm.bucket}},
                {h0.block});
  std::string dictionary = library.substr(library.size() - 1024);
  EXPECT_TRUE(
      linker_view::probe_dictionary(dictionary, blocks, second, false, Probe::standard).found);
  EXPECT_FALSE(
      linker_view::probe_dictionary(dictionary, blocks, second, false, Probe::continuing).found);
  auto result = library_bytes_pass_linker_check(library);
  EXPECT_FALSE(result);
  EXPECT_NE(std::string(result.message())
                .find("\"" + second + "\" of the module at page 1: the continuing"),
            std::string::npos)
      << result.message();
}

}  // namespace

// run_tarn applies the check to every library a run leaves behind; a library that was only
// renamed (as the old library becomes the backup) is not new and is not checked again.
// The words of the run also name the folders to look in (here the shell's $0).
ScratchDir* shell_dir = nullptr;
void run_shell(const std::string& command) {
  RunOptions options;
  options.cwd = shell_dir->path();
  options.program = "/bin/sh";
  run_tarn({"-c", command, "\"" + shell_dir->file("out") + "/x.lib\""}, options);
}

TEST(LinkerCheck, EveryLibraryARunWritesIsChecked) {
  ScratchDir dir;
  shell_dir = &dir;
  // A module but an empty dictionary: no linker finds anything in it.
  write_file(dir.file("broken.lib"),
             omf::library({omf::object_module("m", {"x"})}, omf::LibraryOptions{}));
  std::filesystem::create_directory(dir.file("out"));
  EXPECT_NONFATAL_FAILURE(run_shell("cp broken.lib copy.lib"), "a library the program wrote");
  EXPECT_NONFATAL_FAILURE(run_shell("cp broken.lib out/x.lib"), "out/x.lib fails the linker check");
  run_shell("mv broken.lib broken.bak");
  shell_dir = nullptr;
}
