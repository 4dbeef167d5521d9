// The dictionary's analogue libraries and what each linker probe finds in a library:
//
//   tarn_dictionary_probes make FOLDER   writes the analogues as input libraries into FOLDER:
//     uuid_like.lib  4,062 modules, one interface identifier each (`_IID_IEnumStorageStream`),
//                    whose names fill nearly all of the 509 blocks' bytes;
//     stl_like.lib   966 modules of a template library, each with a few long mangled names;
//     at_limit.lib   the crafted library of the dictionary tests: every block the first block of
//                    one or two names of 228 bytes, some also of one of 100 bytes (90% of the
//                    bytes of 509 blocks), names that overflow past several blocks.
//   tarn_dictionary_probes count LIB...  prints, for each library, its names, its block count and
//     the names that the standard probe and the continuing (Watcom-family) probe find, read with
//     the tests' independent reader.
//   tarn_dictionary_probes layout LIB...  lays the dictionary of each library's names out again
//     with the engine's layout, in this process, and prints the block count, the names each probe
//     finds and the time the layout took (the best of five).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "base/messages.h"
#include "library/dictionary.h"
#include "library/model.h"
#include "tests/captured_messages.h"
#include "tests/linker_view.h"
#include "tests/omf_builder.h"

namespace {

// Linear congruential generator: a fixed seed repeats the same sequence of states. next takes the
// upper 16 bits of the state and reduces them modulo n, so n must not be 0. From seed 20 the first
// state is 595480765, its upper half is 9086, and next(7) gives 0, so the first prefix that
// uuid_like draws is `IID_I`.
struct Random {
  std::uint32_t state;
  std::uint32_t next(std::uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  }
};

// Binary mode keeps line-end translation out of the library's bytes. A failed open leaves the
// stream in its failed state, so it too comes back as false.
bool write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return static_cast<bool>(out);
}

std::string uuid_like() {
  // The bounds passed to random.next below, 35 and 7, are the sizes of these two tables and must
  // change with them, or the index runs past the end or misses entries.
  static const char* const words[] = {
      "Enum",    "Storage",  "Stream",  "Moniker", "Persist",    "Object",   "Class",
      "Factory", "Dispatch", "Type",    "Info",    "Connection", "Point",    "Container",
      "Advise",  "Sink",     "Data",    "View",    "Cache",      "Property", "Site",
      "Ole",     "Window",   "Control", "Bind",    "Status",     "Callback", "Run",
      "Marshal", "Lock",     "Bytes",   "Format",  "Etc",        "Std",      "Provider"};
  static const char* const prefixes[] = {"IID_I",     "CLSID_", "DIID_",   "LIBID_",
                                         "IID_IEnum", "GUID_",  "IID_IOle"};
  Random random{20};
  std::set<std::string> taken;
  std::vector<std::string> modules;
  while (modules.size() < 4062) {
    std::string name = prefixes[random.next(7)];
    // Two to four words, less one in a quarter of the draws, so a name has one to four.
    for (std::uint32_t w = 2 + random.next(3) - (random.next(4) == 0); w > 0; --w)
      name += words[random.next(35)];
    // Different draws can spell the same text: `IID_I` + `Enum` + `Storage` equals `IID_IEnum` +
    // `Storage`. The finished string is therefore what is compared, and a repeat adds no module;
    // the generator has moved on, so the next try differs.
    if (!taken.insert(name).second) continue;
    std::string module = name;
    // Only the module name is lowered (`iid_ienumstorage`); the public symbol keeps its case
    // behind an underscore.
    for (char& c : module) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    modules.push_back(omf::code_object(module, {"_" + name}));
  }
  return omf::library(modules);
}

std::string stl_like() {
  // As in uuid_like, the sizes of the three tables (12, 17 and 8) are repeated as bounds in the
  // draws below.
  static const char* const types[] = {
      "?$basic_string@DU?$char_traits@D@std@@V?$allocator@D@2@@std@@",
      "?$basic_istream@DU?$char_traits@D@std@@@std@@",
      "?$basic_ostream@DU?$char_traits@D@std@@@std@@",
      "?$vector@HV?$allocator@H@std@@@std@@",
      "?$_Tree@V?$_Tmap_traits@HHU?$less@H@std@@V?$allocator@U?$pair@$$CBHH@std@@@3@$0A@@std@@@std@"
      "@",
      "?$num_put@DV?$ostreambuf_iterator@DU?$char_traits@D@std@@@std@@@std@@",
      "?$ctype@D@std@@",
      "?$codecvt@DDH@std@@",
      "?$list@HV?$allocator@H@std@@@std@@",
      "?$deque@HV?$allocator@H@std@@@std@@",
      "ios_base@std@@",
      "locale@std@@"};
  static const char* const members[] = {
      "?0",   "?1",   "?4",      "append@",  "assign@", "insert@", "erase@", "_Tidy@", "_Grow@",
      "put@", "get@", "do_put@", "_Getcat@", "id@",     "flush@",  "widen@", "_Init@"};
  static const char* const tails[] = {
      "QAE@XZ",
      "QAEAAV01@ABV01@@Z",
      "QAEXI@Z",
      "IAE_NI_N@Z",
      "UBE?AV?$ostreambuf_iterator@DU?$char_traits@D@std@@@2@V32@AAVios_base@2@DJ@Z",
      "SAIPAPBVfacet@locale@2@@Z",
      "2V0locale@2@A",
      "QBEDD@Z"};
  Random random{7};
  std::set<std::string> taken;
  std::vector<std::string> modules;
  for (std::size_t m = 0; m < 966; ++m) {
    std::vector<std::string> publics;
    // One to three names, and one more in a quarter of the modules, so at most four.
    for (std::uint32_t n = 1 + random.next(3) + (random.next(4) == 0); n > 0; --n) {
      std::string name;
      do {
        name = std::string("?") + members[random.next(17)] + types[random.next(12)] +
               tails[random.next(8)];
        // About a third of the names get a second type behind the tail, which is what takes some
        // of them past the cut below.
        if (random.next(3) == 0) name += types[random.next(12)];
        // An OMF name carries its length in one byte, so it cannot pass 255. The cut comes before
        // the duplicate test, so two names that differ only after byte 250 count as the same and
        // the second is drawn again.
        if (name.size() > 250) name.resize(250);
      } while (!taken.insert(name).second);
      publics.push_back(name);
    }
    modules.push_back(omf::code_object("xstl" + std::to_string(m) + ".cpp", publics));
  }
  return omf::library(modules);
}

// A name of `length` bytes whose first block is `block` among `blocks`; `seed` moves on.
std::string name_in_block(std::uint32_t block, std::uint32_t blocks, std::size_t length,
                          int& seed) {
  // Tries numbered names until one hashes to the block, about `blocks` tries if the hash spreads
  // evenly. The length must leave room for "n" and the digits, or resize cuts them off. As the
  // seed never goes back, later calls cannot return an earlier name.
  for (;;) {
    std::string name = "n" + std::to_string(seed++);
    name.resize(length, 'x');
    if (linker_view::hash_name(name, blocks).block == block) return name;
  }
}

std::string at_limit() {
  constexpr std::uint32_t BLOCKS = 509;
  int seed = 0;
  std::vector<std::string> modules;
  for (std::uint32_t b = 0; b < BLOCKS; ++b) {
    std::vector<std::string> names = {name_in_block(b, BLOCKS, 228, seed)};
    // 381 of the 509 blocks get a second long name. By the entry size used in count, two take 2 *
    // 232 = 464 bytes of the 474 reckoned per block.
    if (b % 4 != 0) names.push_back(name_in_block(b, BLOCKS, 228, seed));
    // These 64 blocks (1, 9, 17 and so on) already have two long names, so another 104 bytes make
    // 568 and one of the three has to go to another block.
    if (b % 8 == 1) names.push_back(name_in_block(b, BLOCKS, 100, seed));
    modules.push_back(omf::object_module("b" + std::to_string(b), names));
  }
  return omf::library(modules);
}

int count(const char* path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const linker_view::LibraryView view = linker_view::read_library(bytes);
  if (!view.dictionary_in_file) {
    std::fprintf(stderr, "%s: no dictionary\n", path);
    return 1;
  }
  const bool case_sensitive = view.flags != 0;
  // The view points into `bytes` without copying, so `bytes` has to outlive it.
  const std::string_view dictionary(bytes.data() + view.dictionary_offset,
                                    std::size_t{view.dictionary_blocks} * 512);
  std::set<std::string> names;
  std::size_t standard = 0, continuing = 0;
  std::uint64_t entry_bytes = 0;
  for (const linker_view::ModuleView& module : view.modules)
    for (const linker_view::ModuleName& name : module.names) {
      // A name is counted once however many modules hold it, and without case sensitivity `Foo`
      // and `foo` fold to one. Empty names are left out.
      if (name.name.empty() ||
          !names.insert(linker_view::folded_name(name.name, case_sensitive)).second)
        continue;
      // Three bytes beyond the name, rounded up to an even size: 227 gives 230 and 228 gives 232.
      entry_bytes += (name.name.size() + 4) / 2 * 2;
      for (linker_view::Probe probe :
           {linker_view::Probe::standard, linker_view::Probe::continuing}) {
        const bool found = linker_view::probe_dictionary(dictionary, view.dictionary_blocks,
                                                         name.name, case_sensitive, probe)
                               .found;
        (probe == linker_view::Probe::standard ? standard : continuing) += found;
      }
    }
  std::printf(
      "%s: %zu modules, %zu names, %u blocks (entries %.1f%% of their bytes); the standard probe "
      "finds %zu, the continuing %zu\n",
      path, view.modules.size(), names.size(), view.dictionary_blocks,
      100.0 * static_cast<double>(entry_bytes) / (view.dictionary_blocks * 474.0), standard,
      continuing);
  return 0;
}

int layout(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const linker_view::LibraryView view = linker_view::read_library(bytes);
  // In seconds, and far above any real run, so the first round replaces it.
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    // Each round builds its own context from the view, so none starts from what an earlier layout
    // left behind.
    LibraryContext* context = static_cast<LibraryContext*>(std::calloc(1, sizeof(LibraryContext)));
    // Declared inside the round so that it outlives the context pointing to it, which library_free
    // ends below. Without a sink the engine's messages would go to standard error.
    CapturedMessages messages;
    context->message_sink = &messages;
    context->header_flags = view.flags;
    for (const linker_view::ModuleView& module_view : view.modules) {
      ModuleEntry* module = module_create(context);
      module_list_append(context, module);
      for (const linker_view::ModuleName& name : module_view.names)
        symbol_insert(context, module, name.name.data(), name.name.size(), SYM_PUBLIC);
    }
    std::uint32_t blocks = 0;
    std::unique_ptr<DictionaryBlock[]> table;
    // The clock starts after the symbols are inserted, so the time covers the layout alone.
    const auto start = std::chrono::steady_clock::now();
    const Result result = dictionary_layout(context, &blocks, &table);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, took);
    // The rounds get the same names, so the probes are counted only in the first, and only if the
    // layout produced a table.
    if (round == 0 && table) {
      std::size_t names = 0, plain = 0, carried = 0;
      const bool case_sensitive = view.flags != 0;
      // Walks the symbols the context holds rather than the view, so the count reflects what
      // symbol_insert kept.
      for (const ModuleEntry* m = context->first_module; m; m = m->next)
        for (const SymbolEntry* s = m->first_symbol; s; s = s->next_in_module) {
          ++names;
          plain += dictionary_probe_finds(table.get(), blocks, s->name(), s->name_length,
                                          case_sensitive, DictionaryProbe::PLAIN);
          carried += dictionary_probe_finds(table.get(), blocks, s->name(), s->name_length,
                                            case_sensitive, DictionaryProbe::CARRIED);
        }
      std::printf("%s: result %d, %u blocks, %zu names; plain probe finds %zu, carried %zu\n", path,
                  static_cast<int>(result), blocks, names, plain, carried);
      for (const std::string& line : messages.lines) std::printf("  %s\n", line.c_str());
    }
    library_free(&context);
  }
  std::printf("  layout %.2f ms\n", best * 1e3);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "make" && argc == 3) {
    const std::string folder = argv[2];
    std::filesystem::create_directories(folder);
    // The && stops at the first failed write, and the libraries after it are not even built.
    return write(folder + "/uuid_like.lib", uuid_like()) &&
                   write(folder + "/stl_like.lib", stl_like()) &&
                   write(folder + "/at_limit.lib", at_limit())
               ? 0
               : 1;
  }
  if (command == "count" && argc > 2) {
    int status = 0;
    // A library without a dictionary does not stop the run: the rest are still counted, and the
    // exit code becomes 1.
    for (int i = 2; i < argc; ++i) status |= count(argv[i]);
    return status;
  }
  if (command == "layout" && argc > 2) {
    for (int i = 2; i < argc; ++i) layout(argv[i]);
    return 0;
  }
  std::fprintf(stderr,
               "usage: tarn_dictionary_probes make FOLDER | count LIB... | layout LIB...\n");
  return 2;
}
