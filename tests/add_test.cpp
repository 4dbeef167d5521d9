// Adding object files and libraries to the model: names, redefinitions, the page walk of a
// library and every way it can stop, with the messages each path prints.
#include "library/add.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include <string>
#include <vector>

#include "tests/engine_fixture.h"
#include "tests/message_texts.h"
#include "tests/omf_builder.h"
#include "tests/test_files.h"
#include "tests/test_machine.h"

namespace {

// Walks the list itself, so a test can show that a refused, empty or failed add leaves no source
// entry behind.
std::size_t source_count(const LibraryContext* c) {
  std::size_t n = 0;
  for (const SourceFile* s = c->sources; s; s = s->next_source) ++n;
  return n;
}
// Sources kept open for their copies; every other file an add opens it closes again.
std::size_t kept_open(const LibraryContext* c) {
  std::size_t n = 0;
  // A handle of 0 stands for a source that is not open and adds nothing.
  for (const SourceFile* s = c->sources; s; s = s->next_source) n += s->handle != 0 ? 1 : 0;
  return n;
}
// Counts the modules by following the links, independently of module_count, so that comparing the
// two shows a list and a counter that have drifted apart.
std::size_t listed(const LibraryContext* c) {
  std::size_t n = 0;
  for (const ModuleEntry* m = c->first_module; m; m = m->next) ++n;
  return n;
}

// The offset is passed as finished text, not as a number, so each test also pins its spelling,
// such as 0x40. The expected message goes through console_text because it is compared with
// captured stderr.
std::string invalid_at(const std::string& path, const std::string& offset) {
  return console_text(message_text(1, path, offset));
}
// The name is given without the exclamation mark that a module name carries in the symbol table:
// foo here, foo! there.
std::string redefinition(const std::string& name, const std::string& path) {
  return console_text(message_text(3, name, path));
}

// Gives each test its own model and scratch directory. Tests normally go through add, which checks
// the module count and the open descriptors after each call whatever its result; a test that calls
// module_add directly goes without those two checks.
class ModuleAdd : public testing::Test {
 protected:
  // Must stay the first member: dir and context are initialised from it, and members are
  // initialised in the order of their declaration.
  EngineFixture engine{EngineMessages::on_standard_error};
  const ScratchDir& dir = engine.dir();
  LibraryContext* const context = engine.context();

  // Writes the file and adds it; returns the result, stderr in *err.
  Result add(const std::string& name, const std::string& bytes, std::string* err = nullptr) {
    write_file(dir.file(name), bytes);
    // Sources that stay open are subtracted on both sides, so only a descriptor nobody accounts
    // for makes a difference. With 5 open and none kept before, an add that keeps its library open
    // gives 6 - 1 = 5 and passes; one more left open gives 6 and fails.
    const int open_before = open_descriptor_count() - static_cast<int>(kept_open(context));
    StderrCapture capture;
    Result result = module_add(context, dir.file(name).c_str());
    std::string text = capture.text();
    // The text replaces what the string held, so one string can serve several adds in a test.
    if (err) *err = text;
    // Checked after failed adds as well, since a library that breaks off midway may already have
    // put modules into the list.
    EXPECT_EQ(context->module_count, listed(context)) << name;
    EXPECT_EQ(open_descriptor_count() - static_cast<int>(kept_open(context)), open_before) << name;
    return result;
  }
};

TEST_F(ModuleAdd, AnObjectFileIsNamedByItsFileName) {
  std::string err;
  // Three names compete here: bar in the THEADR, baz in the library module comment and foo from
  // the file name. A second complete module follows the first MODEND to show where reading stops.
  const std::string bytes = omf::theadr("bar") + omf::library_module_comment("baz") +
                            omf::pubdef({{"_foo"}}) + omf::modend() +
                            omf::object_module("second", {"_s"});
  EXPECT_EQ(add("foo.obj", bytes, &err), Result::OK);
  EXPECT_EQ(err, "");
  // The file name wins over both names inside the file, and its extension is dropped.
  EXPECT_EQ(module_names(context), "foo!");
  ModuleEntry* m = context->first_module;
  EXPECT_EQ(m->name_symbol->record_type, SYM_RECORD_COMMENT);
  EXPECT_EQ(m->name_symbol->comment_class, SYM_CLASS_MODULE_COMMENT);
  EXPECT_EQ(m->source_offset, 0u);
  EXPECT_EQ(m->ordinal, 0);
  EXPECT_EQ(m->page, 0);
  // Only the first module of the file counts.
  EXPECT_EQ(m->size, bytes.size() - omf::object_module("second", {"_s"}).size());
  EXPECT_NE(symbol_lookup(context, "_foo", true), nullptr);
  EXPECT_EQ(symbol_lookup(context, "_s", true), nullptr);
  ASSERT_NE(m->source, nullptr);
  EXPECT_EQ(m->source->kind, FileKind::OBJECT);
  // The use count is the number of modules that refer to the source, here the one object.
  EXPECT_EQ(m->source->use_count, 1);
  EXPECT_STREQ(SourcePath(m->source).text, dir.file("foo.obj").c_str());
}

// The library brings in FOO and the file is foo.obj, so the clash is found without regard to case.
// The message spells the name as the refused file gives it, foo, not as the present module has it
// and not as the x of the THEADR.
TEST_F(ModuleAdd, AnObjectWhoseNameIsPresentIsRefusedAndTheOldModuleStays) {
  std::string err;
  EXPECT_EQ(add("old.lib", omf::library({omf::object_module("FOO", {"_old"})})), Result::OK);
  // A refusal is a warning and not a failure: the model stays usable and unchanged.
  EXPECT_EQ(add("foo.obj", omf::object_module("x", {"_new"}), &err), Result::WARNING);
  EXPECT_EQ(err, redefinition("foo", dir.file("foo.obj")));
  EXPECT_EQ(module_names(context), "FOO!");
  EXPECT_EQ(symbol_lookup(context, "_new", true), nullptr);
  EXPECT_EQ(source_count(context), 1u);  // the object's source was released
}

// A replace stages its file with the old module set aside, and commits it once that module has
// gone; the staged modules stay out of the model until then. An addition that took the name in
// between wins, and the commit refuses the staged object as an add would.
TEST_F(ModuleAdd, AStagedReplaceEntersTheModelOnlyAtItsCommit) {
  ASSERT_EQ(add("foo.obj", omf::object_module("foo", {"old_foo"})), Result::OK);
  // A second directory allows another file that is also called foo.obj, and an object takes its
  // module name from the file name alone.
  mkdir(dir.file("sub").c_str(), 0755);
  write_file(dir.file("sub/foo.obj"), omf::object_module("foo", {"other_foo"}));
  // The rounds build on each other: the first leaves the module with new_foo in the model, and
  // that is the one the second sets out to replace.
  for (bool taken_between : {false, true}) {
    const char* fresh = taken_between ? "late_foo" : "new_foo";
    write_file(dir.file("foo.obj"), omf::object_module("foo", {fresh}));
    StagedAdd staged;
    // The third argument is the module to be replaced. It is still in the model at this point, yet
    // its equal name does not make the stage refuse the file.
    ASSERT_EQ(module_stage(context, dir.file("foo.obj").c_str(), context->first_module, &staged),
              Result::OK);
    EXPECT_EQ(staged.count, 1u);
    EXPECT_EQ(context->module_count, 1u);
    // The staged symbols cannot be found yet, so a lookup between stage and commit still sees the
    // old module only.
    EXPECT_EQ(symbol_lookup(context, fresh, false), nullptr);
    ModuleEntry* leaving = context->first_module;
    // The old module has to be unlinked and deleted before the commit; while it is present its
    // name is taken, and the commit refuses a taken name.
    module_list_unlink(context, leaving);
    module_delete(context, leaving);
    if (taken_between) {
      // Takes the name foo while the staged object waits, so the commit below meets a module that
      // the stage never saw.
      ASSERT_EQ(module_add(context, dir.file("sub/foo.obj").c_str()), Result::OK);
    }
    StderrCapture capture;
    Result committed = module_stage_commit(context, &staged);
    const std::string err = capture.text();
    // One module is left either way: the staged one in the first round, the one from sub in the
    // second.
    EXPECT_EQ(context->module_count, 1u);
    EXPECT_EQ(committed, taken_between ? Result::WARNING : Result::OK);
    EXPECT_EQ(err, taken_between ? redefinition("foo", dir.file("foo.obj")) : "");
    // Exactly one of the two publics may be found. Both would mean a refused object had still
    // entered its symbols, neither that the replacement was lost.
    EXPECT_EQ(symbol_lookup(context, fresh, false) != nullptr, !taken_between);
    EXPECT_EQ(symbol_lookup(context, "other_foo", false) != nullptr, taken_between);
  }
}

// Unlike an object file, a library module is not refused for a name already present: B comes in
// beside b without a warning.
TEST_F(ModuleAdd, ALibraryGivesEachModuleAlsoWhenItsNameIsPresent) {
  std::string err;
  EXPECT_EQ(add("b.obj", omf::object_module("b")), Result::OK);
  std::vector<std::uint32_t> offsets;
  omf::LibraryOptions options;
  options.page_size = 32;
  const std::string lib =
      omf::library({omf::object_module("a", {"pa"}), omf::object_module("B", {"pb"}),
                    omf::object_module("c", {"pc"})},
                   options, &offsets);
  EXPECT_EQ(add("three.lib", lib, &err), Result::OK);
  EXPECT_EQ(err, "");
  EXPECT_EQ(module_names(context), "b! a! B! c!");
  EXPECT_NE(symbol_lookup(context, "pb", true), nullptr);
  // The name B! stays the object's: the table has one module-name symbol of that name.
  EXPECT_EQ(symbol_lookup(context, "B!", false)->module, context->first_module);
  ModuleEntry* a = context->first_module->next;
  ModuleEntry* c = a->next->next;
  // The builder reports where it placed each module, so the expected offsets follow the layout and
  // are not written out by hand.
  EXPECT_EQ(a->source_offset, offsets[0]);
  // The page is counted in the library's own page size of 32, not in the 16 of the context.
  EXPECT_EQ(a->page, offsets[0] / 32);
  // Ordinals count within the library: a is the second module of the model but number 0 of its
  // file.
  EXPECT_EQ(a->ordinal, 0);
  EXPECT_EQ(a->size, omf::object_module("a", {"pa"}).size());
  EXPECT_EQ(c->source_offset, offsets[2]);
  EXPECT_EQ(c->page, offsets[2] / 32);
  EXPECT_EQ(c->ordinal, 2);
  EXPECT_EQ(c->source, a->source);
  // The three modules share one source entry, so it has to last until the last of them is gone.
  EXPECT_EQ(a->source->use_count, 3);
  EXPECT_EQ(a->source->kind, FileKind::LIBRARY);
  // A fresh context keeps its page size whatever the library's.
  EXPECT_EQ(context->page_size, 16);
  EXPECT_EQ(context->status, ContextStatus::FRESH);
}

TEST_F(ModuleAdd, TheFirstLibraryAddedWhileOpenSettlesThePageSizeAndFlagsAreOred) {
  // In this state the first library's page size is adopted and the status moves on to settled.
  // After that the 128 of the second library no longer changes the 64.
  context->status = ContextStatus::OPEN;
  omf::LibraryOptions options;
  options.page_size = 64;
  options.flags = 1;
  EXPECT_EQ(add("x.lib", omf::library({omf::object_module("a")}, options)), Result::OK);
  EXPECT_EQ(context->page_size, 64);
  EXPECT_EQ(context->status, ContextStatus::SETTLED);
  EXPECT_EQ(context->header_flags, 1);
  EXPECT_EQ(add("y.lib", omf::library({omf::object_module("b")}, 128)), Result::OK);
  EXPECT_EQ(context->page_size, 64);
  EXPECT_EQ(context->header_flags, 1);
  // The module b starts right after the 128-byte header page, so its page is 128 / 128 = 1.
  // Dividing by the model's 64 would give 2.
  EXPECT_EQ(context->last_module->page, 1);  // its own page size counts for its own walk
}

TEST_F(ModuleAdd, TheLargestPageSizeFillsTheBufferWithOnePageAtATime) {
  context->status = ContextStatus::OPEN;
  // With 30,000 data bytes the module nearly fills a page of 32,768 without running into the next,
  // so each module here takes exactly one page.
  const std::string big =
      omf::theadr("big") + omf::ledata(1, 0, std::string(30000, 'd')) + omf::modend();
  std::vector<std::uint32_t> offsets;
  omf::LibraryOptions options;
  options.page_size = 32768;
  EXPECT_EQ(add("x.lib", omf::library({omf::object_module("a"), big, omf::object_module("c")},
                                      options, &offsets)),
            Result::OK);
  EXPECT_EQ(context->page_size, 32768);
  EXPECT_EQ(module_names(context), "a! big! c!");
  std::size_t i = 0;
  for (const ModuleEntry* m = context->first_module; m; m = m->next, ++i) {
    EXPECT_EQ(m->source_offset, offsets[i]);
    // The header takes page 0, so a, big and c stand on pages 1, 2 and 3.
    EXPECT_EQ(m->page, i + 1);
  }
  EXPECT_EQ(context->first_module->next->size, big.size());
}

// Compilers split one source file into many modules of one name: none is dropped, and a name
// found first at a library-module comment does not end the scan early.
TEST_F(ModuleAdd, RepeatedNamesInsideOneLibraryAreAllKeptInTheirOrder) {
  std::string err;
  // The third module is named by its library module comment, Dup, and not by its THEADR t. Its
  // public and data records come after that comment, so a scan that stopped at the name would miss
  // the symbol three.
  const std::string lib = omf::library(
      {omf::object_module("dup", {"one"}), omf::object_module("DUP", {"two"}),
       omf::theadr("t") + omf::library_module_comment("Dup") + omf::pubdef({{"three"}}) +
           omf::ledata(1, 0, std::string(40, 'd')) + omf::modend(),
       omf::object_module("after", {"four"})});
  EXPECT_EQ(add("d.lib", lib, &err), Result::OK);
  EXPECT_EQ(err, "");
  EXPECT_EQ(module_names(context), "dup! DUP! Dup! after!");
  EXPECT_EQ(context->module_count, 4);
  for (const char* name : {"one", "two", "three", "four"})
    EXPECT_NE(symbol_lookup(context, name, true), nullptr) << name;
  // This lookup ignores case: asked for DUP! it finds the one name symbol in the table, which
  // belongs to the first module, dup!.
  EXPECT_EQ(symbol_lookup(context, "DUP!", false)->module, context->first_module);
  // An object file of a name present is the user's command, and stays refused.
  EXPECT_EQ(add("Dup.obj", omf::object_module("x", {"five"}), &err), Result::WARNING);
  EXPECT_EQ(err, redefinition("Dup", dir.file("Dup.obj")));
}

// When a module that holds a name in the table is deleted, the next module of that name takes
// it over; an import module whose import is spelt like a module name holds no module name.
TEST_F(ModuleAdd, ADeletedModuleHandsItsNameToTheNextOfThatName) {
  // The import is spelt fmt! on purpose, exactly like a module name in the table. A takeover that
  // compared text alone could hand the name to this module.
  const std::string imp =
      omf::theadr("x") + omf::import_definition("fmt!", "D", "f") + omf::modend();
  // The path and the extension are dropped from the names: src/fmt.c and fmt.asm both become fmt!,
  // and FMT differs from them in case only.
  EXPECT_EQ(add("l.lib", omf::library({omf::object_module("src/fmt.c", {"one"}), imp,
                                       omf::object_module("fmt.asm", {"two"}),
                                       omf::object_module("FMT", {"three"})})),
            Result::OK);
  ModuleEntry* first = context->first_module;
  ModuleEntry* import = first->next;
  ModuleEntry* second = import->next;
  ModuleEntry* third = second->next;
  // Searches the bucket directly because it can hold two symbols with the text fmt!, the import
  // and the module name. Imports are passed over; the result is the module that owns the name, or
  // null when none does.
  auto holder = [&] {
    for (const SymbolEntry* s = symbol_bucket_first(context, "fmt!", 4); s; s = s->bucket_next)
      if (!symbol_is(*s, SYM_IMPORT) && std::string(s->name()) == "fmt!") return s->module;
    return static_cast<ModuleEntry*>(nullptr);
  };
  EXPECT_EQ(holder(), first);
  // The import module goes first, to show that deleting a module that holds no module name leaves
  // the holder as it was.
  module_list_unlink(context, import);
  module_delete(context, import);
  EXPECT_EQ(holder(), first);
  // The flag marks a module whose name is not in the table because an earlier module of that name
  // holds it.
  EXPECT_EQ(second->flags & MODULE_FLAG_NAME_DETACHED, MODULE_FLAG_NAME_DETACHED);
  module_list_unlink(context, first);
  module_delete(context, first);
  // The name passes to the next module in list order, whose flag is cleared. The third stays
  // detached, since only one module may hold the name at a time.
  EXPECT_EQ(holder(), second);
  EXPECT_EQ(second->flags & MODULE_FLAG_NAME_DETACHED, 0);
  EXPECT_EQ(third->flags & MODULE_FLAG_NAME_DETACHED, MODULE_FLAG_NAME_DETACHED);
  EXPECT_EQ(symbol_lookup(context, "FMT!", false)->module, second);
}

TEST_F(ModuleAdd, AnImportModuleIsNamedAndShownByItsImportName) {
  std::string err;
  const std::string imp =
      omf::theadr("imp") + omf::import_definition("_f", "DLL", "f") + omf::modend();
  // Its THEADR name is no symbol, so a second such module is no redefinition.
  EXPECT_EQ(add("i.lib", omf::library({imp, imp})), Result::OK);
  // An import module is listed by its import name without an exclamation mark, and the same name
  // may appear twice.
  EXPECT_EQ(module_names(context), "_f _f");
  // Nor is it one once a module imp is present.
  EXPECT_EQ(add("imp.obj", omf::object_module("x")), Result::OK);
  EXPECT_EQ(add("j.lib", omf::library({imp}), &err), Result::OK);
  EXPECT_EQ(err, "");
  EXPECT_EQ(module_names(context), "_f _f imp! _f");
}

TEST_F(ModuleAdd, BrokenLibrariesStopTheWalkWithMessageOne) {
  const std::string a = omf::object_module("a", {"pa"});
  const std::string b = omf::object_module("b", {"pb"});
  std::vector<std::uint32_t> offsets;
  omf::LibraryOptions options;
  options.page_size = 32;
  // With pages of 32 bytes the header stands at 0x0, a at 0x20 and b at 0x40; the offsets expected
  // below follow from this.
  const std::string good = omf::library({a, b}, options, &offsets);
  omf::LibraryOptions no_end = options;
  // Without the end record the file stops where the next module would begin, at 0x40, and that is
  // the offset reported.
  no_end.end_record = false;
  omf::LibraryOptions bad_page = options;
  // The page size is the header's length field plus the 3 bytes of record type and length: 45 + 3
  // = 48.
  bad_page.header_length = 45;  // page size 48
  omf::LibraryOptions huge_page = options;
  // 0xFFFD + 3 = 65,536, a power of two and so refused for its size alone.
  huge_page.header_length = 0xFFFD;  // page size 65,536
  // A record of type 0x7F between THEADR and MODEND makes the module invalid although its framing
  // is intact.
  const std::string broken_b = omf::theadr("b") + omf::record(0x7F, "") + omf::modend();

  // The offset is where the failing module starts, not where reading broke off: a cut 5 bytes into
  // the second module still gives 0x40. When the page size itself is refused, it is the end of the
  // header page, 0x30 for 48.
  struct Case {
    const char* what;
    std::string bytes;
    std::string offset;
    std::string names;  // what stays in the model
  } cases[] = {
      {"ends after its header page", std::string(good, 0, 32), "0x20", ""},
      {"no end record", omf::library({a}, no_end),
       "0x" +
           [&] {
             char hex[16];
             snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(offsets[1]));
             return std::string(hex);
           }(),
       "a!"},
      {"second module truncated", good.substr(0, offsets[1] + 5), "0x40", "a!"},
      {"padding after the last module missing", good.substr(0, offsets[1] + b.size() + 2), "0x40",
       "a!"},
      {"invalid second module", omf::library({a, broken_b}, options), "0x40", "a!"},
      {"page size not a power of two", omf::library({a}, bad_page), "0x30", ""},
      {"page size beyond 32768", omf::library({a}, huge_page), "0x10000", ""},
      {"only the header record type", "\xF0", "0x3", ""},
  };
  // The table spells this offset out as 0x40. If the builder ever laid the file out differently,
  // the test stops here and does not fail with misleading messages.
  ASSERT_EQ(offsets[1], 0x40u);
  for (const Case& k : cases) {
    std::string err;
    // Each case gets its own file name from its index. The index is taken from the element's
    // address, so the loop has to bind k by reference; a copy would give a meaningless difference.
    const std::string name = std::string("broken") + std::to_string(&k - cases) + ".lib";
    // Modules read before the break stay in the model even though the result is a failure, as the
    // expected names show.
    EXPECT_EQ(add(name, k.bytes, &err), Result::BAD_INPUT) << k.what;
    EXPECT_EQ(err, invalid_at(dir.file(name), k.offset)) << k.what;
    EXPECT_EQ(module_names(context), k.names) << k.what;
    // All cases share one context, so the modules kept by this case are removed before the next
    // one compares names.
    while (ModuleEntry* m = context->first_module) {
      module_list_unlink(context, m);
      module_delete(context, m);
    }
  }
  // Deleting the modules must also take their symbols away, and none of the refused page sizes may
  // have reached the context.
  EXPECT_EQ(context->symbol_count, 0);
  EXPECT_EQ(context->page_size, 16);
}

TEST_F(ModuleAdd, TheOffsetInMessageOneIsLowerCaseHexWithoutLeadingZeros) {
  // The data makes the first module long enough to push the second to 0xA0, an offset with a
  // letter in it, so the case of the digits can be checked.
  const std::string a = omf::theadr("a") + omf::ledata(1, 0, std::string(100, 'd')) + omf::modend();
  std::vector<std::uint32_t> offsets;
  omf::LibraryOptions options;
  options.page_size = 32;
  const std::string lib = omf::library({a, omf::object_module("b")}, options, &offsets);
  ASSERT_EQ(offsets[1], 0xA0u);
  std::string err;
  // Three bytes of the second module are left, so it fails at its start while a is kept.
  EXPECT_EQ(add("x.lib", lib.substr(0, offsets[1] + 3), &err), Result::BAD_INPUT);
  EXPECT_EQ(err, invalid_at(dir.file("x.lib"), "0xa0"));
  EXPECT_EQ(module_names(context), "a!");
}

TEST_F(ModuleAdd, ALibraryWithoutModulesAddsNothing) {
  // The library is valid, so the result is a success, but with no module to refer to it the source
  // entry is released.
  EXPECT_EQ(add("empty.lib", omf::library({}, 32)), Result::OK);
  EXPECT_EQ(context->module_count, 0);
  EXPECT_EQ(source_count(context), 0u);
}

TEST_F(ModuleAdd, FilesThatAreNoObjectsOrLibraries) {
  // Builds a 64-byte MZ header whose last four bytes, at offset 60, hold the position of the new
  // header. They say 64, so the two letters each case appends are found there as its signature.
  std::string mz(64, '\0');
  mz[0] = 'M';
  mz[1] = 'Z';
  mz.replace(60, 4, omf::u32(64));
  struct Case {
    const char* what;
    std::string bytes;
    Result result;
    std::uint32_t message;  // 0 for none; the message names the full path
  } cases[] = {
      {"NE DLL", mz + "NE", Result::BAD_INPUT, 15},
      {"LE DLL", mz + "LE", Result::BAD_INPUT, 15},
      {"LX executable", mz + "LX", Result::BAD_INPUT, 15},
      {"PE executable", mz + "PE", Result::BAD_INPUT, 15},
      {"MZ with a new header at offset 0", mz.substr(0, 60) + omf::u32(0), Result::BAD_INPUT, 15},
      {"definition file", "EXPORTS f\r\n", Result::BAD_INPUT, 15},
      {"empty file", "", Result::BAD_INPUT, 8},
      {"object ending before MODEND", omf::theadr("t") + omf::pubdef({{"p"}}), Result::BAD_INPUT,
       15},
      {"object with a bad record", omf::theadr("t") + omf::record(0x10, "") + omf::modend(),
       Result::BAD_INPUT, 15},
  };
  // The same file name is overwritten for each case, and nothing carries over because every failed
  // add must leave modules, symbols and sources at zero.
  for (const Case& k : cases) {
    std::string err;
    EXPECT_EQ(add("in.obj", k.bytes, &err), k.result) << k.what;
    const std::string expected = k.message ? message_text(k.message, dir.file("in.obj")) : "";
    EXPECT_EQ(err, console_text(expected)) << k.what;
    EXPECT_EQ(context->module_count, 0) << k.what;
    EXPECT_EQ(context->symbol_count, 0) << k.what;
    EXPECT_EQ(source_count(context), 0u) << k.what;
  }
  StderrCapture err;
  // Called directly because add would first create the file.
  EXPECT_EQ(module_add(context, dir.file("missing.obj").c_str()), Result::BAD_INPUT);
  EXPECT_EQ(err.text(), console_text(message_text(7, dir.file("missing.obj").c_str())));
  // No full path can be made: the operand is named as written, and the result is 249.
  const std::string too_long = std::string(300, 'x') + ".obj";
  // A second capture keeps the message about the missing file out of this comparison.
  StderrCapture err2;
  EXPECT_EQ(module_add(context, too_long.c_str()), Result::OPEN_FAILED);
  EXPECT_EQ(err2.text(), console_text(message_text(7, too_long.c_str())));
  EXPECT_EQ(source_count(context), 0u);
}

TEST_F(ModuleAdd, TwoThousandModulesInOnePass) {
  std::vector<std::string> modules;
  for (int i = 0; i < 2000; ++i) {
    std::vector<std::string> publics;
    for (int j = 0; j < 10; ++j)
      publics.push_back("p" + std::to_string(i) + "_" + std::to_string(j));
    modules.push_back(omf::object_module("m" + std::to_string(i), publics));
  }
  context->status = ContextStatus::OPEN;
  EXPECT_EQ(add("big.lib", omf::library(modules, 512)), Result::OK);
  EXPECT_EQ(context->module_count, 2000);
  // Each module gives its ten publics and its own name: 2000 * 11 = 22,000.
  EXPECT_EQ(context->symbol_count, 22000);
  EXPECT_EQ(context->last_module->ordinal, 1999);
  // Each module fits in one 512-byte page and the header has page 0, so the module with ordinal
  // 1999 stands on page 2000.
  EXPECT_EQ(context->last_module->page, 2000);
  EXPECT_NE(symbol_lookup(context, "P1234_5", false), nullptr);
}

#if !defined(__SANITIZE_ADDRESS__)
// The address sanitizer reserves far more address space than any limit this test could set.
TEST_F(ModuleAdd, RunningOutOfMemoryReportsItOnceAndMarksTheRunFailed) {
  std::vector<std::string> modules;
  for (int i = 0; i < 3000; ++i) {
    std::vector<std::string> publics;
    for (int j = 0; j < 20; ++j)
      publics.push_back("a_public_name_of_some_length_" + std::to_string(i) + "_" +
                        std::to_string(j));
    modules.push_back(omf::object_module("m" + std::to_string(i), publics));
  }
  // The library is built and written before the limit is set, so the only large demand for memory
  // under the limit is the add itself.
  write_file(dir.file("big.lib"), omf::library(modules, 512));
  const std::string path = dir.file("big.lib");
  // The body runs in a child process, so its memory limit cannot touch the other tests. The
  // pattern is anchored at both ends: a second copy of the message, or any other text on stderr,
  // fails the test.
  EXPECT_EXIT(
      {
        // Room for a few hundred kilobytes more than the process holds now, far less than the
        // 60,000 names need.
        long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
          // A count that cannot be read becomes 0, which leads to exit code 3 below. The test then
          // fails and does not pass without a limit in force.
          if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
          std::fclose(statm);
        }
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = static_cast<rlim_t>(pages) * 4096 + 512 * 1024;
        if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
        Result result = module_add(context, path.c_str());
        bool consistent = context->module_count == listed(context) && context->module_count < 3000;
        std::_Exit(
            result == Result::NO_MEMORY && context->status == ContextStatus::FAILED && consistent ? 0 : 1);
      },
      testing::ExitedWithCode(0), "^" + as_regex(console_text(message_text(10))) + "$");
}
#endif

}  // namespace

namespace {

// The module's list runs from the newest symbol to the oldest, so each name is put in front of the
// text. A list of multiply_numbers, add_numbers, arith! comes out as arith! add_numbers
// multiply_numbers.
std::string symbols_of(const ModuleEntry* m) {
  std::string text;
  for (const SymbolEntry* s = m->first_symbol; s; s = s->next_in_module)
    text = std::string(s->name()) + (text.empty() ? "" : " " + text);
  return text;
}
// Here names are appended, since externals are expected in the order of their list.
std::string externals_of(const ModuleEntry* m) {
  std::string text;
  for (const ExternalEntry* e = m->first_external; e; e = e->next)
    text += (text.empty() ? "" : " ") + std::string(e->name());
  return text;
}

TEST_F(ModuleAdd, ObjectsFromARealAssembler) {
  const std::string examples = source_dir() + "/examples/";
  // A name may stand in both columns: MessageBoxA is a symbol of winapi.obj through its import and
  // also an external the module refers to.
  struct Case {
    const char* file;
    std::string symbols;  // oldest first; the module name comes first
    std::string externals;
  } cases[] = {
      {"main.obj", "main! start main_counter", "print_string print_number add_numbers"},
      {"arith.obj", "arith! add_numbers multiply_numbers", "print_newline"},
      {"console.obj", "console! print_string print_number print_newline", ""},
      {"winapi.obj",
       "winapi! MessageBoxA ExitProcess GetTickCount QuitProgram show_message quit_program",
       "MessageBoxA ExitProcess"},
      {"wide32.obj", "wide32! table_start table_end table_length", ""},
      {"longname.obj",
       "longname! configuration_reader_for_the_example_program_that_has_a_name_much_longer_than_"
       "one_hundred_characters_in_all configuration_writer_for_the_example_program_that_has_a_"
       "name_much_longer_than_one_hundred_characters_in_all_too",
       "print_string"},
  };
  for (const Case& k : cases) {
    StderrCapture err;
    ASSERT_EQ(module_add(context, (examples + k.file).c_str()), Result::OK) << k.file;
    EXPECT_EQ(err.text(), "");
    // The modules pile up in one context over the cases, so the one just added is the last.
    const ModuleEntry* m = context->last_module;
    EXPECT_EQ(symbols_of(m), k.symbols) << k.file;
    EXPECT_EQ(externals_of(m), k.externals) << k.file;
    // The size equals that of the whole file, so these objects hold one module each with nothing
    // after it.
    EXPECT_EQ(m->size, read_file(examples + k.file).size()) << k.file;
  }
  // The import names are imports, the exported name an export, wide32's publics 32-bit ones.
  const SymbolEntry* imp = symbol_lookup(context, "GetTickCount", true);
  // Stops the test before the pointer is used, as the next check reads through it.
  ASSERT_NE(imp, nullptr);
  EXPECT_EQ(imp->comment_class, SYM_CLASS_IMPORT);
  const SymbolEntry* exp = symbol_lookup(context, "QuitProgram", true);
  ASSERT_NE(exp, nullptr);
  EXPECT_EQ(exp->comment_class, SYM_CLASS_EXPORT);
}

}  // namespace

namespace {

// Every symbol of every module sits in the bucket its name hashes to, and the counts match.
void expect_consistent(const LibraryContext* c) {
  // Counted afresh from the links and compared with the context's counters at the end, so a symbol
  // or module lost or counted twice on a failed add shows up.
  std::size_t modules = 0, symbols = 0;
  for (const ModuleEntry* m = c->first_module; m; m = m->next) {
    ++modules;
    EXPECT_NE(m->name_symbol, nullptr);
    for (const SymbolEntry* s = m->first_symbol; s; s = s->next_in_module) {
      ++symbols;
      EXPECT_EQ(s->module, m);
      // The bucket is searched for this very entry, not for an equal name, because several modules
      // may define the same name and another one's symbol would hide a missing entry. If it is not
      // there, b ends as null and the check fails.
      const SymbolEntry* b = symbol_bucket_first(c, s->name(), s->name_length);
      while (b && b != s) b = b->bucket_next;
      EXPECT_EQ(b, s);
    }
  }
  EXPECT_EQ(c->module_count, modules);
  EXPECT_EQ(c->symbol_count, symbols);
}

TEST_F(ModuleAdd, DamagedLibrariesNeverBreakTheModel) {
  // One module of every record kind the scan reads, then a plain one; flip bytes and cut the file.
  const std::string rich =
      omf::theadr("rich") + omf::library_module_comment("rich") +
      omf::import_definition("imp", "D", "e") + omf::export_definition("ex", "in") +
      omf::extdef({{"e1"}, {"e2", 130}}) + omf::weak_externals({{1, 2}}) +
      omf::pubdef({{"p1", 1}, {"p2", 2}}, {0, 0, 7}) + omf::pubdef32({{"w", 9}}) +
      omf::comdef({{"c1"}, {"c2", 500, omf::COMMUNAL_FAR, 3}}) + omf::communal_publics({1, 2}) +
      omf::browse_comment() + omf::modend();
  const std::string lib = omf::library({rich, omf::object_module("plain", {"q"})}, 32);
  // The seed is fixed, so a round that fails can be repeated exactly.
  std::uint32_t state = 12345;
  // A linear congruential generator on 32 bits, where the unsigned overflow is wanted. The low 8
  // bits are dropped because they repeat with a short period.
  auto next = [&] { return state = state * 1103515245u + 12345u, state >> 8; };
  // The context is never emptied between rounds, so each damaged library meets the modules and
  // names the earlier ones left behind.
  for (int round = 0; round < 400; ++round) {
    std::string damaged = lib;
    // One to three bytes are overwritten, none below offset 16. The header's type and length stay
    // intact, so the page size remains 32 and the walk gets as far as the modules.
    for (int flips = 1 + next() % 3; flips > 0; --flips)
      damaged[16 + next() % (damaged.size() - 16)] = static_cast<char>(next());
    // Every fourth round also cuts the file, to a length between 16 bytes and one less than the
    // whole.
    if (round % 4 == 0) damaged.resize(16 + next() % (damaged.size() - 16));
    const std::string name = "d" + std::to_string(round) + ".lib";
    Result result = add(name, damaged);
    // Damage may be accepted, warned about or refused as bad input; any other result, such as
    // running out of memory, fails the round.
    EXPECT_TRUE(result == Result::OK || result == Result::WARNING || result == Result::BAD_INPUT)
        << "round " << round << " result " << result_number(result);
    // Checked after each round, so an inconsistency is tied to the library that caused it.
    expect_consistent(context);
  }
}

}  // namespace
