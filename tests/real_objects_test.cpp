// Round trips through the real program on objects a real assembler wrote: the NASM objects of
// examples/ and a large generated set. Every library written here must pass the linker's-eye check;
// module bytes and dictionary entries are compared as a linker would see them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "tests/linker_check.h"
#include "tests/linker_view.h"
#include "tests/module_generator.h"
#include "tests/omf_builder.h"
#include "tests/run_tarn.h"
#include "tests/test_files.h"
#include "tests/test_machine.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> EXAMPLE_OBJECTS = {"arith", "console", "longname",
                                                  "main",  "wide32",  "winapi"};

std::string example_object(const std::string& name) {
  return source_dir() + "/examples/" + name + ".obj";
}

void copy_examples(const ScratchDir& dir, const std::vector<std::string>& names = EXAMPLE_OBJECTS) {
  for (const std::string& name : names)
    write_file(dir.file(name + ".obj"), read_file(example_object(name)));
}

std::vector<std::string> operands(const std::string& prefix,
                                  const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& name : names) out.push_back(prefix + name + ".obj");
  return out;
}

// Runs tarn in `dir` with `words`: a clean success exits with 0 and prints no diagnostics.
::testing::AssertionResult tarn_ok(const ScratchDir& dir, const std::vector<std::string>& words) {
  RunResult r = run_tarn_in(dir, words);
  std::string command;
  for (const std::string& w : words) command += " " + w;
  if (r.exit_code != 0 || !r.err.empty()) {
    return ::testing::AssertionFailure()
           << "tarn" << command << " exited with " << r.exit_code << "\n"
           << r.out << r.err;
  }
  return ::testing::AssertionSuccess();
}

std::vector<std::string> with(std::vector<std::string> words,
                              const std::vector<std::string>& more) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

// What a linker sees of a library: each module's page and bytes, and the dictionary entries.
struct Snapshot {
  std::vector<std::pair<std::uint16_t, std::string>> modules;
  std::set<std::pair<std::string, std::uint16_t>> entries;
  bool operator==(const Snapshot&) const = default;
};
Snapshot snapshot(const std::string& path) {
  std::string bytes = read_file(path);
  Snapshot s;
  for (const auto& m : linker_view::read_library(bytes).modules)
    s.modules.push_back({m.page, linker_view::module_bytes(bytes, m)});
  s.entries = linker_view::dictionary_entry_set(bytes);
  return s;
}

// A library module taken from an object file is the object with one library-module comment
// (class 0xA3) behind its first record; this takes that comment out again.
std::string without_library_comment(const std::string& module, std::string* comment_name) {
  if (module.size() < 3) return module;
  std::size_t first = 3 + omf::u16_at(module, 1);
  if (first + 6 > module.size() || static_cast<unsigned char>(module[first]) != 0x88 ||
      static_cast<unsigned char>(module[first + 4]) != 0xA3) {
    return module;
  }
  std::size_t length = omf::u16_at(module, first + 1);
  *comment_name = module.substr(first + 6, static_cast<unsigned char>(module[first + 5]));
  return module.substr(0, first) + module.substr(first + 3 + length);
}

TEST(RealObjects, EachObjectBecomesOneModuleAndComesBackOutByteForByte) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"default settings", {"/q"}},
      {"case-sensitive names", {"/q", "/noignorecase"}},
      {"page size 512", {"/q", "/pagesize:512"}},
      {"no extended dictionary", {"/q", "/noextdictionary"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    copy_examples(dir);
    ASSERT_TRUE(tarn_ok(
        dir, with(with(c.options, {"real.lib"}), with(operands("+", EXAMPLE_OBJECTS), {";"}))));
    EXPECT_LIBRARY_OK(dir.file("real.lib"));

    std::string bytes = read_file(dir.file("real.lib"));
    auto view = linker_view::read_library(bytes);
    ASSERT_EQ(view.modules.size(), EXAMPLE_OBJECTS.size());
    for (std::size_t i = 0; i < EXAMPLE_OBJECTS.size(); ++i) {
      std::string name;
      EXPECT_EQ(without_library_comment(linker_view::module_bytes(bytes, view.modules[i]), &name),
                read_file(example_object(EXAMPLE_OBJECTS[i])))
          << EXAMPLE_OBJECTS[i];
      EXPECT_EQ(name, EXAMPLE_OBJECTS[i]);
    }
    bool wants_ext = c.options.size() == 1 || c.options[1] == "/pagesize:512";
    EXPECT_EQ(view.has_ext_dictionary, wants_ext);

    ScratchDir out;
    // "*main" extracts into main.obj: the operand gets the default extension.
    std::vector<std::string> extract = {"/q", "\"" + dir.file("real.lib") + "\""};
    for (const std::string& name : EXAMPLE_OBJECTS) extract.push_back("*" + name);
    extract.push_back(";");
    ASSERT_TRUE(tarn_ok(out, extract));
    for (const std::string& name : EXAMPLE_OBJECTS) {
      EXPECT_EQ(read_file(out.file(name + ".obj")), read_file(example_object(name))) << name;
    }
  }
}

// A library of NASM objects that another librarian made: no library-module comments, so each
// module is named by its THEADR, which holds the source file's name; one object stands in it
// twice. Every module is kept, and each comes out again under its source's name.
TEST(RealObjects, ALibraryMadeElsewhereKeepsEveryModuleAndExtractsByTheSourceName) {
  ScratchDir dir;
  const std::vector<std::string> names = {"arith", "main", "arith", "wide32"};
  std::vector<std::string> modules;
  for (const std::string& name : names) modules.push_back(read_file(example_object(name)));
  write_file(dir.file("other.lib"), omf::library(modules, 16));
  RunResult r = run_tarn_in(dir, {"/q", "new.lib", "+other.lib;"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The second arith defines the first one's publics again, which the dictionary reports; the
  // repeated module name itself is no message.
  EXPECT_EQ(r.err.find("redefinition"), std::string::npos) << r.err;
  const std::string bytes = read_file(dir.file("new.lib"));
  const auto view = linker_view::read_library(bytes);
  ASSERT_EQ(view.modules.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(linker_view::module_bytes(bytes, view.modules[i]), modules[i]) << i;
  const auto entries = linker_view::dictionary_entry_set(bytes);
  EXPECT_EQ(entries.count({"arith!", view.modules[0].page}), 1u);
  EXPECT_EQ(entries.count({"wide32!", view.modules[3].page}), 1u);

  ScratchDir out;
  ASSERT_TRUE(tarn_ok(out, {"/q", "\"" + dir.file("new.lib") + "\"", "*arith", "*wide32;"}));
  EXPECT_EQ(read_file(out.file("arith.obj")), modules[0]);
  EXPECT_EQ(read_file(out.file("wide32.obj")), modules[3]);
}

TEST(RealObjects, AddingAModuleAndRemovingItAgainRestoresTheLibrary) {
  ScratchDir dir;
  copy_examples(dir);
  std::vector<std::string> base(EXAMPLE_OBJECTS.begin(), EXAMPLE_OBJECTS.end() - 1);
  ASSERT_TRUE(tarn_ok(dir, with({"/q", "real.lib"}, with(operands("+", base), {";"}))));
  Snapshot before = snapshot(dir.file("real.lib"));

  ASSERT_TRUE(tarn_ok(dir, {"/q", "real.lib", "+winapi.obj", ";"}));
  EXPECT_LIBRARY_OK(dir.file("real.lib"));
  Snapshot added = snapshot(dir.file("real.lib"));
  EXPECT_EQ(added.modules.size(), before.modules.size() + 1);
  EXPECT_TRUE(std::includes(added.entries.begin(), added.entries.end(), before.entries.begin(),
                            before.entries.end()));

  ASSERT_TRUE(tarn_ok(dir, {"/q", "real.lib", "-winapi", ";"}));
  EXPECT_LIBRARY_OK(dir.file("real.lib"));
  EXPECT_TRUE(snapshot(dir.file("real.lib")) == before);
}

TEST(RealObjects, ConvertingToAnotherPageSizeAndBackRestoresTheLibrary) {
  ScratchDir dir;
  copy_examples(dir);
  ASSERT_TRUE(tarn_ok(dir, with({"/q", "real.lib"}, with(operands("+", EXAMPLE_OBJECTS), {";"}))));
  Snapshot before = snapshot(dir.file("real.lib"));

  for (const char* size : {"/pagesize:512", "/pagesize:4096", "/pagesize:32768"}) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(tarn_ok(dir, {"/q", size, "real.lib", ";"}));
    EXPECT_LIBRARY_OK(dir.file("real.lib"));
    Snapshot converted = snapshot(dir.file("real.lib"));
    EXPECT_EQ(linker_view::read_library(read_file(dir.file("real.lib"))).page_size,
              std::stoul(std::string(size).substr(10)));
    ASSERT_EQ(converted.modules.size(), before.modules.size());
    for (std::size_t i = 0; i < before.modules.size(); ++i)
      EXPECT_EQ(converted.modules[i].second, before.modules[i].second);
    ASSERT_TRUE(tarn_ok(dir, {"/q", "/pagesize:16", "real.lib", ";"}));
    EXPECT_LIBRARY_OK(dir.file("real.lib"));
    EXPECT_TRUE(snapshot(dir.file("real.lib")) == before);
  }
}

// The dictionary's layout follows the order in which each module's names were read, which differs
// between a module read from an object and one read from a library; so the libraries agree in
// what a linker finds, not necessarily in their dictionary bytes.
TEST(RealObjects, MergingTwoLibrariesEqualsBuildingFromAllObjects) {
  ScratchDir dir;
  copy_examples(dir);
  std::vector<std::string> first(EXAMPLE_OBJECTS.begin(), EXAMPLE_OBJECTS.begin() + 3),
      second(EXAMPLE_OBJECTS.begin() + 3, EXAMPLE_OBJECTS.end());
  ASSERT_TRUE(tarn_ok(dir, with({"/q", "one.lib"}, with(operands("+", first), {";"}))));
  ASSERT_TRUE(tarn_ok(dir, with({"/q", "two.lib"}, with(operands("+", second), {";"}))));
  ASSERT_TRUE(tarn_ok(dir, {"/q", "merged.lib", "+one.lib", "+two.lib", ";"}));
  ASSERT_TRUE(tarn_ok(dir, with({"/q", "all.lib"}, with(operands("+", EXAMPLE_OBJECTS), {";"}))));
  for (const char* lib : {"one.lib", "two.lib", "merged.lib", "all.lib"})
    EXPECT_LIBRARY_OK(dir.file(lib));
  EXPECT_TRUE(snapshot(dir.file("merged.lib")) == snapshot(dir.file("all.lib")));
}

TEST(RealObjects, TheSameCommandOnTheSameInputsWritesTheSameBytes) {
  ScratchDir a, b;
  for (const ScratchDir* dir : {&a, &b}) {
    copy_examples(*dir);
    ASSERT_TRUE(tarn_ok(*dir, with({"/q", "/listlevel:3", "real.lib"},
                                   with(operands("+", EXAMPLE_OBJECTS), {",", "real.lst", ";"}))));
    EXPECT_LIBRARY_OK(dir->file("real.lib"));
  }
  EXPECT_EQ(read_file(a.file("real.lib")), read_file(b.file("real.lib")));
  // The listing names the library by its full path; apart from that it is the same.
  std::string listing_a = read_file(a.file("real.lst")), listing_b = read_file(b.file("real.lst"));
  for (auto [listing, path] : {std::pair{&listing_a, a.path()}, std::pair{&listing_b, b.path()}}) {
    for (std::size_t at; (at = listing->find(path)) != std::string::npos;)
      listing->replace(at, path.size(), "DIR");
  }
  EXPECT_EQ(listing_a, listing_b);
  // Rewriting a library from itself settles on one form and stays there.
  ASSERT_TRUE(tarn_ok(a, {"/q", "/pagesize:32", "real.lib", ";"}));
  ASSERT_TRUE(tarn_ok(a, {"/q", "/pagesize:16", "real.lib", ";"}));
  std::string settled = read_file(a.file("real.lib"));
  ASSERT_TRUE(tarn_ok(a, {"/q", "/pagesize:32", "real.lib", ";"}));
  ASSERT_TRUE(tarn_ok(a, {"/q", "/pagesize:16", "real.lib", ";"}));
  EXPECT_EQ(read_file(a.file("real.lib")), settled);
}

TEST(RealObjects, TheDemoMakesTheLibraryAndPrintsItsListing) {
  ScratchDir out;
  RunOptions options;
  options.program = "/bin/sh";
  RunResult r = run_tarn({"-c", "cmake -DTARN=" + tarn_binary() + " -DOUT=" + out.path() +
                                    " -DEXAMPLES=" + source_dir() + "/examples -P " + source_dir() +
                                    "/examples/demo.cmake"},
                         options);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_LIBRARY_OK(out.file("demo.lib"));
  std::string listing = read_file(out.file("demo.lst"));
  EXPECT_FALSE(listing.empty());
  EXPECT_NE(r.out.find(listing), std::string::npos) << r.out;
  EXPECT_EQ(linker_view::read_library(read_file(out.file("demo.lib"))).modules.size(),
            EXAMPLE_OBJECTS.size());
}

// CMake names the object of arith.asm arith.asm.o; such a name is used as written, as one ending
// in .obj is, with NO_DEFAULT_EXT as without it.
TEST(RealObjects, ObjectsNamedTheLinuxWayKeepTheirExtension) {
  const std::string object = read_file(example_object("arith"));
  {
    ScratchDir dir;
    std::filesystem::create_directories(dir.file("CMakeFiles/demo.dir"));
    write_file(dir.file("CMakeFiles/demo.dir/arith.asm.o"), object);
    ASSERT_TRUE(tarn_ok(dir, {"/q", "demo", "+CMakeFiles/demo.dir/arith.asm.o", ";"}));
    const linker_view::LibraryView view = linker_view::read_library(read_file(dir.file("demo.lib")));
    ASSERT_EQ(view.modules.size(), 1u);
    bool named = false;
    for (const linker_view::ModuleName& name : view.modules[0].names)
      named |= name.kind == linker_view::NameKind::module_name && name.name == "arith.asm!";
    EXPECT_TRUE(named) << "the module is not named arith.asm";
    ASSERT_TRUE(tarn_ok(dir, {"/q", "demo", "*arith.asm.o", ";"}));
    EXPECT_TRUE(read_file(dir.file("arith.asm.o")) == object);
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"CMakeFiles", "arith.asm.o",
                                                               "demo.lib"}));
  }
  {
    ScratchDir dir;
    write_file(dir.file("x.o"), object);
    RunOptions keep;
    keep.env = {"NO_DEFAULT_EXT="};
    RunResult added = run_tarn_in(dir, {"/q", "lib", "+x.o", ";"}, keep);
    ASSERT_EQ(added.exit_code, 0) << added.err;
    ASSERT_EQ(std::remove(dir.file("x.o").c_str()), 0);
    RunResult extracted = run_tarn_in(dir, {"/q", "lib", "*x.o", ";"}, keep);
    EXPECT_EQ(extracted.exit_code, 0) << extracted.err;
    EXPECT_TRUE(read_file(dir.file("x.o")) == object);
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"lib.lib", "x.o"}));
  }
}

// NASM keeps the case of names. Ignoring case, a reference to shared_entry meets Shared_Entry and
// SHARED_ENTRY is a duplicate; in a case-sensitive library all three are different names.
TEST(RealObjects, LetterCaseDecidesWhichNamesMeet) {
  ScratchDir dir;
  write_file(dir.file("upper.asm"),
             "segment code public class=CODE\nglobal Shared_Entry\nShared_Entry: retf\n");
  write_file(dir.file("lower.asm"),
             "segment code public class=CODE\nextern shared_entry\nglobal lower_only\n"
             "lower_only: call far shared_entry\n retf\n");
  write_file(dir.file("again.asm"),
             "segment code public class=CODE\nglobal SHARED_ENTRY\nSHARED_ENTRY: retf\n");
  ASSERT_EQ(assemble_sources(dir.path(), {"upper", "lower", "again"}), "");

  RunResult folded = run_tarn_in(dir, {"/q", "folded.lib", "+upper", "+lower", "+again", ";"});
  EXPECT_EQ(folded.exit_code, 0);
  EXPECT_NE(folded.err.find("SHARED_ENTRY"), std::string::npos) << folded.err;
  EXPECT_LIBRARY_OK(dir.file("folded.lib"));
  auto view = linker_view::read_library(read_file(dir.file("folded.lib")));
  EXPECT_EQ(view.flags, 0);
  EXPECT_EQ(linker_view::ext_dictionary_lists(view),
            (std::vector<std::vector<std::uint16_t>>{{}, {0}, {}}));
  EXPECT_EQ(linker_view::dictionary_entry_set(read_file(dir.file("folded.lib")))
                .count({"SHARED_ENTRY", view.modules[2].page}),
            0u);

  // /noignorecase also leaves the extended dictionary out; a library made from that one keeps
  // the case flag and gets its extended dictionary back.
  ASSERT_TRUE(
      tarn_ok(dir, {"/q", "/noignorecase", "exact.lib", "+upper", "+lower", "+again", ";"}));
  ASSERT_TRUE(tarn_ok(dir, {"/q", "merged.lib", "+exact.lib", ";"}));
  EXPECT_LIBRARY_OK(dir.file("merged.lib"));
  view = linker_view::read_library(read_file(dir.file("merged.lib")));
  EXPECT_EQ(view.flags, 1);
  ASSERT_TRUE(view.has_ext_dictionary);
  EXPECT_EQ(linker_view::ext_dictionary_lists(view),
            (std::vector<std::vector<std::uint16_t>>{{}, {}, {}}));
  EXPECT_EQ(linker_view::dictionary_entry_set(read_file(dir.file("merged.lib")))
                .count({"SHARED_ENTRY", view.modules[2].page}),
            1u);
}

// Two thousand generated modules: built from a response file as makefiles do, one module
// replaced from the command line, then listed.
TEST(GeneratedLibrary, TwoThousandModulesAreBuiltUpdatedAndListed) {
  const std::size_t count = 2000;
  std::string error;
  std::string objects = cached_generated_modules(count, &error);
  ASSERT_FALSE(objects.empty()) << error;

  ScratchDir dir;
  // Response-file lines hold at most 511 characters; '&' carries the operations on.
  std::string response, line;
  for (std::size_t i = 0; i < count; ++i) {
    std::string operand = "+\"" + objects + "/" + generated_module_name(i) + ".obj\"";
    if (!line.empty() && line.size() + operand.size() + 3 > 500) {
      response += line + " &\r\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + operand;
  }
  response += line + ";\r\n";
  write_file(dir.file("big.rsp"), response);
  RunResult built = run_tarn_in(dir, {"/q", "big.lib", "@big.rsp"});
  ASSERT_EQ(built.exit_code, 0) << built.err;
  EXPECT_EQ(built.err, "");
  EXPECT_LIBRARY_OK(dir.file("big.lib"));
  std::string before_bytes = read_file(dir.file("big.lib"));
  auto before = linker_view::read_library(before_bytes);
  ASSERT_EQ(before.modules.size(), count);

  // Modules come back out as the objects they were made from.
  ScratchDir out;
  std::vector<std::size_t> samples = {0, 13, 1000, count - 1};
  std::vector<std::string> extract = {"/q", "\"" + dir.file("big.lib") + "\""};
  for (std::size_t i : samples) extract.push_back("*" + generated_module_name(i));
  extract.push_back(";");
  ASSERT_TRUE(tarn_ok(out, extract));
  for (std::size_t i : samples) {
    EXPECT_EQ(read_file(out.file(generated_module_name(i) + ".obj")),
              read_file(objects + "/" + generated_module_name(i) + ".obj"))
        << i;
  }

  // The replacement: the same module name, one public more.
  const std::size_t replaced = 1234;
  std::string name = generated_module_name(replaced);
  write_file(dir.file(name + ".asm"), generated_source(replaced, count, 1));
  ASSERT_EQ(assemble_sources(dir.path(), {name}), "");
  ASSERT_TRUE(tarn_ok(dir, {"/q", "big.lib", "-+" + name, ";"}));
  EXPECT_LIBRARY_OK(dir.file("big.lib"));
  std::string after_bytes = read_file(dir.file("big.lib"));
  auto after = linker_view::read_library(after_bytes);
  ASSERT_EQ(after.modules.size(), count);
  // The others keep their order and bytes; the new module comes last.
  std::size_t j = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (i == replaced) continue;
    EXPECT_EQ(linker_view::module_bytes(after_bytes, after.modules[j]),
              linker_view::module_bytes(before_bytes, before.modules[i]))
        << i;
    ++j;
  }
  std::string last_name;
  EXPECT_EQ(without_library_comment(linker_view::module_bytes(after_bytes, after.modules.back()),
                                    &last_name),
            read_file(dir.file(name + ".obj")));
  EXPECT_EQ(last_name, name);
  auto entries = linker_view::dictionary_entry_set(after_bytes);
  EXPECT_EQ(entries.count({generated_public_name(replaced, 'v'), after.modules.back().page}), 1u);

  ASSERT_TRUE(tarn_ok(dir, {"/q", "/listlevel:3", "big.lib", ",", "big.lst", ";"}));
  std::string listing = read_file(dir.file("big.lst"));
  for (std::size_t i : {std::size_t{0}, replaced, count - 1}) {
    EXPECT_NE(listing.find(generated_module_name(i)), std::string::npos) << i;
  }
  EXPECT_NE(listing.find(generated_public_name(replaced, 'v')), std::string::npos);
  EXPECT_EQ(read_file(dir.file("big.lib")), after_bytes);
}

}  // namespace
