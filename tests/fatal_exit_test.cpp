// The orderly stop and the interrupt handler: the temporary library being written is closed and
// deleted, any other file stays, the process ends with 8, and the handler acts only once.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/messages.h"
#include "base/run_settings.h"
#include "frontend/program_flow.h"
#include "library/fatal_exit.h"
#include "library/model.h"
#include "platform/host.h"
#include "tests/capture_output.h"
#include "tests/message_texts.h"
#include "tests/test_files.h"

namespace {

// Each test fills the global run_settings, points it at a library with own() where one is needed,
// and calls fatal_exit or on_interrupt inside capture_output, which gives back the exit code and
// both output channels. What the stop deleted or kept is then read from the scratch directory. The
// settings are reset before and after each test, because the code under test finds its library
// through them and not through an argument.
class FatalExit : public ::testing::Test {
 protected:
  void SetUp() override {
    run_settings_reset();
    // The zeroed file_handle stands for a closed library; only the test of the open library sets
    // it.
    std::memset(&context, 0, sizeof context);
  }
  void TearDown() override { run_settings_reset(); }

  // context and run_settings only borrow their pointers: folder owns the SourceFolder, and a
  // second call frees the previous one, so the new pointer must be stored in context at once.
  void own(const std::string& name, OpenMode mode) {
    folder.reset(source_folder_for_path(name.c_str()));
    context.own_file.folder = folder.get();
    context.own_file.open_mode = mode;
    run_settings.open_library = &context;
  }

  // The folder is released with std::free, so unique_ptr's default delete must not be used on it.
  struct FreeFolder {
    void operator()(SourceFolder* f) const { std::free(f); }
  };
  ScratchDir dir;
  LibraryContext context;
  std::unique_ptr<SourceFolder, FreeFolder> folder;
};

TEST_F(FatalExit, WithoutLibraryEndsWithEightAndPrintsNothing) {
  const CapturedRun run = capture_output([] { fatal_exit(); });
  EXPECT_EQ(run.exit_code, 8);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

TEST_F(FatalExit, DeletesTheClosedLibraryBeingWritten) {
  write_file(dir.file("X.~~~"), "partial");
  own(dir.file("X.~~~"), OpenMode::WRITE);
  EXPECT_EQ(capture_output([] { fatal_exit(); }).exit_code, 8);
  EXPECT_FALSE(file_exists(dir.file("X.~~~")));
}

TEST_F(FatalExit, ClosesAndDeletesTheOpenLibraryBeingWritten) {
  HostHandle handle = 0;
  ASSERT_EQ(host_open(dir.file("X.~~~").c_str(), HOST_OPEN_CREATE_WRITE | HOST_OPEN_SYNC_ON_CLOSE,
                      &handle, nullptr),
            HostError::OK);
  own(dir.file("X.~~~"), OpenMode::WRITE);
  context.file_handle = handle;
  // The finished library beside the temporary one shows that the stop deletes its own file and
  // nothing else.
  write_file(dir.file("X.LIB"), "old library");
  EXPECT_EQ(capture_output([] { fatal_exit(); }).exit_code, 8);
  EXPECT_FALSE(file_exists(dir.file("X.~~~")));
  EXPECT_EQ(read_file(dir.file("X.LIB")), "old library");
  host_close_quietly(handle);
}

TEST_F(FatalExit, KeepsALibraryThatWasOnlyRead) {
  write_file(dir.file("X.LIB"), "old library");
  // The library is registered just as in the deleting tests; the READ mode alone must save it.
  own(dir.file("X.LIB"), OpenMode::READ);
  EXPECT_EQ(capture_output([] { fatal_exit(); }).exit_code, 8);
  EXPECT_EQ(read_file(dir.file("X.LIB")), "old library");
}

TEST_F(FatalExit, KeepsEverythingWhenTheOwnFileHasNoName) {
  write_file(dir.file("X.~~~"), "partial");
  // The mode asks for deletion, but an empty name gives nothing to delete, and the neighbouring
  // file must not be taken instead.
  own("", OpenMode::WRITE);
  EXPECT_EQ(capture_output([] { fatal_exit(); }).exit_code, 8);
  EXPECT_TRUE(file_exists(dir.file("X.~~~")));
}

TEST_F(FatalExit, InterruptPrintsBlankLineAndMessageThenStops) {
  // With the logo marked as shown, standard output holds just the blank line; the next test leaves
  // the flag clear and gets the logo as well.
  run_settings.flags |= RUN_LOGO_DONE;
  write_file(dir.file("X.~~~"), "partial");
  own(dir.file("X.~~~"), OpenMode::WRITE);
  const CapturedRun run = capture_output([] { on_interrupt(SIGINT); });
  EXPECT_EQ(run.exit_code, 8);
  EXPECT_EQ(run.out, console_text("\r\n"));
  EXPECT_EQ(run.err, console_text(message_text(51)));
  EXPECT_FALSE(file_exists(dir.file("X.~~~")));
}

TEST_F(FatalExit, InterruptBeforeAnyMessageShowsTheLogoFirst) {
  const CapturedRun run = capture_output([] { on_interrupt(SIGINT); });
  EXPECT_EQ(run.exit_code, 8);
  ASSERT_GT(run.out.size(), 4u);
  // Two characters of output are compared with a literal of four, so console_text must turn each
  // CR LF into a single character.
  EXPECT_EQ(run.out.substr(0, 2), console_text("\r\n\r\n"));
  EXPECT_NE(run.out.find("TARN"), std::string::npos);
  EXPECT_EQ(run.err, console_text(message_text(51)));
}

// A stop already under way, or the commit's renames, run to their end whatever arrives.
TEST_F(FatalExit, InterruptDuringAStopOrTheCommitHasNoEffect) {
  for (volatile std::sig_atomic_t* fact :
       {&run_settings.stop_under_way, &run_settings.commit_under_way}) {
    SCOPED_TRACE(fact == &run_settings.stop_under_way ? "stop" : "commit");
    write_file(dir.file("X.~~~"), "partial");
    own(dir.file("X.~~~"), OpenMode::WRITE);
    // Both facts are cleared before one is set. Otherwise stop_under_way, left at 1 by the first
    // pass, would hide a handler that ignores commit_under_way.
    run_settings.stop_under_way = 0;
    run_settings.commit_under_way = 0;
    *fact = 1;
    const CapturedRun run = capture_output([] { on_interrupt(SIGINT); });
    EXPECT_EQ(run.exit_code, 0) << "the handler returned";
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(file_exists(dir.file("X.~~~")));
  }
}

}  // namespace
