// Opening the run's context: defaults for a new file, header values of an existing one, and the
// failures, each with its one message and nothing left open or allocated.
#include "library/open.h"

#include <gtest/gtest.h>

#include "base/run_settings.h"
#include "library/fatal_exit.h"
#include "tests/engine_fixture.h"
#include "tests/message_texts.h"
#include "tests/omf_builder.h"
#include "tests/test_files.h"

namespace {

// Drives library_open against real files in a scratch folder and checks the LibraryContext it
// hands back through the pointer argument. A missing or empty file opened for writing gives a
// FRESH context with default header values, while an existing library gives an OPEN one filled
// from its header. Write mode keeps the file handle in the context, and read mode hands back
// handle 0. Contexts from successful opens go back through library_free, which also nulls the
// caller's pointer. The exit tests run in child processes, because open_failure_exit ends the
// process.
TEST(LibraryOpen, WriteModeCreatesTheFileWithDefaultHeaderValues) {
  ScratchDir dir;
  const std::string name = dir.file("new.~~~");
  LibraryContext* c = nullptr;
  ASSERT_EQ(library_open(name.c_str(), &c, LIBRARY_OPEN_WRITE, nullptr), Result::OK);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(file_exists(name));
  EXPECT_EQ(c->status, ContextStatus::FRESH);
  EXPECT_EQ(c->page_size, 16);
  EXPECT_EQ(c->header_flags, 0);
  EXPECT_EQ(c->dictionary_blocks, 2);
  // The module area leaves out the header page: 16 + 496 = 512, so the two dictionary blocks of an
  // untouched library would start at offset 512.
  EXPECT_EQ(c->module_area_size, 496u);
  EXPECT_EQ(c->ext_dictionary, 1u);
  EXPECT_NE(c->file_handle, 0u);
  EXPECT_STREQ(library_file_name(c), name.c_str());
  EXPECT_EQ(c->own_file.open_mode, OpenMode::WRITE);
  EXPECT_EQ(c->own_file.kind, FileKind::LIBRARY);
  EXPECT_EQ(c->own_file.use_count, 1);
  ASSERT_NE(c->read_buffer, nullptr);
  EXPECT_EQ(c->read_buffer->capacity, 32768);
  EXPECT_EQ(c->write_buffer->capacity, 32768);
  EXPECT_EQ(c->first_module, nullptr);
  EXPECT_EQ(library_free(&c), Result::OK);
  EXPECT_EQ(c, nullptr);
}

TEST(LibraryOpen, ReadModeTakesTheHeaderValuesAndClosesTheFile) {
  ScratchDir dir;
  omf::LibraryOptions options;
  // Page size, flags and block count all differ from the defaults 16, 0 and 2, so a context that
  // kept its defaults cannot pass.
  options.page_size = 32;
  options.flags = 1;
  options.dictionary_blocks = 3;
  const std::string lib = omf::library({omf::object_module("a")}, options);
  write_file(dir.file("x.lib"), lib);
  LibraryContext* c = nullptr;
  ASSERT_EQ(library_open(dir.file("x.lib").c_str(), &c, LIBRARY_OPEN_READ, nullptr), Result::OK);
  EXPECT_EQ(c->status, ContextStatus::OPEN);
  EXPECT_EQ(c->page_size, 32);
  EXPECT_EQ(c->header_flags, 1);
  EXPECT_EQ(c->dictionary_blocks, 3);
  // What remains of the file after taking off three 512-byte dictionary blocks and the 32-byte
  // header page; the fixture has no extended dictionary behind them.
  EXPECT_EQ(c->module_area_size, lib.size() - 3 * 512 - 32);
  EXPECT_EQ(c->file_handle, 0u);
  EXPECT_EQ(c->own_file.open_mode, OpenMode::READ);
  // Nothing holds the file: a writer may take it at once.
  HostHandle h = 0;
  EXPECT_EQ(host_open(dir.file("x.lib").c_str(), HOST_OPEN_CREATE_READ_WRITE, &h, nullptr),
            HostError::OK);
  host_close_quietly(h);
  library_free(&c);
}

TEST(LibraryOpen, WriteModeOnAnExistingFileStandsBehindItsHeaderPage) {
  ScratchDir dir;
  write_file(dir.file("x.lib"), omf::library({omf::object_module("a")}, 32));
  LibraryContext* c = nullptr;
  ASSERT_EQ(library_open(dir.file("x.lib").c_str(), &c, LIBRARY_OPEN_WRITE, nullptr), Result::OK);
  EXPECT_EQ(c->status, ContextStatus::OPEN);
  std::uint8_t first = 0;
  std::uint32_t got = 0;
  // Reads with no seek, so the byte shows where library_open left the file position. A position
  // based on the default page size of 16 would land inside the 32-byte header page.
  ASSERT_EQ(host_read(c->file_handle, &first, 1, &got), HostError::OK);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(first, 0x80);  // the first module's THEADR at offset 32
  library_free(&c);
}

TEST(LibraryOpen, WriteModeOnAnEmptyFileOpensANewLibrary) {
  ScratchDir dir;
  write_file(dir.file("x.~~~"), "");
  LibraryContext* c = nullptr;
  ASSERT_EQ(library_open(dir.file("x.~~~").c_str(), &c, LIBRARY_OPEN_WRITE, nullptr), Result::OK);
  EXPECT_EQ(c->status, ContextStatus::FRESH);
  EXPECT_EQ(c->page_size, 16);
  EXPECT_EQ(c->dictionary_blocks, 2);
  EXPECT_EQ(c->module_area_size, 496u);
  library_free(&c);
}

TEST(LibraryOpen, FailuresReportOneMessageAndLeaveNothing) {
  ScratchDir dir;
  write_file(dir.file("held.lib"), omf::library({}));
  HostHandle holder = 0;
  // Stays open through the whole loop, which is what makes both held.lib cases end in SHARING.
  ASSERT_EQ(host_open(dir.file("held.lib").c_str(), HOST_OPEN_CREATE_READ_WRITE, &holder, nullptr),
            HostError::OK);
  // The last case names a directory, which can be opened for reading but not read, hence
  // READ_FAILED and message 8 instead of 7.
  struct Case {
    std::string name;
    std::uint32_t mode;
    Result result;
    std::uint32_t message;  // naming the file
  } cases[] = {
      {dir.file("held.lib"), LIBRARY_OPEN_READ, Result::SHARING, 7},
      {dir.file("held.lib"), LIBRARY_OPEN_WRITE, Result::SHARING, 7},
      {dir.file("missing.lib"), LIBRARY_OPEN_READ, Result::OPEN_FAILED, 7},
      {dir.file("no/such/dir.~~~"), LIBRARY_OPEN_WRITE, Result::OPEN_FAILED, 7},
      {dir.path(), LIBRARY_OPEN_READ, Result::READ_FAILED, 8},
  };
  for (const Case& k : cases) {
    LibraryContext* c = reinterpret_cast<LibraryContext*>(&holder);  // must come back null
    // Counted afresh for each case with the holder's descriptor already included, so a difference
    // afterwards comes from this call.
    const int open_before = open_descriptor_count();
    StderrCapture err;
    EXPECT_EQ(library_open(k.name.c_str(), &c, k.mode, nullptr), k.result) << k.name;
    // Compares the whole captured text, so a second message would fail as surely as a missing one.
    EXPECT_EQ(err.text(), console_text(message_text(k.message, k.name)));
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(open_descriptor_count(), open_before) << k.name;
  }
  host_close_quietly(holder);
  // A failed open in read mode must not create the file it looked for.
  EXPECT_FALSE(file_exists(dir.file("missing.lib")));
}

TEST(OpenFailureExit, EndsWithTheResultAndDeletesTheLibraryBeingWritten) {
  ScratchDir dir;
  const std::string temp = dir.file("new.~~~");
  // The child creates the file and sets run_settings.open_library in its own memory. The parent
  // sees only the exit code and the disk, where the file must be gone.
  EXPECT_EXIT(
      {
        LibraryContext* c = nullptr;
        (void)library_open(temp.c_str(), &c, LIBRARY_OPEN_WRITE, nullptr);
        run_settings.open_library = c;
        open_failure_exit(Result::SHARING);
      },
      testing::ExitedWithCode(32), "");
  EXPECT_FALSE(file_exists(temp));
  // The first child's setting never reached this process, so here the exit runs without that
  // library and only the code for the result is checked.
  EXPECT_EXIT(open_failure_exit(Result::OPEN_FAILED), testing::ExitedWithCode(249), "");
}

}  // namespace
