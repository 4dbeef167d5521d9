// Runs in which an operation fails: every message is given and the return code is 8, but no
// library changes (no new library, no backup, no temporary file left), so that make never sees a
// library that is newer than its objects and lacks one of them. Extractions that succeeded stay.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/message_texts.h"
#include "tests/omf_builder.h"
#include "tests/run_tarn.h"
#include "tests/test_files.h"

namespace {

std::string object_of(const std::string& name, const std::string& public_name) {
  return omf::code_object(name + ".asm", {public_name}, {}, "\x90\xC3");
}

// What a run must leave alone: the library's bytes, its file (so its mode and time too), the
// older backup, and the absence of a temporary file and a new library.
struct LibraryState {
  std::string bytes;
  struct stat st {};
};

LibraryState state_of(const std::string& path) {
  LibraryState state;
  state.bytes = read_file(path);
  stat(path.c_str(), &state.st);
  return state;
}

void expect_unchanged(const ScratchDir& dir, const LibraryState& before, const std::string& what) {
  const LibraryState after = state_of(dir.file("lib.lib"));
  EXPECT_TRUE(after.bytes == before.bytes) << what;
  EXPECT_EQ(after.st.st_ino, before.st.st_ino) << what;
  EXPECT_EQ(after.st.st_mode, before.st.st_mode) << what;
  EXPECT_EQ(after.st.st_mtim.tv_sec, before.st.st_mtim.tv_sec) << what;
  EXPECT_EQ(after.st.st_mtim.tv_nsec, before.st.st_mtim.tv_nsec) << what;
  EXPECT_EQ(read_file(dir.file("lib.bak")), "older backup") << what;
  EXPECT_FALSE(file_exists(dir.file("new.lib"))) << what;
  for (const std::string& name : list_dir(dir.path()))
    EXPECT_EQ(name.find('~'), std::string::npos) << what << ": " << name;
}

// A library of a and b (mode 0640) with an older backup, the objects it was made of gone, and
// c.obj to add.
LibraryState library_of_a_and_b(const ScratchDir& dir) {
  write_file(dir.file("a.obj"), object_of("a", "alpha"));
  write_file(dir.file("b.obj"), object_of("b", "beta"));
  EXPECT_EQ(run_tarn_in(dir, {"/q", "/nob", "lib", "+a", "+b;"}).exit_code, 0);
  std::remove(dir.file("a.obj").c_str());
  std::remove(dir.file("b.obj").c_str());
  write_file(dir.file("c.obj"), object_of("c", "gamma"));
  chmod(dir.file("lib.lib").c_str(), 0640);
  write_file(dir.file("lib.bak"), "older backup");
  return state_of(dir.file("lib.lib"));
}

struct FailedOperation {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // a name ending in '/' is a folder
  std::vector<std::string> operations;
  int message;  // the message that tells the failure
};

const std::string JUNK = "this is not an object file\n";

const std::vector<FailedOperation>& failed_operations() {
  static const std::vector<FailedOperation> cases = {
      {"an object that does not exist", {}, {"+c", "+missing"}, 7},
      {"a folder named as the object", {{"folder.obj/", ""}}, {"+folder.obj", "+c"}, 8},
      {"an invalid object", {{"junk.obj", JUNK}}, {"+c", "+junk"}, 15},
      {"a library cut short",
       {{"cut.lib", omf::library({omf::object_module("d", {"delta"}),
                                  omf::object_module("e", {"epsilon"})})
                        .substr(0, 40)}},
       {"+c", "+cut.lib"},
       1},
      {"a module to remove that is not there", {}, {"+c", "-nothere"}, 4},
      {"a module to extract that is not there", {}, {"*nothere", "+c"}, 4},
      {"an extraction that cannot be written", {}, {"-*sub/b", "+c"}, 7},
      {"a replacement whose file is missing", {}, {"-+a", "+c"}, 7},
      {"a replacement by an invalid object", {{"a.obj", JUNK}}, {"+c", "-+a"}, 15},
      // The extractions run first: the object just built would be overwritten by the old module
      // before its addition read it.
      {"an extraction into the object a replace takes",
       {{"a.obj", object_of("a", "alpha2")}},
       {"-+a", "*a"},
       7},
      {"an extraction into the object an addition takes",
       {{"a.obj", object_of("a", "alpha2")}},
       {"-*a", "+c", "+a"},
       7},
  };
  return cases;
}

void make_files(const ScratchDir& dir, const FailedOperation& operation) {
  for (const auto& [name, bytes] : operation.files) {
    if (name.back() == '/') {
      mkdir(dir.file(name.substr(0, name.size() - 1)).c_str(), 0755);
    } else {
      write_file(dir.file(name), bytes);
    }
  }
}

std::vector<std::string> with(std::vector<std::string> words, const std::vector<std::string>& more) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

}  // namespace

// Each kind of failed operation, in place with a listing and with a new library's name: the
// failure's message and 8, the library as it was, and every input file as it was. The listing shows the library as the run
// leaves it, the old one.
TEST(FailedRun, AnyFailedOperationChangesNoLibrary) {
  for (const FailedOperation& operation : failed_operations()) {
    ScratchDir dir;
    const LibraryState before = library_of_a_and_b(dir);
    make_files(dir, operation);

    RunResult in_place = run_tarn_in(dir, with({"/q", "lib"}, with(operation.operations,
                                                                    {",", "lib.lst;"})));
    EXPECT_EQ(in_place.exit_code, 8) << operation.what;
    EXPECT_NE(in_place.err.find(message_start(operation.message)), std::string::npos)
        << operation.what << ": " << in_place.err;
    expect_unchanged(dir, before, operation.what);
    for (const auto& [name, bytes] : operation.files) {
      if (name.back() != '/') {
        EXPECT_EQ(read_file(dir.file(name)), bytes) << operation.what << ": " << name;
      }
    }
    const std::string listing = read_file(dir.file("lib.lst"));
    EXPECT_NE(listing.find(dir.file("lib.lib")), std::string::npos) << operation.what;
    EXPECT_NE(listing.find("beta"), std::string::npos) << operation.what;
    EXPECT_EQ(listing.find("gamma"), std::string::npos) << operation.what;

    RunResult separate =
        run_tarn_in(dir, with({"/q", "lib"}, with(operation.operations, {",", ",", "new;"})));
    EXPECT_EQ(separate.exit_code, 8) << operation.what;
    EXPECT_EQ(separate.err, in_place.err) << operation.what;
    expect_unchanged(dir, before, operation.what);
  }
}

// The library does not exist yet: a failed first command leaves none, and no listing of it.
TEST(FailedRun, AFailedFirstCommandMakesNoLibrary) {
  ScratchDir dir;
  write_file(dir.file("c.obj"), object_of("c", "gamma"));
  RunResult r = run_tarn_in(dir, {"/q", "lib", "+c", "+missing", ",", "lib.lst;"});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.err, console_text(message_text(7, dir.file("missing.obj").c_str())));
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"c.obj"});
}

// Each extraction is a file of its own that the user asked for: those that worked stay.
TEST(FailedRun, ExtractionsThatWorkedAreKept) {
  ScratchDir dir;
  const LibraryState before = library_of_a_and_b(dir);
  RunResult r = run_tarn_in(dir, {"/q", "lib", "-*a", "*nothere", "-b", "+c;"});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.err, console_text(message_text(4, "nothere")));
  EXPECT_EQ(read_file(dir.file("a.obj")), object_of("a", "alpha"));
  expect_unchanged(dir, before, "extractions");
}

// What is no failed operation: a listing that cannot be written, a replace of a module that is
// not there yet, an object whose module is there already. The library is written as before.
TEST(FailedRun, AFailedListingAndTheWarningsStillWriteTheLibrary) {
  struct Case {
    const char* what;
    std::vector<std::string> words;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"a listing into a missing folder", {"+c", ",", "nowhere/lib.lst;"}, 8},
      {"a replace of a module not there", {"-+c;"}, 0},
      {"a module that is there already", {"+a", "+c;"}, 0},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const LibraryState before = library_of_a_and_b(dir);
    write_file(dir.file("a.obj"), object_of("a", "alpha2"));
    RunResult r = run_tarn_in(dir, with({"/q", "lib"}, c.words));
    EXPECT_EQ(r.exit_code, c.exit_code) << c.what << ": " << r.err;
    EXPECT_FALSE(r.err.empty()) << c.what;
    EXPECT_TRUE(read_file(dir.file("lib.bak")) == before.bytes) << c.what;
    EXPECT_NE(read_file(dir.file("lib.lib")).find("gamma"), std::string::npos) << c.what;
  }
}
