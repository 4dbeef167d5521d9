// What a run copies is what it scanned: a source file stays open from its scan to its copies, so
// a new file renamed over its name in between (another run's update, say) changes nothing; where
// the run may not keep that many files open, the file is re-opened by name and refused (message
// 8) when it is no longer the file scanned. And each file written is synced once, its folder once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/run_settings.h"
#include "frontend/program_flow.h"
#include "library/add.h"
#include "library/remove_extract.h"
#include "library/writer.h"
#include "tests/call_interposer.h"
#include "tests/engine_fixture.h"
#include "tests/linker_check.h"
#include "tests/message_texts.h"
#include "tests/omf_builder.h"
#include "tests/run_tarn.h"
#include "tests/test_files.h"

namespace {

// The library scanned, and another one of the same shape that replaces it by a rename.
struct SwappedLibrary {
  std::string scanned_a = omf::object_module("a", {"alpha"});
  std::string scanned_b = omf::object_module("b", {"beta"});
  std::string other_a = omf::object_module("a", {"gamma"});
  std::string other_b = omf::object_module("b", {"delta"});

  void write_scanned(const ScratchDir& dir) const {
    write_file(dir.file("in.lib"), omf::library({scanned_a, scanned_b}));
  }
  // Another run's update: the new library is written beside the name and renamed over it.
  void swap(const ScratchDir& dir) const {
    write_file(dir.file("in.new"), omf::library({other_a, other_b}));
    ASSERT_EQ(std::rename(dir.file("in.new").c_str(), dir.file("in.lib").c_str()), 0);
  }
};

enum class Copy { write, extract };

// Scans in.lib, swaps it, copies: returns the copy's result; the bytes copied in *copied. A
// source not kept open has none of its bytes kept either.
Result scan_swap_copy(EngineFixture& fx, Copy copy, bool keep_open, std::string* copied) {
  SwappedLibrary lib;
  lib.write_scanned(fx.dir());
  if (!keep_open) {
    fx.context()->source_handles_left = 0;
    fx.keep_no_module_bytes();
  }
  EXPECT_EQ(module_add(fx.context(), fx.dir().file("in.lib").c_str()), Result::OK);
  lib.swap(fx.dir());
  Result result;
  if (copy == Copy::extract) {
    result = module_extract(fx.context(), fx.dir().file("a").c_str());
    *copied = file_exists(fx.dir().file("a.obj")) ? read_file(fx.dir().file("a.obj")) : "";
  } else {
    result = library_write(fx.context());
    *copied = file_exists(fx.library_path()) ? read_file(fx.library_path()) : "";
  }
  return result;
}

TEST(SourceFiles, ACopyTakesTheBytesScannedThoughANewFileWasRenamedOverTheName) {
  SwappedLibrary lib;
  for (Copy copy : {Copy::extract, Copy::write}) {
    EngineFixture fx;
    std::string copied;
    EXPECT_EQ(scan_swap_copy(fx, copy, true, &copied), Result::OK);
    EXPECT_EQ(fx.messages().lines.size(), 0u);
    if (copy == Copy::extract) {
      EXPECT_EQ(copied, lib.scanned_a);
    } else {
      EXPECT_NE(copied.find(lib.scanned_a), std::string::npos);
      EXPECT_NE(copied.find(lib.scanned_b), std::string::npos);
      EXPECT_EQ(copied.find("gamma"), std::string::npos);
    }
  }
}

TEST(SourceFiles, ASourceClosedAfterItsScanIsCopiedOnlyWhileItIsTheFileScanned) {
  SwappedLibrary lib;
  for (Copy copy : {Copy::extract, Copy::write}) {
    EngineFixture fx;
    std::string copied;
    EXPECT_GE(scan_swap_copy(fx, copy, false, &copied), Result::BAD_INPUT);
    ASSERT_EQ(fx.messages().numbers, std::vector<std::uint32_t>{8});
    EXPECT_NE(fx.messages().lines[0].find(fx.dir().file("in.lib")), std::string::npos);
    EXPECT_EQ(copied.find("gamma"), std::string::npos);
    if (copy == Copy::write) {
      EXPECT_EQ(fx.context()->status, ContextStatus::FAILED);
    } else {
      EXPECT_FALSE(file_exists(fx.dir().file("a.obj")));
    }
  }
  // Unchanged, the re-opened file is copied.
  EngineFixture fx;
  lib.write_scanned(fx.dir());
  fx.context()->source_handles_left = 0;
  ASSERT_EQ(module_add(fx.context(), fx.dir().file("in.lib").c_str()), Result::OK);
  EXPECT_EQ(fx.context()->sources->handle, 0u);
  EXPECT_EQ(module_extract(fx.context(), fx.dir().file("b").c_str()), Result::OK);
  EXPECT_EQ(read_file(fx.dir().file("b.obj")), lib.scanned_b);
  EXPECT_EQ(library_write(fx.context()), Result::OK);
  EXPECT_NE(read_file(fx.library_path()).find(lib.scanned_a), std::string::npos);
}

// A module of `kilobytes` KiB of data: large enough to be copied in one piece from its second
// record on; `own_comment` gives it a library-module comment of its own behind its header.
std::string large_object(const std::string& name, int kilobytes, bool own_comment = false) {
  std::string data;
  for (int k = 0; k < kilobytes; ++k)
    data += omf::ledata(1, static_cast<std::uint16_t>(1000 * k),
                        std::string(1000, static_cast<char>('a' + k % 26)));
  return omf::theadr(name) + (own_comment ? omf::library_module_comment("other") : "") +
         omf::pubdef({{name + "_pub", 0}}) + data + omf::modend();
}

// The module as the writer puts an object into a library: the comment naming it behind its
// header, and a comment of its own left out.
std::string as_library_module(const std::string& name, const std::string& object) {
  std::size_t header = omf::theadr(name).size();
  std::string rest = object.substr(header);
  std::string own = omf::library_module_comment("other");
  if (rest.compare(0, own.size(), own) == 0) rest = rest.substr(own.size());
  return object.substr(0, header) + omf::library_module_comment(name) + rest;
}

TEST(SourceFiles, LargeModulesAreCopiedWholeWithTheBytesARecordWalkWouldGive) {
  EngineFixture fx;
  const std::string big = large_object("big", 40);
  const std::string own = large_object("own", 40, true);
  const std::string in_library = large_object("inlib", 30);
  const std::string small = omf::object_module("small", {"small_pub"});
  write_file(fx.dir().file("big.obj"), big);
  write_file(fx.dir().file("own.obj"), own);
  // In a library the large module is followed by a small one, read afresh behind it.
  write_file(fx.dir().file("in.lib"), omf::library({in_library, small}));
  for (const char* name : {"big.obj", "own.obj", "in.lib"})
    ASSERT_EQ(module_add(fx.context(), fx.dir().file(name).c_str()), Result::OK) << name;
  ASSERT_EQ(library_write(fx.context()), Result::OK);
  EXPECT_TRUE(fx.messages().lines.empty());
  const std::string file = read_file(fx.library_path());
  const std::string expected[] = {as_library_module("big", big), as_library_module("own", own),
                                  in_library, small};
  const ModuleEntry* module = fx.context()->first_module;
  for (const std::string& bytes : expected) {
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module_written_size(module), bytes.size());
    EXPECT_TRUE(file.compare(16u * module->page, bytes.size(), bytes) == 0)
        << module_shown_name(module);
    module = module->next;
  }
}

// An update writes the modules a create of the modules it keeps would write, wherever the
// modules it removes lie: the old library's modules go into the new file as they are read, past
// the one that goes. The library is larger than the block they are read into, so that d waits
// there, and e larger still, so that it cannot.
TEST(SourceFiles, AnUpdateWritesTheModulesItKeepsAsACreateOfThemWould) {
  struct Case {
    std::vector<std::string> operations;
    std::vector<std::string> kept;  // the objects a create gives the same library from
  };
  const Case cases[] = {
      {{"-b"}, {"a", "c", "d", "e"}},
      {{"-a"}, {"b", "c", "d", "e"}},
      {{"-e"}, {"a", "b", "c", "d"}},
      {{"-c"}, {"a", "b", "d", "e"}},
      {{"-D"}, {"a", "b", "c", "e"}},
      {{"-a", "-d"}, {"b", "c", "e"}},
      {{"-+b"}, {"a", "c", "d", "e", "b"}},
      {{"+f"}, {"a", "b", "c", "d", "e", "f"}},
  };
  const std::pair<const char*, int> objects[] = {{"a", 300}, {"b", 300}, {"c", 300},
                                                 {"d", 300}, {"e", 1050}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operations[0]);
    ScratchDir dir;
    // One page size for both, since a create of fewer modules may choose a smaller one.
    std::vector<std::string> create = {"/q", "/p:64", "lib.lib"};
    for (const auto& [name, kilobytes] : objects) {
      write_file(dir.file(std::string(name) + ".obj"), large_object(name, kilobytes));
      create.push_back(std::string("+") + name);
    }
    create.push_back(";");
    ASSERT_EQ(run_tarn_in(dir, create).exit_code, 0);
    // The replacement differs from the module it replaces.
    if (c.operations[0] == "-+b") write_file(dir.file("b.obj"), large_object("b", 200));
    write_file(dir.file("f.obj"), large_object("f", 50));
    std::vector<std::string> update = {"/q", "lib.lib"};
    update.insert(update.end(), c.operations.begin(), c.operations.end());
    update.push_back(";");
    RunResult updated = run_tarn_in(dir, update);
    ASSERT_EQ(updated.exit_code, 0) << updated.err;
    std::vector<std::string> again = {"/q", "/p:64", "want.lib"};
    for (const std::string& name : c.kept) again.push_back("+" + name);
    again.push_back(";");
    ASSERT_EQ(run_tarn_in(dir, again).exit_code, 0);
    // The modules and the end record; the dictionary's size may start from the old library's.
    const std::string got = read_file(dir.file("lib.lib"));
    const std::string want = read_file(dir.file("want.lib"));
    ASSERT_GE(want.size(), 16u);
    const std::uint32_t modules_end = omf::u32_at(want, 3);
    EXPECT_EQ(omf::u32_at(got, 3), modules_end);
    EXPECT_TRUE(got.compare(16, modules_end - 16, want, 16, modules_end - 16) == 0);
    EXPECT_LIBRARY_OK(dir.file("lib.lib"));
  }
}

TEST(SourceFiles, ALargeModuleCutShortAfterItsScanFailsWithMessage13) {
  EngineFixture fx;
  write_file(fx.dir().file("big.obj"), large_object("big", 40));
  ASSERT_EQ(module_add(fx.context(), fx.dir().file("big.obj").c_str()), Result::OK);
  ASSERT_EQ(truncate(fx.dir().file("big.obj").c_str(), 30000), 0);
  EXPECT_EQ(library_write(fx.context()), Result::BAD_INPUT);
  EXPECT_EQ(fx.context()->status, ContextStatus::FAILED);
  ASSERT_EQ(fx.messages().numbers, std::vector<std::uint32_t>{13});
}

// A compiler rewriting its output in place (the same file, the same size) and setting its
// modification time back: only the bytes and the change time tell. The last `from` of the file
// becomes `to`.
void rewrite_in_place(const std::string& path, const std::string& from, const std::string& to) {
  const std::string bytes = read_file(path);
  const std::size_t at = bytes.rfind(from);
  ASSERT_NE(at, std::string::npos);
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, to.data(), to.size(), static_cast<off_t>(at)),
            static_cast<ssize_t>(to.size()));
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(futimens(fd, times), 0);
  close(fd);
}

// The bytes written are the bytes scanned: a source rewritten between its scan and its copy is
// written as scanned where the scan kept the module's bytes (a small module), and otherwise
// stops the write with message 8, whether the copy walks the module's records, takes it in one
// piece or reads it from a library, and whether the source stayed open or is opened again.
TEST(SourceFiles, ASourceRewrittenInPlaceAfterItsScanIsWrittenAsScannedOrStopsTheWrite) {
  struct Case {
    const char* file;
    std::string bytes;
    std::string from, to;
    // Written as scanned when the run keeps small modules' bytes: the changed module is small,
    // and the file is not needed again (every module small) or still the one opened.
    bool scanned_when_open, scanned_when_reopened;
  };
  const Case cases[] = {
      {"small.obj", omf::object_module("small", {"alpha"}), "alpha", "gamma", true, true},
      {"big.obj", large_object("big", 40), std::string(10, 'z'), std::string(10, 'y'), false,
       false},
      {"in.lib", omf::library({large_object("inlib", 30), omf::object_module("s", {"alpha"})}),
       "alpha", "gamma", true, false},
      {"in.lib", omf::library({large_object("inlib", 30)}), std::string(10, 'd'),
       std::string(10, 'e'), false, false},
  };
  for (const Case& c : cases) {
    for (bool keep_open : {true, false}) {
      for (bool keep_bytes : {true, false}) {
        SCOPED_TRACE(std::string(c.file) + " " + c.from + (keep_open ? " kept open" : " reopened") +
                     (keep_bytes ? "" : ", no bytes kept"));
        EngineFixture fx;
        if (!keep_open) fx.context()->source_handles_left = 0;
        if (!keep_bytes) fx.keep_no_module_bytes();
        write_file(fx.dir().file(c.file), c.bytes);
        ASSERT_EQ(module_add(fx.context(), fx.dir().file(c.file).c_str()), Result::OK);
        rewrite_in_place(fx.dir().file(c.file), c.from, c.to);
        const Result result = library_write(fx.context());
        if (keep_bytes && (keep_open ? c.scanned_when_open : c.scanned_when_reopened)) {
          EXPECT_EQ(result, Result::OK);
          EXPECT_TRUE(fx.messages().lines.empty());
          const std::string written = read_file(fx.library_path());
          EXPECT_NE(written.find(c.from), std::string::npos);
          EXPECT_EQ(written.find(c.to), std::string::npos);
          continue;
        }
        EXPECT_TRUE(result_failed(result));
        EXPECT_EQ(fx.context()->status, ContextStatus::FAILED);
        EXPECT_EQ(fx.context()->library_written, 0);
        EXPECT_EQ(fx.messages().lines,
                  std::vector<std::string>{message_line(8, fx.dir().file(c.file))});
      }
    }
  }
}

// The whole program, with another run's update landing between the scan and the copy: when the
// run locks `swap_trigger` (a file it opens after the library's scan and before any copy), a new
// big.lib is renamed over the name.
const char* swap_trigger = nullptr;
const ScratchDir* swap_dir = nullptr;
bool swapped = false;

void swap_at_trigger_lock(int fd) {
  if (swapped || descriptor_path(fd) != swap_dir->file(swap_trigger)) return;
  swapped = true;
  SwappedLibrary lib;
  write_file(swap_dir->file("big.new"), omf::library({lib.other_a, lib.other_b}));
  std::rename(swap_dir->file("big.new").c_str(), swap_dir->file("big.lib").c_str());
}

[[noreturn]] void run_with_swap_in_child(const ScratchDir& dir, const char* trigger,
                                         const std::vector<std::string>& words) {
  if (chdir(dir.path().c_str()) != 0) std::_Exit(99);
  run_settings_reset();
  swap_dir = &dir;
  swap_trigger = trigger;
  call_before_every_lock(swap_at_trigger_lock);
  std::vector<const char*> argv = {"tarn"};
  for (const std::string& word : words) argv.push_back(word.c_str());
  int code = run_program(static_cast<int>(argv.size()), argv.data());
  std::_Exit(swapped ? code : 98);
}

TEST(SourceFiles, ARunCopiesTheLibraryItScannedWhileAnotherRunReplacesIt) {
  SwappedLibrary lib;
  struct Case {
    std::vector<std::string> words;
    const char* trigger;  // locked after the scan of big.lib, before its modules are copied
    const char* written;  // the file that must hold the scanned module a
  };
  const Case cases[] = {
      {{"/q", "/nologo", "big.lib", "+x", ",", ",", "other.lib;"}, "x.obj", "other.lib"},
      {{"/q", "/nologo", "link.lib", "+x", ",", ",", "other.lib;"}, "x.obj", "other.lib"},
      {{"/q", "/nologo", "big.lib", "*a;"}, "a.obj~", "a.obj"},
      {{"/q", "/nologo", "link.lib", "*a;"}, "a.obj~", "a.obj"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    lib.write_scanned(dir);
    std::rename(dir.file("in.lib").c_str(), dir.file("big.lib").c_str());
    ASSERT_EQ(symlink("big.lib", dir.file("link.lib").c_str()), 0);
    write_file(dir.file("x.obj"), omf::object_module("x", {"xenon"}));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) run_with_swap_in_child(dir, c.trigger, c.words);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.words[2] << " " << c.written;
    std::string written = read_file(dir.file(c.written));
    if (std::string(c.written) == "a.obj") {
      EXPECT_TRUE(written == lib.scanned_a) << c.words[2];
    } else {
      EXPECT_LIBRARY_OK(dir.file(c.written));
      EXPECT_NE(written.find(lib.scanned_a), std::string::npos) << c.words[2];
      EXPECT_NE(written.find(lib.scanned_b), std::string::npos) << c.words[2];
    }
  }
}

// The same with a compiler rewriting a scanned file in place at the trigger's lock: the run
// fails with message 8 and leaves every library as it was.
const char* rewritten_file = nullptr;

void rewrite_at_trigger_lock(int fd) {
  if (swapped || descriptor_path(fd) != swap_dir->file(swap_trigger)) return;
  swapped = true;
  rewrite_in_place(swap_dir->file(rewritten_file), std::string(10, 'z'), std::string(10, 'y'));
}

TEST(SourceFiles, ARunWhoseSourceIsRewrittenInPlaceAfterItsScanChangesNoLibrary) {
  struct Case {
    std::vector<std::string> words;
    const char* rewritten;  // at the lock of x.obj, after its own scan
  };
  const Case cases[] = {
      {{"/q", "/nologo", "new.lib", "+a", "+x;"}, "a.obj"},
      {{"/q", "/nologo", "old.lib", "+x;"}, "old.lib"},
      {{"/q", "/nologo", "old.lib", "+x", ",", ",", "other.lib;"}, "old.lib"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[2] + " " + c.rewritten);
    ScratchDir dir;
    // Large enough to be read again from the file for the copy.
    write_file(dir.file("a.obj"), large_object("a", 40));
    write_file(dir.file("old.lib"), omf::library({large_object("a", 40)}));
    write_file(dir.file("x.obj"), omf::object_module("x", {"xenon"}));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      swapped = false;
      rewritten_file = c.rewritten;
      if (chdir(dir.path().c_str()) != 0) std::_Exit(99);
      run_settings_reset();
      swap_dir = &dir;
      swap_trigger = "x.obj";
      call_before_every_lock(rewrite_at_trigger_lock);
      std::vector<const char*> argv = {"tarn"};
      for (const std::string& word : c.words) argv.push_back(word.c_str());
      // Into a file, since a failed run may end the process inside the program.
      const int err = open(dir.file("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err < 0 || dup2(err, 2) != 2) std::_Exit(97);
      int code = run_program(static_cast<int>(argv.size()), argv.data());
      std::_Exit(swapped ? code : 98);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(WEXITSTATUS(status), 98);
    EXPECT_TRUE(shows_message(read_file(dir.file("err.txt")), 8, dir.file(c.rewritten)))
        << read_file(dir.file("err.txt"));
    EXPECT_FALSE(file_exists(dir.file("new.lib")));
    EXPECT_FALSE(file_exists(dir.file("other.lib")));
    EXPECT_FALSE(file_exists(dir.file("old.bak")));
    std::string old = read_file(dir.file("old.lib"));
    EXPECT_EQ(old.size(), omf::library({large_object("a", 40)}).size());
  }
}

// In a child: the limit of open files is met while the context still believes it may keep more.
// The add closes a kept source to go on, and every module is still copied. Exit 0 when so.
// The child's exit code: 0, or the step that failed. The fixture is gone before the child exits,
// so its scratch folder does not outlive the test.
int add_past_the_limit(const ScratchDir& dir, int files) {
  EngineFixture fx;
  fx.context()->source_handles_left = 1000;
  struct rlimit limit {};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(open_descriptor_count() + 3);
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
  for (int i = 0; i < files; ++i) {
    std::string name = dir.file("m" + std::to_string(i) + ".obj");
    if (module_add(fx.context(), name.c_str()) != Result::OK) return 3;
  }
  if (library_write(fx.context()) != Result::OK) return 4;
  source_files_close(fx.context());
  std::string written = read_file(fx.library_path());
  for (int i = 0; i < files; ++i) {
    if (written.find("pub" + std::to_string(i)) == std::string::npos) return 5;
  }
  if (!fx.messages().lines.empty()) return 6;
  return 0;
}

TEST(SourceFiles, TheSystemsLimitOfOpenFilesClosesKeptSourcesInsteadOfFailing) {
  ScratchDir dir;
  const int files = 12;
  for (int i = 0; i < files; ++i) {
    write_file(dir.file("m" + std::to_string(i) + ".obj"),
               omf::object_module("m" + std::to_string(i), {"pub" + std::to_string(i)}));
  }
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) std::_Exit(add_past_the_limit(dir, files));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SourceFiles, ARunWithFewOpenFilesAllowedWritesTheSameLibrary) {
  ScratchDir dir;
  std::vector<std::string> words = {"/q", "/nologo", "lib.lib"};
  for (int i = 0; i < 60; ++i) {
    std::string name = "m" + std::to_string(i);
    write_file(dir.file(name + ".obj"), omf::object_module(name, {"pub" + std::to_string(i)}));
    words.push_back("+" + name);
  }
  words.push_back(";");
  RunResult plain = run_tarn_in(dir, words);
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  std::string expected = read_file(dir.file("lib.lib"));
  std::remove(dir.file("lib.lib").c_str());

  // Forty descriptors: the engine may keep eight sources open; the others are re-opened.
  RunOptions few;
  few.open_file_limit = 40;
  RunResult limited = run_tarn_in(dir, words, few);
  EXPECT_EQ(limited.exit_code, 0) << limited.err;
  EXPECT_EQ(limited.err, "");
  EXPECT_EQ(read_file(dir.file("lib.lib")), expected);
}

// At the lock of the last object file, another holder takes an exclusive lock on one that was
// closed after its scan, so that its copy finds it locked when it opens it again.
const ScratchDir* lock_dir = nullptr;
bool locked = false;

void lock_closed_source(int fd) {
  if (locked || descriptor_path(fd) != lock_dir->file("m11.obj")) return;
  locked = true;
  const int other = open(lock_dir->file("m10.obj").c_str(), O_RDONLY);
  if (other < 0 || flock(other, LOCK_EX | LOCK_NB) != 0) std::_Exit(97);
}

TEST(SourceFiles, ASourceReopenedForItsCopyWhileAnotherRunHoldsItIsBusy) {
  ScratchDir dir;
  std::vector<std::string> words = {"/q", "/nologo", "lib.lib"};
  for (int i = 0; i < 12; ++i) {
    const std::string name = "m" + std::to_string(i);
    // Too large to be kept from the scan: the copy reads the file again.
    write_file(dir.file(name + ".obj"), large_object(name, 20));
    words.push_back("+" + name);
  }
  words.push_back(";");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (chdir(dir.path().c_str()) != 0) std::_Exit(99);
    // Forty descriptors: the engine keeps eight sources open and closes the others.
    const struct rlimit limit {40, 40};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(96);
    run_settings_reset();
    lock_dir = &dir;
    call_before_every_lock(lock_closed_source);
    std::vector<const char*> argv = {"tarn"};
    for (const std::string& word : words) argv.push_back(word.c_str());
    const int code = run_program(static_cast<int>(argv.size()), argv.data());
    std::_Exit(locked ? code : 98);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 32);
  EXPECT_FALSE(file_exists(dir.file("lib.lib")));
}

}  // namespace

namespace {

// In a child of the test: the program runs in `dir` with `words`; the child writes the number
// of fsync and getcwd calls of the run into counts.txt, and ends with the run's return code.
[[noreturn]] void count_calls_in_child(const ScratchDir& dir,
                                       const std::vector<std::string>& words) {
  if (chdir(dir.path().c_str()) != 0) std::_Exit(99);
  run_settings_reset();
  std::vector<const char*> argv = {"tarn"};
  for (const std::string& word : words) argv.push_back(word.c_str());
  int syncs = sync_calls();
  int getcwds = getcwd_calls();
  int code = run_program(static_cast<int>(argv.size()), argv.data());
  write_file(dir.file("counts.txt"),
             std::to_string(sync_calls() - syncs) + " " + std::to_string(getcwd_calls() - getcwds));
  std::_Exit(code);
}

// "syncs getcwds" of a run that returned 0.
std::string calls_of_run(const ScratchDir& dir, const std::vector<std::string>& words) {
  pid_t child = fork();
  if (child == 0) count_calls_in_child(dir, words);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "failed";
  return read_file(dir.file("counts.txt"));
}

// The new file once and its folder once: each sync more is time and no more safety. The
// current directory is taken once, however many operands are made full names.
TEST(SystemCalls, EachFileWrittenAndItsFolderAreSyncedOnceAndTheDirectoryTakenOnce) {
  ScratchDir dir;
  for (const char* name : {"a", "b", "c"})
    write_file(dir.file(std::string(name) + ".obj"),
               omf::object_module(name, {name + std::string("_pub")}));
  struct Case {
    std::vector<std::string> words;
    std::string calls;
  };
  const Case cases[] = {
      {{"/q", "/nologo", "lib.lib", "+a", "+b", ";"}, "2 1"},             // a new library
      {{"/q", "/nologo", "lib.lib", "+c", ";"}, "2 1"},                   // in place, a backup
      {{"/q", "/nologo", "lib.lib", "-c", ",", ",", "new.lib;"}, "2 1"},  // a separate library
      {{"/q", "/nologo", "lib.lib", "*a", "*b", ";"}, "4 1"},             // two extractions
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& w : c.words) shown += w + " ";
    EXPECT_EQ(calls_of_run(dir, c.words), c.calls) << shown;
  }
}

}  // namespace
