// A failure at every step of a run that writes: the program is run with the host layer's fault
// seam (tests/fault_program), once cleanly to count the writes, syncs, renames, links and deletes
// it makes, then once for every one of them failing with a full disk and once with an I/O error.
// Each faulty run must either end as the clean run did (the step's failure does not matter, such
// as the delete of a name that is about to be replaced anyway) or return 8 with a message and
// lose nothing: the library and every file the run would have replaced stand as they were, or
// as the clean run left them, and no temporary file remains.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/linker_check.h"
#include "tests/module_generator.h"
#include "tests/run_tarn.h"
#include "tests/test_files.h"

namespace {

using Files = std::map<std::string, std::string>;

// The folder's files; the folder's own path, which a listing shows, stands as "D".
Files files_in(const ScratchDir& dir) {
  Files files;
  for (const std::string& name : list_dir(dir.path())) {
    files[name] = replace_all(read_file(dir.file(name)), dir.path(), "D");
  }
  return files;
}

void lay_out(const ScratchDir& dir, const Files& files) {
  for (const auto& [name, bytes] : files) write_file(dir.file(name), bytes);
}

std::string described(const Files& files) {
  std::string text;
  for (const auto& [name, bytes] : files)
    text += " " + name + "(" + std::to_string(bytes.size()) + ")";
  return text;
}

struct Scenario {
  const char* title;
  std::vector<std::string> command;
  // The files the run replaces: after a failure each holds what it held before the run or what
  // the clean run left.
  std::vector<std::string> replaced;
  // The same, but the failure may leave the name empty: the older backup, which an update
  // deletes before it makes the new one.
  std::vector<std::string> droppable;
  // The files that must hold their old bytes after any failure.
  std::vector<std::string> kept;
  // Files written in place, which a failure may leave cut short: the listing.
  std::vector<std::string> rewritten = {};
};

class FaultInjection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(nasm_available()) << NASM_MISSING;
    std::string error;
    std::string objects = cached_generated_modules(5, &error);
    ASSERT_FALSE(objects.empty()) << error;
    ScratchDir dir;
    for (std::size_t i = 0; i < 5; ++i) {
      std::string name = generated_module_name(i);
      write_file(dir.file(name + ".obj"), read_file(objects + "/" + name + ".obj"));
      names.push_back(name);
    }
    RunResult made =
        run_tarn_in(dir, {"/q", "lib.lib", "+" + names[0], "+" + names[1], "+" + names[2], ";"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // Older files under the names the runs replace, so that their deletes are reached too.
    write_file(dir.file("lib.bak"), "an older backup");
    write_file(dir.file("new.lib"), "an older new library");
    write_file(dir.file("lib.lst"), "an older listing");
    write_file(dir.file(names[1] + ".obj"), "an older object file");
    before = files_in(dir);
  }

  // Runs the scenario cleanly, then with every counted call failing in turn; returns how many
  // calls the clean run made.
  unsigned run_with_every_fault(const Scenario& scenario) {
    ScratchDir clean_dir;
    lay_out(clean_dir, before);
    RunOptions options;
    options.program = TARN_FAULTY_BINARY;
    options.env = {"TARN_CALL_COUNT=" + clean_dir.file("calls.txt")};
    RunResult clean = run_tarn_in(clean_dir, scenario.command, options);
    EXPECT_EQ(clean.exit_code, 0) << clean.err;
    unsigned calls = 0;
    if (std::FILE* in = std::fopen(clean_dir.file("calls.txt").c_str(), "r")) {
      EXPECT_EQ(std::fscanf(in, "%u", &calls), 1);
      std::fclose(in);
    }
    std::remove(clean_dir.file("calls.txt").c_str());
    const Files expected = files_in(clean_dir);
    EXPECT_GT(calls, 0u);

    unsigned harmless = 0;
    unsigned failed = 0;
    for (unsigned call = 1; call <= calls; ++call) {
      for (int error_number : {ENOSPC, EIO}) {
        SCOPED_TRACE(std::string(scenario.title) + ": call " + std::to_string(call) +
                     " fails with " + (error_number == ENOSPC ? "ENOSPC" : "EIO"));
        ScratchDir dir;
        lay_out(dir, before);
        RunOptions faulty;
        faulty.program = TARN_FAULTY_BINARY;
        faulty.env = {"TARN_FAIL_CALL=" + std::to_string(call) + " " +
                      std::to_string(error_number)};
        RunResult run = run_tarn_in(dir, scenario.command, faulty);
        const Files after = files_in(dir);
        if (run.exit_code == 0 && after == expected) {
          ++harmless;
          continue;
        }
        ++failed;

        EXPECT_EQ(run.exit_code, 8) << run.err << "\nleft:" << described(after);
        EXPECT_FALSE(run.err.empty()) << "a failed run printed no message";
        for (const auto& [name, bytes] : after) {
          EXPECT_EQ(name.find('~'), std::string::npos) << "a temporary file is left: " << name;
          if (!before.count(name)) ADD_FAILURE() << "a file the clean run does not make: " << name;
        }
        for (const std::string& name : scenario.kept) {
          EXPECT_TRUE(after.count(name) && after.at(name) == before.at(name))
              << name << " does not hold its old bytes; left:" << described(after);
        }
        for (const std::string& name : scenario.droppable) {
          if (!after.count(name)) continue;
          EXPECT_TRUE(after.at(name) == before.at(name) ||
                      (expected.count(name) && after.at(name) == expected.at(name)))
              << name << " holds neither its old bytes nor the clean run's";
        }
        for (const std::string& name : scenario.replaced) {
          if (!after.count(name)) {
            ADD_FAILURE() << name << " is lost: neither its old bytes nor the clean run's are left";
            continue;
          }
          EXPECT_TRUE(after.at(name) == before.at(name) ||
                      (expected.count(name) && after.at(name) == expected.at(name)))
              << name << " holds neither its old bytes nor the clean run's";
        }
        // Every file the run leaves that it did not replace or keep must be as before.
        for (const auto& [name, bytes] : before) {
          bool listed = false;
          for (const std::string& n : scenario.replaced) listed = listed || n == name;
          for (const std::string& n : scenario.droppable) listed = listed || n == name;
          for (const std::string& n : scenario.kept) listed = listed || n == name;
          for (const std::string& n : scenario.rewritten) listed = listed || n == name;
          if (!listed) {
            EXPECT_TRUE(after.count(name) && after.at(name) == bytes)
                << name << " changed or vanished";
          }
        }
      }
    }
    std::printf(
        "[ faults   ] %s: %u calls, each failed with ENOSPC and with EIO: %u runs returned 8, "
        "%u ended as the clean run\n",
        scenario.title, calls, failed, harmless);
    return calls;
  }

  std::vector<std::string> names;
  Files before;
};

TEST_F(FaultInjection, AnInPlaceUpdateLosesNothingWhereverAStepFails) {
  Scenario scenario{"in-place update",
                    {"/q", "lib.lib", "-+" + names[0], "+" + names[3], "-" + names[2], ";"},
                    {},
                    {"lib.bak"},
                    {"lib.lib"}};
  run_with_every_fault(scenario);
}

// The listing is written before the renames; when it fails, the library is still put in place.
TEST_F(FaultInjection, AnUpdateWithAListingLosesNothingWhereverAStepFails) {
  Scenario scenario{"in-place update with a listing",
                    {"/q", "/l:3", "lib.lib", "+" + names[3], ",", "lib.lst", ";"},
                    {"lib.lib"},
                    {"lib.bak"},
                    {},
                    {"lib.lst"}};
  run_with_every_fault(scenario);
}

TEST_F(FaultInjection, AnUpdateIntoANewLibraryLosesNothingWhereverAStepFails) {
  Scenario scenario{"new-library update",
                    {"/q", "lib.lib", "+" + names[3], "+" + names[4], ",", ",", "new", ";"},
                    {"new.lib"},
                    {},
                    {"lib.lib"}};
  run_with_every_fault(scenario);
}

TEST_F(FaultInjection, AnExtractionLosesNothingWhereverAStepFails) {
  Scenario scenario{"extraction",
                    {"/q", "lib.lib", "*" + names[1], "*" + names[2], ";"},
                    {names[1] + ".obj", names[2] + ".obj"},
                    {},
                    {"lib.lib"}};
  run_with_every_fault(scenario);
}

}  // namespace
