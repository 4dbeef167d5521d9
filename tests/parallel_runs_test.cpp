// Many runs on one library at once, as a parallel make starts them: writers that add or replace
// their own module (some through a symbolic link to the library, some naming it in another letter
// case), with extractions and listings beside them. Runs may lose the race for the library and
// fail, but never silently: at the end the library passes the linker check, every module whose
// run returned 0 is in it with the bytes of its object, every extraction that returned 0 holds
// the bytes of the module it names, and every run that failed printed a message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <strings.h>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/linker_check.h"
#include "tests/linker_view.h"
#include "tests/module_generator.h"
#include "tests/run_tarn.h"
#include "tests/test_files.h"

namespace {

constexpr std::size_t BASE_MODULES = 15;  // modules 0..14 are in the library at the start
constexpr std::size_t REPLACED = 10;      // runs 0..9 replace modules 0..9 with other code
constexpr std::size_t ADDED_FIRST = 15;   // runs 15..34 add modules 15..34
constexpr std::size_t ADDED = 20;
constexpr std::size_t EXTRACTED_FIRST = 10;  // modules 10..14 are extracted while the others change
constexpr std::size_t LISTINGS = 2;
constexpr std::size_t NEW_LIBRARIES =
    3;  // runs that write the library with a module added under another name
constexpr std::size_t MODULE_COUNT = ADDED_FIRST + ADDED;

// The folder's entry that equals `name` without regard to letter case.
std::string spelt_on_disk(const ScratchDir& dir, const std::string& name) {
  for (const std::string& entry : list_dir(dir.path())) {
    if (strcasecmp(entry.c_str(), name.c_str()) == 0) return entry;
  }
  return name;
}

struct Job {
  std::string kind;  // "replace", "add", "extract", "list"
  std::size_t module = 0;
  std::vector<std::string> command;
  RunResult result;
  std::string output = {};  // the library a new-library run writes
};

class ParallelRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(nasm_available()) << NASM_MISSING;
    std::string error;
    objects = cached_generated_modules(MODULE_COUNT, &error);
    ASSERT_FALSE(objects.empty()) << error;
    // Other code under the names of the replaced modules.
    std::vector<std::string> names;
    for (std::size_t i = 0; i < REPLACED; ++i) {
      names.push_back(generated_module_name(i));
      write_file(variants.file(names.back() + ".asm"), generated_source(i, MODULE_COUNT, 1));
    }
    std::string failure = assemble_sources(variants.path(), names);
    ASSERT_TRUE(failure.empty()) << failure;
  }

  std::string object(std::size_t i) const {
    const std::string name = generated_module_name(i) + ".obj";
    return i < REPLACED ? read_file(variants.file(name)) : read_file(objects + "/" + name);
  }

  // One round: a fresh library, 40 runs started at once; returns the jobs with their results.
  std::vector<Job> round(const ScratchDir& dir, std::map<std::string, std::string>* reference) {
    std::vector<std::string> base{"/q", "lib.lib"};
    for (std::size_t i = 0; i < BASE_MODULES; ++i) {
      std::string name = generated_module_name(i);
      write_file(dir.file(name + ".obj"), read_file(objects + "/" + name + ".obj"));
      base.push_back("+" + name);
    }
    base.push_back(";");
    RunResult made = run_tarn_in(dir, base);
    EXPECT_EQ(made.exit_code, 0) << made.err;
    // What an extraction from the library as it stands gives, module by module.
    for (std::size_t i = EXTRACTED_FIRST; i < BASE_MODULES; ++i) {
      std::string name = generated_module_name(i);
      RunResult extracted = run_tarn_in(dir, {"/q", "lib.lib", "*" + name, ";"});
      EXPECT_EQ(extracted.exit_code, 0) << extracted.err;
      (*reference)[name] = read_file(dir.file(name + ".obj"));
    }
    EXPECT_EQ(symlink("lib.lib", dir.file("link.lib").c_str()), 0);
    for (std::size_t i = 0; i < REPLACED; ++i)
      write_file(dir.file(generated_module_name(i) + ".obj"), object(i));
    for (std::size_t i = ADDED_FIRST; i < ADDED_FIRST + ADDED; ++i) {
      write_file(dir.file(generated_module_name(i) + ".obj"), object(i));
    }

    std::vector<Job> jobs;
    const std::string link = "link.lib";
    // Every third writer goes through the link, every fifth names the library in capitals.
    auto library_word = [&](std::size_t n) {
      return n % 3 == 0 ? link : n % 5 == 0 ? std::string("LIB.LIB") : std::string("lib.lib");
    };
    std::size_t writer = 0;
    for (std::size_t i = 0; i < REPLACED; ++i, ++writer) {
      jobs.push_back(
          {"replace", i, {"/q", library_word(writer), "-+" + generated_module_name(i), ";"}, {}});
    }
    for (std::size_t i = ADDED_FIRST; i < ADDED_FIRST + ADDED; ++i, ++writer) {
      jobs.push_back(
          {"add", i, {"/q", library_word(writer), "+" + generated_module_name(i), ";"}, {}});
    }
    for (std::size_t i = EXTRACTED_FIRST; i < BASE_MODULES; ++i) {
      // No writer reads these objects; the extraction must make its file anew.
      std::remove(dir.file(generated_module_name(i) + ".obj").c_str());
      jobs.push_back({"extract",
                      i,
                      {"/q", i % 2 ? link : "lib.lib", "*" + generated_module_name(i), ";"},
                      {}});
    }
    for (std::size_t i = 0; i < NEW_LIBRARIES; ++i) {
      const std::size_t module = ADDED_FIRST + i;
      jobs.push_back({"new library",
                      module,
                      {"/q", i % 2 ? link : "lib.lib", "+" + generated_module_name(module), ",",
                       ",", "other" + std::to_string(i), ";"},
                      {},
                      "other" + std::to_string(i) + ".lib"});
    }
    for (std::size_t i = 0; i < LISTINGS; ++i) {
      jobs.push_back(
          {"list", i, {"/q", "lib.lib", ",", "list" + std::to_string(i) + ".lst", ";"}, {}});
    }

    std::vector<std::thread> threads;
    for (Job& job : jobs) {
      threads.emplace_back([&dir, &job] {
        RunOptions options;
        options.check_libraries = false;  // checked once all runs are done
        job.result = run_tarn_in(dir, job.command, options);
      });
    }
    for (std::thread& thread : threads) thread.join();
    return jobs;
  }

  std::string objects;
  ScratchDir variants;
};

TEST_F(ParallelRuns, FortyRunsOnOneLibraryLoseNothingAndCorruptNothing) {
  unsigned writers_done = 0, writers_failed = 0, extractions_done = 0, extractions_failed = 0,
           listings_done = 0, listings_failed = 0, new_libraries_done = 0, new_libraries_failed = 0;
  for (int round_number = 0; round_number < 3; ++round_number) {
    SCOPED_TRACE("round " + std::to_string(round_number));
    ScratchDir dir;
    std::map<std::string, std::string> reference;
    std::vector<Job> jobs = round(dir, &reference);
    ASSERT_EQ(jobs.size(), 40u);

    const std::string library = read_file(dir.file("lib.lib"));
    EXPECT_TRUE(library_bytes_pass_linker_check(library));
    linker_view::LibraryView view = linker_view::read_library(library);
    std::map<std::string, std::string> modules;  // name (with "!") to its records
    for (const linker_view::ModuleView& module : view.modules) {
      for (const linker_view::ModuleName& name : module.names) {
        if (name.kind == linker_view::NameKind::module_name) {
          modules[name.name] = linker_view::module_bytes(library, module);
        }
      }
    }
    EXPECT_TRUE(is_symbolic_link(dir.file("link.lib")))
        << "the link to the library is no longer a link";

    for (const Job& job : jobs) {
      std::string command;
      for (const std::string& word : job.command) command += " " + word;
      SCOPED_TRACE("tarn" + command);
      const RunResult& r = job.result;
      if (r.exit_code != 0) {
        EXPECT_FALSE(r.err.empty())
            << "a run that failed (" << r.exit_code << ") printed no message";
      }
      const std::string name = generated_module_name(job.module);
      if (job.kind == "replace" || job.kind == "add") {
        (r.exit_code == 0 ? writers_done : writers_failed)++;
        if (r.exit_code != 0) continue;
        auto found = modules.find(name + "!");
        if (found == modules.end()) {
          ADD_FAILURE() << "the run returned 0, but the library lacks its module " << name;
        } else {
          EXPECT_EQ(linker_view::object_records(found->second), object(job.module))
              << "the module " << name << " does not hold the bytes of its object";
        }
      } else if (job.kind == "extract") {
        (r.exit_code == 0 ? extractions_done : extractions_failed)++;
        if (r.exit_code != 0) continue;
        EXPECT_EQ(read_file(dir.file(spelt_on_disk(dir, name + ".obj"))), reference[name])
            << "the extraction returned 0, but its object holds other bytes";
      } else if (job.kind == "new library") {
        (r.exit_code == 0 ? new_libraries_done : new_libraries_failed)++;
        if (r.exit_code != 0) continue;
        EXPECT_TRUE(library_passes_linker_check(dir.file(spelt_on_disk(dir, job.output))));
      } else {
        (r.exit_code == 0 ? listings_done : listings_failed)++;
      }
    }
    for (const std::string& entry : list_dir(dir.path())) {
      EXPECT_EQ(entry.find('~'), std::string::npos) << "a temporary file is left: " << entry;
    }
  }
  std::printf(
      "[ parallel ] 3 rounds of 40 runs: writers %u returned 0, %u failed; extractions %u "
      "returned 0, %u failed; new libraries %u returned 0, %u failed; listings %u returned 0, "
      "%u failed\n",
      writers_done, writers_failed, extractions_done, extractions_failed, new_libraries_done,
      new_libraries_failed, listings_done, listings_failed);
}

}  // namespace
