// Classifying input files, and scanning one object module: which names each record kind enters,
// how a module gets its name, and how malformed records end the scan.
#include "library/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/engine_fixture.h"
#include "tests/message_texts.h"
#include "tests/omf_builder.h"
#include "tests/test_files.h"
#include "text/dbcs.h"

namespace {

using omf::Communal;
using omf::Public;

std::string kind_letter(const SymbolEntry* s) {
  if (symbol_is(*s, SYM_COMDAT)) return "D";
  if (s->record_type == SYM_RECORD_PUBLIC) return "P";
  if (s->record_type == SYM_RECORD_MODULE_HEADER) return "H";
  switch (s->comment_class) {
    case SYM_CLASS_MODULE_COMMENT:
      return "C";
    case SYM_CLASS_IMPORT:
      return "I";
    case SYM_CLASS_EXPORT:
      return "E";
  }
  return "?";
}
std::string describe(const SymbolEntry* s) {
  return s ? kind_letter(s) + ":" + std::string(s->name(), s->name_length) : "none";
}

// The module's symbols, oldest first.
std::string symbols(const ModuleEntry* m) {
  std::string text;
  for (const SymbolEntry* s = m->first_symbol; s; s = s->next_in_module)
    text = describe(s) + (text.empty() ? "" : " " + text);
  return text;
}
std::string externals(const ModuleEntry* m) {
  std::string text;
  for (const ExternalEntry* e = m->first_external; e; e = e->next)
    text += (text.empty() ? "" : " ") + std::string(e->name()) +
            (e->kind == EXTERNAL_KIND_WEAK ? "(weak)" : "");
  return text;
}

class ModuleScan : public testing::Test {
 protected:
  EngineFixture engine{EngineMessages::on_standard_error};
  const ScratchDir& dir = engine.dir();
  LibraryContext* const context = engine.context();

  // Scans `bytes` from the start of a file; the module joins the list so that it is freed with
  // the context. `named` presets a name symbol, as for an object file.
  // `tight` reads through a buffer exactly as large as the input.
  Result scan(const std::string& bytes, ModuleEntry** out = nullptr, bool named = false,
              bool tight = false) {
    write_file(dir.file("m.obj"), bytes);
    HostHandle h = 0;
    EXPECT_EQ(host_open(dir.file("m.obj").c_str(), HOST_OPEN_READ, &h, nullptr), HostError::OK);
    RecordReadBuffer* own =
        tight ? read_buffer_create(static_cast<std::uint32_t>(bytes.size())) : nullptr;
    RecordReadBuffer* b = tight ? own : context->read_buffer;
    read_buffer_reset(b);
    ModuleEntry* m = module_create(context);
    if (named) m->name_symbol = symbol_stage(context, m, "file!", 5, SYM_MODULE_COMMENT);
    Result result = module_scan(context, h, b, m);
    name_records_free(context);
    // The scan stages the names; they enter the table as an add enters them.
    EXPECT_TRUE(module_enter(context, m));
    module_list_append(context, m);
    host_close_quietly(h);
    read_buffer_free(own);
    if (out) *out = m;
    return result;
  }
  // Takes every module out of the model again.
  void clear() {
    while (ModuleEntry* m = context->first_module) {
      module_list_unlink(context, m);
      module_delete(context, m);
    }
  }
  // A module already in the model with the given name symbol.
  void present(const std::string& name) {
    ModuleEntry* m = module_create(context);
    m->name_symbol = symbol_insert(context, m, name.data(), name.size(), SYM_MODULE_HEADER);
    module_list_append(context, m);
  }
};

TEST_F(ModuleScan, NamingPrecedenceAndTheSymbolsEachRecordEnters) {
  const std::string t = omf::theadr("t");
  struct Case {
    const char* what;
    std::string body;  // records between THEADR (when wanted) and MODEND
    bool with_theadr;
    std::string name;
    std::string symbols;
  } cases[] = {
      {"THEADR only", "", true, "H:t!", "H:t!"},
      {"LHEADR names like THEADR", omf::lheadr("l"), false, "H:l!", "H:l!"},
      {"LHEADR after THEADR ignored", omf::lheadr("l"), true, "H:t!", "H:t!"},
      {"library-module comment", omf::library_module_comment("lib"), true, "C:lib!", "C:lib!"},
      {"the later comment wins",
       omf::library_module_comment("x") + omf::library_module_comment("y"), true, "C:y!", "C:y!"},
      {"comment without THEADR", omf::library_module_comment("only"), false, "C:only!", "C:only!"},
      {"import definition", omf::import_definition("imp", "DLL", "entry"), true, "I:imp", "I:imp"},
      {"import then comment",
       omf::import_definition("imp", "D", "e") + omf::library_module_comment("c"), true, "C:c!",
       "I:imp C:c!"},
      {"import name cut at 0x07",
       omf::import_by_ordinal(std::string("ab\x07"
                                          "cd"),
                              "D", 3),
       true, "I:ab", "I:ab"},
      {"import name beginning with 0x07 names nothing", omf::import_definition("\x07x", "D", "e"),
       true, "H:t!", "H:t!"},
      {"export with internal name", omf::export_definition("exp", "int"), true, "H:t!",
       "E:exp H:t!"},
      {"export without internal name", omf::export_definition("exp", ""), true, "H:t!", "H:t!"},
      {"second THEADR ignored", omf::theadr("u"), true, "H:t!", "H:t!"},
      {"publics, segment base", omf::pubdef({{"a", 1}, {"b", 2, 200}}), true, "H:t!",
       "P:a P:b H:t!"},
      {"publics, frame base", omf::pubdef({{"f", 0x1234}}, {0, 0, 0xBEEF}), true, "H:t!",
       "P:f H:t!"},
      {"publics, two-byte indices", omf::pubdef({{"g", 0}}, {300, 400}), true, "H:t!", "P:g H:t!"},
      {"32-bit publics", omf::pubdef32({{"w", 0x12345678}, {"v", 1}}), true, "H:t!",
       "P:w P:v H:t!"},
      {"Easy OMF-386: 4-byte offsets in later 0x90 publics",
       omf::pubdef({{"before", 1}}) + omf::easy_omf_comment() +
           omf::easy_omf_pubdef({{"e1", 0x12345678}, {"e2", 2, 130}}) + omf::pubdef32({{"w", 3}}),
       true, "H:t!", "P:before P:e1 P:e2 P:w H:t!"},
      {"another class 0xAA text keeps 2-byte offsets",
       omf::coment(0xAA, "8038") + omf::coment(0xAA, "803860") + omf::pubdef({{"p", 1}, {"q", 2}}),
       true, "H:t!", "P:p P:q H:t!"},
      {"filler records only count",
       omf::lnames({"", "CODE"}) + omf::segdef(2, 4) + omf::ledata(1, 0, "abcd") +
           omf::record(0xB4, "x") + omf::record(0xC4, "y"),
       true, "H:t!", "H:t!"},
      {"communals are not public by themselves", omf::comdef({{"c"}}), true, "H:t!", "H:t!"},
  };
  for (const Case& k : cases) {
    std::string bytes = (k.with_theadr ? t : "") + k.body + omf::modend();
    ModuleEntry* m = nullptr;
    EXPECT_EQ(scan(bytes, &m), Result::OK) << k.what;
    EXPECT_EQ(describe(m->name_symbol), k.name) << k.what;
    EXPECT_EQ(symbols(m), k.symbols) << k.what;
    EXPECT_EQ(m->size, bytes.size()) << k.what;
    clear();
  }
}

TEST_F(ModuleScan, AnObjectFileKeepsTheNameGivenBeforehand) {
  ModuleEntry* m = nullptr;
  std::string bytes = omf::theadr("bar") + omf::library_module_comment("baz") +
                      omf::import_definition("imp", "D", "e") + omf::modend(true);
  EXPECT_EQ(scan(bytes, &m, true), Result::OK);
  EXPECT_EQ(describe(m->name_symbol), "C:file!");
  EXPECT_EQ(symbols(m), "C:file! I:imp");
  EXPECT_EQ(m->size, bytes.size());
}

TEST_F(ModuleScan, ExternalsWeakExternalsAndBrowseInformation) {
  ModuleEntry* m = nullptr;
  std::string bytes = omf::theadr("t") + omf::extdef({{"e1"}, {"e2", 5}}) +
                      omf::record(0xB4, omf::name("local") + omf::index(0)) +  // LEXTDEF: no entry
                      omf::extdef({{"e3"}}) + omf::weak_externals({{2, 1}, {0, 3}, {9, 1}}) +
                      omf::browse_comment() + omf::modend();
  EXPECT_EQ(scan(bytes, &m), Result::OK);
  EXPECT_EQ(externals(m), "e1(weak) e2(weak) e3");
  EXPECT_EQ(m->first_external->next->type_index, 5);
  EXPECT_EQ(m->first_external->module, m);
  EXPECT_EQ(m->flags & MODULE_FLAG_BROWSE, MODULE_FLAG_BROWSE);

  clear();
  EXPECT_EQ(scan(omf::object_module("plain"), &m), Result::OK);
  EXPECT_EQ(m->flags, 0);
}

TEST_F(ModuleScan, CommunalNamesBecomePublicThroughTheirIndexOverStoredRecords) {
  ModuleEntry* m = nullptr;
  const std::string two_records = omf::comdef({{"c1"}, {"c2", 300, omf::COMMUNAL_FAR, 4}}) +
                                  omf::comdef({{"c3", 70000}, {"c4", 0x1000000}});
  EXPECT_EQ(
      scan(omf::theadr("t") + two_records + omf::communal_publics({1, 3}) + omf::modend(), &m),
      Result::OK);
  EXPECT_EQ(symbols(m), "P:c1 P:c3 H:t!");
  clear();
  // The walk only moves forward: a smaller index yields the entry it stands on; past the end the
  // rest of the list is ignored.
  EXPECT_EQ(scan(omf::theadr("t") + two_records + omf::communal_publics({2, 1, 0, 4, 5, 1}) +
                     omf::modend(),
                 &m),
            Result::OK);
  EXPECT_EQ(symbols(m), "P:c2 P:c2 P:c2 P:c4 H:t!");
  clear();
  // Each comment walks from the first stored entry; none stored: nothing happens.
  EXPECT_EQ(scan(omf::theadr("t") + omf::communal_publics({1}) + omf::comdef({{"late"}}) +
                     omf::communal_publics({1}) + omf::communal_publics({1}) + omf::modend(),
                 &m),
            Result::OK);
  EXPECT_EQ(symbols(m), "P:late P:late H:t!");
}

// A weak-external index counts every external the module declares, in record order, as OMF
// numbers them: e1 1, l1 2 (LEXTDEF), m1 3 (COMDEF), k1 4 (LCOMDEF), c1 5 (CEXTDEF), e2 6. Only
// EXTDEF and CEXTDEF names are listed; a lazy-external comment marks as a weak one does.
TEST_F(ModuleScan, WeakExternalIndicesCountEveryKindOfExternal) {
  const std::string declared = omf::lnames({"c1"}) + omf::extdef({{"e1"}}) +
                               omf::lextdef({{"l1"}}) + omf::comdef({{"m1"}}) +
                               omf::lcomdef({{"k1"}}) + omf::cextdef({{1, 0}}) +
                               omf::extdef({{"e2"}});
  const struct {
    std::uint32_t index;
    std::uint8_t comment_class;
    const char* externals;
  } cases[] = {
      {1, 0xA8, "e1(weak) e2 c1"}, {2, 0xA8, "e1 e2 c1"},       {3, 0xA8, "e1 e2 c1"},
      {4, 0xA8, "e1 e2 c1"},       {5, 0xA8, "e1 e2 c1(weak)"}, {6, 0xA8, "e1 e2(weak) c1"},
      {7, 0xA8, "e1 e2 c1"},       {6, 0xA9, "e1 e2(weak) c1"}, {5, 0xA9, "e1 e2 c1(weak)"},
  };
  for (const auto& k : cases) {
    ModuleEntry* m = nullptr;
    EXPECT_EQ(scan(omf::theadr("t") + declared +
                       omf::weak_externals({{k.index, 1}}, k.comment_class) + omf::modend(),
                   &m),
              Result::OK);
    EXPECT_EQ(externals(m), k.externals) << k.index << " class " << int{k.comment_class};
    clear();
  }
}

TEST_F(ModuleScan, ComdatAndAliasNamesArePublicsAndCextdefNamesAreExternals) {
  using omf::Comdat;
  // Name indices count LNAMES and LLNAMES names together from 1, in record order.
  const std::string names = omf::lnames({"CODE", "_f"}) + omf::llnames({"_g", "_local"}) +
                            omf::lnames({"_cont", "_h", "_framed", "_e"});
  Comdat explicit_base{2};
  Comdat wide{3};
  wide.offset = 0x12345678;
  Comdat local{4};
  local.flags = omf::COMDAT_LOCAL;
  Comdat continuation{5};
  continuation.flags = omf::COMDAT_CONTINUATION;
  Comdat no_base{6};
  no_base.attributes = 0x12;    // selection 1, allocation 2: no public base
  no_base.base.segment = 0x55;  // not written
  Comdat framed{7};
  framed.base = {0, 0, 0x1234};
  Comdat two_byte{6};
  two_byte.base = {300, 400};
  ModuleEntry* m = nullptr;
  EXPECT_EQ(scan(omf::theadr("t") + names + omf::comdat(explicit_base) + omf::comdat(wide, true) +
                     omf::comdat(local) + omf::comdat(continuation) + omf::comdat(no_base) +
                     omf::comdat(framed) + omf::comdat(two_byte) +
                     omf::alias({{"_a", "_f"}, {"_b", "_x"}}) + omf::extdef({{"x1"}, {"x2"}}) +
                     omf::cextdef({{8, 0}, {2, 130}}) + omf::extdef({{"x3"}}) +
                     omf::weak_externals({{3, 1}}) + omf::modend(),
                 &m),
            Result::OK);
  // A repeated COMDAT name (here in the same module) is entered once.
  EXPECT_EQ(symbols(m), "D:_f D:_g D:_h D:_framed P:_a P:_b H:t!");
  // CEXTDEF names follow the EXTDEF names in the list; the weak-external index counts both in
  // record order (x1, x2, _e, _f, x3), so 3 is _e.
  EXPECT_EQ(externals(m), "x1 x2 x3 _e(weak) _f");
  EXPECT_EQ(module_last_external(m)->type_index, 130);
  EXPECT_EQ(module_last_external(m)->module, m);
  EXPECT_EQ(module_last_external(m)->prev->prev->next, module_last_external(m)->prev);

  // Another module's COMDAT of a name present as a COMDAT is not entered; a public of that name
  // is, and so is a COMDAT of a name present only as a public (the dictionary reports both).
  ModuleEntry* second = nullptr;
  EXPECT_EQ(scan(omf::theadr("u") + omf::lnames({"_F", "_a"}) + omf::comdat(Comdat{1}) +
                     omf::comdat(Comdat{2}) + omf::pubdef({{"_g"}}) + omf::modend(),
                 &second),
            Result::OK);
  EXPECT_EQ(symbols(second), "D:_a P:_g H:u!");
  // The COMDAT that is not entered is held aside, for the module to take over should the first
  // holder go.
  ASSERT_NE(second->held_comdats, nullptr);
  EXPECT_EQ(std::string(second->held_comdats->name()), "_F");
  EXPECT_EQ(second->held_comdats->next_in_module, nullptr);
  module_list_unlink(context, m);
  module_delete(context, m);
  EXPECT_EQ(symbols(second), "D:_a P:_g H:u! D:_F");
  EXPECT_EQ(second->held_comdats, nullptr);
  // In a case-sensitive library _A is another name than _a.
  context->header_flags = 1;
  EXPECT_EQ(scan(omf::theadr("v") + omf::lnames({"_A"}) + omf::comdat(Comdat{1}) + omf::modend(),
                 &second),
            Result::OK);
  EXPECT_EQ(symbols(second), "D:_A H:v!");
  context->header_flags = 0;
  clear();

  // Among several modules keeping a COMDAT aside, the first in library order takes it over, and
  // a module that goes while it keeps one aside is no longer asked; of one module's copies
  // (_K and _k: one name to a library of any letter case) the one it met last takes it.
  auto holding = [&](const char* module, std::vector<std::string> comdats) {
    ModuleEntry* out = nullptr;
    std::string bytes = omf::theadr(module) + omf::lnames(comdats);
    for (std::uint32_t i = 1; i <= comdats.size(); ++i) bytes += omf::comdat(Comdat{i});
    EXPECT_EQ(scan(bytes + omf::modend(), &out), Result::OK);
    return out;
  };
  ModuleEntry* holder = holding("w1", {"_k"});
  ModuleEntry* gone = holding("w2", {"_k"});
  ModuleEntry* heir = holding("w3", {"_K", "_k"});
  ModuleEntry* last = holding("w4", {"_k"});
  module_list_unlink(context, gone);
  module_delete(context, gone);
  module_list_unlink(context, holder);
  module_delete(context, holder);
  EXPECT_EQ(symbols(heir), "H:w3! D:_k");
  EXPECT_EQ(std::string(heir->held_comdats->name()), "_K");
  EXPECT_EQ(symbols(last), "H:w4!");
  module_list_unlink(context, heir);
  module_delete(context, heir);
  EXPECT_EQ(symbols(last), "H:w4! D:_k");
  EXPECT_EQ(last->held_comdats, nullptr);
  clear();

  // A name index that names nothing makes the module invalid; a local or continued COMDAT's name
  // is not looked up.
  const std::string t = omf::theadr("t") + omf::lnames({"n"});
  EXPECT_EQ(scan(t + omf::comdat(Comdat{2}) + omf::modend()), Result::BAD_INPUT);
  EXPECT_EQ(scan(t + omf::comdat(Comdat{0}) + omf::modend()), Result::BAD_INPUT);
  EXPECT_EQ(scan(t + omf::cextdef({{1, 0}, {5, 0}}) + omf::modend()), Result::BAD_INPUT);
  EXPECT_EQ(scan(t + omf::comdat(local) + omf::comdat(continuation) + omf::modend()), Result::OK);
}

TEST_F(ModuleScan, ACommdefLongerThanOneChunkGetsAChunkOfItsOwn) {
  // Chunks hold 4,090 bytes; records of about 3,000 bytes, one of 5,000, then a small one. The
  // index walk still sees every entry in record order.
  auto big = [](const std::string& prefix, std::size_t entries) {
    std::vector<Communal> list;
    for (std::size_t i = 0; i < entries; ++i) list.push_back({prefix + std::to_string(i)});
    return omf::comdef(list);
  };
  const std::string r1 = big("a", 400), r2 = big("b", 700), r3 = big("c", 1);
  ASSERT_GT(r1.size(), 2000u);
  ASSERT_GT(r2.size(), 4090u);
  ModuleEntry* m = nullptr;
  EXPECT_EQ(scan(omf::theadr("t") + r1 + r2 + r3 +
                     omf::communal_publics({1, 400, 401, 1100, 1101}) + omf::modend(),
                 &m),
            Result::OK);
  EXPECT_EQ(symbols(m), "P:a0 P:a399 P:b0 P:b699 P:c0 H:t!");
}

TEST_F(ModuleScan, ALongNameIsCutSoThatItsMarkerFits) {
  ModuleEntry* m = nullptr;
  const std::string long_name(255, 'n');
  EXPECT_EQ(scan(omf::theadr(long_name) + omf::modend(), &m), Result::OK);
  EXPECT_EQ(describe(m->name_symbol), "H:" + std::string(254, 'n') + "!");
  // A THEADR path of 255 bytes loses its folder first: what is left fits whole.
  EXPECT_EQ(scan(omf::theadr(std::string(123, 'L') + ":" + std::string(131, 'M')) + omf::modend(),
                 &m),
            Result::OK);
  EXPECT_EQ(describe(m->name_symbol), "H:" + std::string(131, 'M') + "!");
  EXPECT_EQ(scan(omf::library_module_comment(long_name) + omf::modend(), &m), Result::OK);
  EXPECT_EQ(m->name_symbol->name_length, 255);  // the same cut name, now present
  EXPECT_EQ(m->flags & MODULE_FLAG_NAME_DETACHED, MODULE_FLAG_NAME_DETACHED);
}

// Modules of one library may share a name: each is scanned to its end and kept, named by a
// symbol of its own that stays out of the table, so that the dictionary holds the first.
TEST_F(ModuleScan, ANamePresentAlreadyGivesTheModuleANameOutsideTheTable) {
  present("dup!");
  const SymbolEntry* first = symbol_lookup(context, "dup!", true);
  auto detached = [&](const ModuleEntry* m, const std::string& name) {
    EXPECT_EQ(describe(m->name_symbol), name);
    EXPECT_EQ(m->flags & MODULE_FLAG_NAME_DETACHED, MODULE_FLAG_NAME_DETACHED);
    EXPECT_EQ(m->name_symbol->module, m);
    EXPECT_EQ(symbol_lookup(context, "dup!", false), first);
  };
  ModuleEntry* m = nullptr;
  std::string bytes = omf::theadr("t") + omf::pubdef({{"p"}}) + omf::library_module_comment("DUP") +
                      omf::pubdef({{"q"}}) + omf::modend();
  EXPECT_EQ(scan(bytes, &m), Result::OK);
  detached(m, "C:DUP!");
  EXPECT_EQ(symbols(m), "P:p P:q");
  EXPECT_EQ(m->size, bytes.size());
  bytes = omf::theadr("src\\Dup.c") + omf::pubdef({{"r"}}) + omf::modend();
  EXPECT_EQ(scan(bytes, &m), Result::OK);
  detached(m, "H:Dup!");
  EXPECT_EQ(symbols(m), "P:r");
  // A name is all its bytes: one that only begins like the first module's, up to a NUL, is
  // another name.
  const std::string longer("dup!\0x", 6);
  EXPECT_EQ(scan(omf::theadr("t") + omf::library_module_comment(longer) + omf::modend(), &m),
            Result::OK);
  EXPECT_EQ(describe(m->name_symbol), "C:" + longer + "!");
  EXPECT_EQ(m->flags & MODULE_FLAG_NAME_DETACHED, 0);
  // An import module is named by its import, whatever its THEADR says.
  EXPECT_EQ(scan(omf::theadr("dup") + omf::import_definition("f", "D", "f") + omf::modend(), &m),
            Result::OK);
  EXPECT_EQ(describe(m->name_symbol), "I:f");
  EXPECT_EQ(m->flags & MODULE_FLAG_NAME_DETACHED, 0);
  // With case-sensitive names only the exact name is present.
  context->header_flags = 1;
  EXPECT_EQ(scan(omf::theadr("dUp") + omf::modend(), &m), Result::OK);
  EXPECT_EQ(symbols(m), "H:dUp!");
  EXPECT_EQ(scan(omf::theadr("dup") + omf::modend(), &m), Result::OK);
  detached(m, "H:dup!");
  // Deleting such a module leaves the first one's name in the table.
  module_list_unlink(context, m);
  module_delete(context, m);
  EXPECT_EQ(symbol_lookup(context, "dup!", true), first);
}

// A THEADR name is the source file's path: the module is named by the file's name without
// folder and extension, by one rule whatever the locale (a Shift-JIS one only tells a trail byte
// from a separator).
TEST_F(ModuleScan, AHeaderNameLosesItsFolderAndExtension) {
  constexpr std::uint8_t SHIFT_JIS[] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};
  constexpr std::uint8_t NONE[] = {0, 0};
  const struct {
    const char* header;
    const char* name;
  } cases[] = {
      {"..\\core32\\_exit.c", "H:_exit!"},
      {"D:\\FDISK\\SRC\\svarlang.c", "H:svarlang!"},
      {"src/lib/a.b.asm", "H:a.b!"},
      {"src.v2\\io", "H:io!"},
      {"src.v2\\io.c", "H:io!"},
      {"..\\.profile", "H:.profile!"},
      {"lib/.a.b", "H:.a!"},
      {"C:plain", "H:plain!"},
      {"noext", "H:noext!"},
      {"dir/", "H:!"},
  };
  for (bool shift_jis : {false, true}) {
    if (shift_jis)
      dbcs_init_from_ranges(SHIFT_JIS, sizeof SHIFT_JIS);
    else
      dbcs_init_from_ranges(NONE, sizeof NONE);
    for (const auto& k : cases) {
      ModuleEntry* m = nullptr;
      EXPECT_EQ(scan(omf::theadr(k.header) + omf::modend(), &m), Result::OK) << k.header;
      EXPECT_EQ(describe(m->name_symbol), k.name) << k.header << " dbcs " << dbcs_active;
      clear();
    }
  }
  // A trail byte equal to '\\' is no separator where it follows a lead byte.
  ModuleEntry* m = nullptr;
  ASSERT_EQ(dbcs_active, 1);
  EXPECT_EQ(scan(omf::theadr("d\\\x95\x5C.c") + omf::modend(), &m), Result::OK);
  EXPECT_EQ(describe(m->name_symbol), "H:\x95\x5C!");
  clear();
  dbcs_init_from_ranges(NONE, sizeof NONE);
  // A NUL byte is a byte of the name: the dictionary holds the name a linker sees.
  EXPECT_EQ(scan(omf::theadr(std::string("dir/a\0b.asm", 11)) + omf::modend(), &m), Result::OK);
  EXPECT_EQ(describe(m->name_symbol), std::string("H:a\0b!", 6));
  clear();
  EXPECT_EQ(scan(omf::theadr(std::string("a\0\x01.c", 5)) + omf::modend(), &m), Result::OK);
  EXPECT_EQ(describe(m->name_symbol), std::string("H:a\0\x01!", 6));
  clear();
  // A library-module comment names the module as it is written.
  EXPECT_EQ(scan(omf::theadr("x\\y.c") + omf::library_module_comment("a\\b.c") + omf::modend(), &m),
            Result::OK);
  EXPECT_EQ(describe(m->name_symbol), "C:a\\b.c!");
}

TEST_F(ModuleScan, InvalidModules) {
  const std::string t = omf::theadr("t");
  const std::string end = omf::modend();
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty input", ""},
      {"no name at all", omf::lnames({"X"}) + end},
      {"record type below 0x80", t + omf::record(0x7F, "") + end},
      {"file ends before MODEND", t + omf::pubdef({{"p"}})},
      {"file ends inside a record", t + omf::pubdef({{"p"}}).substr(0, 5)},
      {"record longer than the buffer", t + omf::ledata(1, 0, std::string(40000, 'x')) + end},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(scan(k.bytes), Result::BAD_INPUT) << k.what;
    clear();
  }
  // A comment too short to hold its class is nothing to act on.
  EXPECT_EQ(scan(t + omf::record(0x88, std::string(1, '\0')) + omf::record(0x88, "") + end),
            Result::OK);
}

TEST_F(ModuleScan, ARecordWhoseFieldsRunPastItsChecksumMakesTheModuleInvalid) {
  const std::string t = omf::theadr("t");
  // Bodies exactly as given; the builder adds only the checksum.
  struct Case {
    const char* what;
    std::string before;
    std::string record;
  } cases[] = {
      {"THEADR name", "",
       omf::record(0x80,
                   "\x05"
                   "ab")},
      {"PUBDEF name", t,
       omf::record(0x90, std::string("\x00\x01\x09"
                                     "ab",
                                     5))},
      {"PUBDEF offset", t,
       omf::record(0x90, std::string("\x00\x01\x01"
                                     "a\x01",
                                     5))},
      {"PUBDEF32 offset", t,
       omf::record(0x91, std::string("\x00\x01\x01"
                                     "a\x01\x02\x03",
                                     7))},
      {"PUBDEF type index", t,
       omf::record(0x90, std::string("\x00\x01\x01"
                                     "a\x01\x02\x80",
                                     7))},
      {"PUBDEF frame", t, omf::record(0x90, std::string("\x00\x00\x01", 3))},
      {"PUBDEF segment index", t, omf::record(0x90, std::string("\x00\x81", 2))},
      {"EXTDEF type index", t,
       omf::record(0x8C, std::string("\x01"
                                     "a\x85",
                                     3))},
      {"EXTDEF name", t,
       omf::record(0x8C, std::string("\x7F"
                                     "a",
                                     2))},
      {"weak-external index", t + omf::extdef({{"e"}}), omf::coment(0xA8, "\x01\x81")},
      {"weak-external default", t + omf::extdef({{"e"}}), omf::coment(0xA8, "\x01")},
      {"COMDEF length", t,
       omf::record(0xB0, std::string("\x01"
                                     "c\x00\x62\x81\x01",
                                     6))},
      {"COMDEF far element size", t,
       omf::record(0xB0, std::string("\x01"
                                     "c\x00\x61\x05",
                                     5))},
      {"communal index", t + omf::comdef({{"c"}}), omf::coment(0xC0, "\x81")},
      {"import name", t,
       omf::coment(0xA0, std::string("\x01\x00\x09"
                                     "ab",
                                     5))},
      {"export internal name", t,
       omf::coment(0xA0, std::string("\x02\x00\x01"
                                     "e",
                                     4))},
      {"library-module name", "",
       omf::coment(0xA3,
                   "\x04"
                   "ab")},
      {"LNAMES name", t,
       omf::record(0x96, std::string("\x01"
                                     "a\x03"
                                     "b",
                                     4))},
      {"LLNAMES name", t,
       omf::record(0xCA, std::string("\x05"
                                     "a",
                                     2))},
      {"COMDAT offset", t, omf::record(0xC2, std::string("\x00\x00\x00\x01", 4))},
      {"COMDAT32 offset", t, omf::record(0xC3, std::string("\x00\x10\x00\x01\x02\x03", 6))},
      {"COMDAT frame", t,
       omf::record(0xC2, std::string("\x00\x00\x00\x01\x02\x00\x00\x00\x01", 9))},
      {"COMDAT name index", t, omf::record(0xC2, std::string("\x00\x10\x00\x01\x02\x00", 6))},
      {"CEXTDEF type index", t + omf::lnames({"n"}), omf::record(0xBC, std::string("\x01", 1))},
      {"ALIAS substitute", t,
       omf::record(0xC6, std::string("\x01"
                                     "a\x02"
                                     "b",
                                     4))},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(scan(k.before + k.record + omf::modend()), Result::BAD_INPUT) << k.what;
    clear();
    // With the record at the very end of a buffer of its own size, any read past it would leave
    // the allocation (the sanitizer build catches that).
    EXPECT_EQ(scan(k.before + k.record, nullptr, false, true), Result::BAD_INPUT) << k.what;
    clear();
  }
}

TEST_F(ModuleScan, DamagedModulesAreReadOnlyWithinTheirRecords) {
  // One module of every record kind the scan reads; flip bytes and cut it, and scan each copy
  // from a buffer exactly as large as the file, so that any read past a record (and past the
  // file's bytes) leaves the allocation.
  const std::string rich =
      omf::theadr("rich") + omf::library_module_comment("rich") +
      omf::import_definition("imp", "D", "e") + omf::export_definition("ex", "in") +
      omf::extdef({{"e1"}, {"e2", 130}}) + omf::weak_externals({{1, 2}, {300, 1}}) +
      omf::pubdef({{"p1", 1}, {"p2", 2}}, {0, 0, 7}) + omf::pubdef32({{"w", 9}}, {200, 300}) +
      omf::comdef({{"c1"}, {"c2", 500, omf::COMMUNAL_FAR, 70000}}) +
      omf::communal_publics({1, 2, 200}) + omf::browse_comment() + omf::lnames({"n1", "n2"}) +
      omf::llnames({"n3"}) + omf::comdat(omf::Comdat{2}) + omf::comdat(omf::Comdat{3}, true) +
      omf::cextdef({{1, 0}, {3, 2}}) + omf::alias({{"al", "n1"}}) + omf::modend();
  present("imp!");  // a damaged comment or THEADR may name this one
  std::uint32_t state = 2024;
  auto next = [&] { return state = state * 1103515245u + 12345u, state >> 8; };
  for (int round = 0; round < 400; ++round) {
    std::string damaged = rich;
    for (int flips = 1 + next() % 3; flips > 0; --flips)
      damaged[next() % damaged.size()] = static_cast<char>(next());
    if (round % 3 == 0) damaged.resize(1 + next() % (damaged.size() - 1));
    ModuleEntry* m = nullptr;
    Result result = scan(damaged, &m, round % 5 == 0, true);
    EXPECT_TRUE(result == Result::OK || result == Result::WARNING || result == Result::BAD_INPUT)
        << "round " << round << " result " << result_number(result);
    if (result != Result::BAD_INPUT) {
      EXPECT_NE(m->name_symbol, nullptr) << "round " << round;
      EXPECT_LE(m->size, damaged.size()) << "round " << round;
    }
    module_list_unlink(context, m);
    module_delete(context, m);
  }
}

TEST(FileClassify, EveryKindByItsFirstBytes) {
  EngineFixture engine{EngineMessages::on_standard_error};
  const ScratchDir& dir = engine.dir();
  LibraryContext* const context = engine.context();
  auto mz = [](const std::string& signature, std::uint32_t at = 64) {
    std::string file(64, '\0');
    file[0] = 'M';
    file[1] = 'Z';
    file.replace(60, 4, omf::u32(at));
    file.resize(at, '\0');
    return file + signature + "rest";
  };
  struct Case {
    const char* what;
    std::string bytes;
    FileKind kind;
    std::uint32_t message;  // 0 for none; the message names the file
  } cases[] = {
      {"object", omf::object_module("a"), FileKind::OBJECT, 0},
      {"library", omf::library({}), FileKind::LIBRARY, 0},
      {"one byte 0x80", "\x80", FileKind::OBJECT, 0},
      {"object beginning with LHEADR", omf::lheadr("a") + omf::modend(), FileKind::OBJECT, 0},
      {"definition file", "LIBRARY foo\r\n", FileKind::OTHER, 0},
      {"single other byte", "M", FileKind::OTHER, 0},
      {"NE DLL", mz("NE"), FileKind::NE_DLL, 0},
      {"SE DLL", mz("SE", 200), FileKind::NE_DLL, 0},
      {"LE DLL", mz("LE"), FileKind::LE_DLL, 0},
      {"LX executable", mz("LX"), FileKind::NONE, 0},
      {"PE executable", mz("PE"), FileKind::NONE, 0},
      {"MZ too short for the offset", "MZab", FileKind::NONE, 8},
      {"new header beyond the end", mz("", 64).substr(0, 60) + omf::u32(5000), FileKind::NONE, 8},
      {"one byte of signature", mz("N").substr(0, 65), FileKind::NONE, 8},
      {"empty file", "", FileKind::NONE, 8},
  };
  const std::string name = dir.file("input.xyz");
  for (const Case& k : cases) {
    write_file(name, k.bytes);
    StderrCapture err;
    EXPECT_EQ(file_classify(context, name.c_str()), k.kind) << k.what;
    const std::string expected = k.message ? message_text(k.message, name) : "";
    EXPECT_EQ(err.text(), console_text(expected)) << k.what;
    // The silent classification tells the same, and that the file was unreadable, in no words.
    HostHandle handle = 0;
    ASSERT_EQ(host_open(name.c_str(), HOST_OPEN_READ, &handle, nullptr), HostError::OK);
    std::uint8_t head[64] = {};
    const std::uint32_t count =
        static_cast<std::uint32_t>(std::min<std::size_t>(64, k.bytes.size()));
    std::memcpy(head, k.bytes.data(), count);
    StderrCapture quiet;
    const FileKindSeen seen = file_kind_seen(handle, head, count);
    host_close_quietly(handle);
    EXPECT_EQ(seen.kind, k.kind) << k.what;
    EXPECT_EQ(seen.unreadable, k.message == 8) << k.what;
    EXPECT_EQ(quiet.text(), "") << k.what;
  }
  StderrCapture err;
  EXPECT_EQ(file_classify(context, dir.file("missing.obj").c_str()), FileKind::NONE);
  EXPECT_EQ(err.text(), console_text(message_text(7, dir.file("missing.obj").c_str())));
}

}  // namespace
