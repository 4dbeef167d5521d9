// The linker's-eye check's rules over a library as linker_view reads it: every name of every
// module is looked up through the dictionary with the hash's block and bucket steps, by the
// standard walk and by the walk of the Watcom-family linkers, and must lead to the page of the
// first module that defines it; the dictionary must hold nothing else, and no name twice; the
// extended dictionary (when present) must list for each module the other modules that define its
// strong external names. The faults the reader found in the layout come first.
#include "tests/linker_faults.h"

#include <map>
#include <set>
#include <string_view>

#include "tests/linker_view.h"
#include "tests/omf_builder.h"

namespace linker_view {
namespace {

using omf::u16_at;

void check_ext_dictionary(const LibraryView& view, bool case_sensitive,
                          std::vector<std::string>* errors) {
  const std::string& rec = view.ext_dictionary;
  auto fault = [&](const std::string& text) { errors->push_back("extended dictionary: " + text); };
  std::size_t n = view.modules.size();
  std::uint32_t length = u16_at(rec, 1);
  if (n == 0) {
    if (length != 0)
      fault("a library without modules needs length 0, found " + std::to_string(length));
    return;
  }
  if (length < 2 || length % 2 != 0) {
    fault("length " + std::to_string(length) + " is not 2 plus whole words");
    return;
  }
  std::string_view words(rec.data() + 5, rec.size() - 5);
  std::size_t word_count = words.size() / 2;
  auto word = [&](std::size_t i) { return u16_at(words, 2 * i); };
  if (u16_at(rec, 3) != n) {
    fault("module count " + std::to_string(u16_at(rec, 3)) + ", the library holds " +
          std::to_string(n));
    return;
  }
  if (word_count < 2 * n + 2) {
    fault("too short for its module table");
    return;
  }
  if (word(2 * n) != 0 || word(2 * n + 1) != 0) fault("module table lacks its four zero bytes");

  // Where each name is defined first: library order, record order within a module. A name of no
  // length defines nothing: no dictionary holds it.
  std::map<std::string, std::pair<std::size_t, NameKind>> first_definer;
  for (std::size_t m = 0; m < n; ++m) {
    for (const ModuleName& name : view.modules[m].names) {
      if (name.name.empty()) continue;
      first_definer.emplace(folded_name(name.name, case_sensitive), std::make_pair(m, name.kind));
    }
  }

  std::size_t expected_start = 2 * n + 2;
  for (std::size_t m = 0; m < n; ++m) {
    const ModuleView& module = view.modules[m];
    std::set<std::uint32_t> expected;
    for (const std::string& external : module.strong_externals) {
      auto it = first_definer.find(folded_name(external, case_sensitive));
      if (it == first_definer.end()) continue;
      auto [definer, kind] = it->second;
      if (definer == m) continue;
      if (kind == NameKind::public_name || kind == NameKind::import_name)
        expected.insert(static_cast<std::uint32_t>(definer));
    }
    std::string who = "module " + std::to_string(m) + " (page " + std::to_string(module.page) + ")";
    if (word(2 * m) != module.page) {
      fault(who + ": table gives page " + std::to_string(word(2 * m)));
    }
    std::uint32_t list_offset = word(2 * m + 1);
    if (list_offset % 2 != 0 || list_offset / 2 != expected_start) {
      fault(who + ": list at byte " + std::to_string(list_offset) + ", expected " +
            std::to_string(2 * expected_start));
      return;
    }
    std::size_t at = list_offset / 2;
    if (at >= word_count || at + 1 + word(at) > word_count) {
      fault(who + ": list runs past the record");
      return;
    }
    std::vector<std::uint32_t> found;
    for (std::size_t i = 0; i < word(at); ++i) found.push_back(word(at + 1 + i));
    std::vector<std::uint32_t> wanted(expected.begin(), expected.end());
    if (found != wanted) {
      auto list = [](const std::vector<std::uint32_t>& v) {
        std::string s = "[";
        for (std::size_t i = 0; i < v.size(); ++i) s += (i ? " " : "") + std::to_string(v[i]);
        return s + "]";
      };
      fault(who + ": depends on " + list(found) + ", its external names give " + list(wanted));
    }
    expected_start = at + 1 + word(at);
  }
  if (expected_start != word_count) {
    fault("holds " + std::to_string(word_count - expected_start) + " words after the last list");
  }
}

}  // namespace

std::vector<std::string> linker_check_faults(const std::string& bytes) {
  LibraryView view = read_library(bytes);
  std::vector<std::string> errors = view.errors;
  bool case_sensitive = view.flags != 0;

  if (view.dictionary_in_file) {
    std::string_view dictionary(bytes.data() + view.dictionary_offset,
                                std::size_t{view.dictionary_blocks} * LINKER_BLOCK_BYTES);

    // The page each name must lead to: that of the first module, in library order, holding it.
    std::map<std::string, std::uint16_t> expected_page;
    for (const ModuleView& module : view.modules) {
      for (const ModuleName& name : module.names)
        expected_page.emplace(folded_name(name.name, case_sensitive), module.page);
    }

    // A name of no length is no name a linker looks for, and an entry of no length is damage.
    for (const DictionaryEntry& entry : view.entries) {
      if (entry.name.empty())
        errors.push_back("an entry of no length in block " + std::to_string(entry.block));
    }
    for (const ModuleView& module : view.modules) {
      for (const ModuleName& name : module.names) {
        if (name.name.empty()) continue;
        std::uint16_t want = expected_page[folded_name(name.name, case_sensitive)];
        for (Probe probe : {Probe::standard, Probe::continuing}) {
          const char* how = probe == Probe::standard ? "standard" : "continuing (Watcom-family)";
          ProbeResult got = probe_dictionary(dictionary, view.dictionary_blocks, name.name,
                                             case_sensitive, probe);
          if (!got.found) {
            errors.push_back("name " + shown_name(name.name) + " of the module at page " +
                             std::to_string(module.page) + ": the " + how +
                             " probe does not find it");
          } else if (got.page != want) {
            errors.push_back("name " + shown_name(name.name) + " of the module at page " +
                             std::to_string(module.page) + ": the " + how + " probe finds " +
                             shown_name(got.stored_name) + " leading to page " +
                             std::to_string(got.page) + ", expected page " + std::to_string(want));
          }
        }
      }
    }

    std::set<std::string> seen;
    for (const DictionaryEntry& entry : view.entries) {
      std::string key = folded_name(entry.name, case_sensitive);
      std::string where = "dictionary entry " + shown_name(entry.name) + " (block " +
                          std::to_string(entry.block) + ", bucket " + std::to_string(entry.bucket) +
                          ", page " + std::to_string(entry.page) + ")";
      if (!seen.insert(key).second) errors.push_back(where + " appears twice");
      auto it = expected_page.find(key);
      if (it == expected_page.end()) {
        errors.push_back(where + " is no name of any module");
      } else if (it->second != entry.page) {
        errors.push_back(where + " should lead to page " + std::to_string(it->second));
      }
    }

    if (view.has_ext_dictionary) check_ext_dictionary(view, case_sensitive, &errors);
  }

  return errors;
}

}  // namespace linker_view
