// The temporary-file guard: a commit puts the bytes under the target name and empties the record
// the stop path reads; anything short of a commit leaves neither the file nor the record behind;
// and a record the stop path has emptied already leaves whatever now has the name alone.
#include <gtest/gtest.h>

#include <string>

#include "platform/host.h"
#include "platform/host_temporary.h"
#include "tests/test_files.h"

namespace {

// The record as an owner keeps it, for the stop path.
struct Record {
  volatile HostHandle handle = 0;
  const char* volatile name = nullptr;
};

void write_bytes(HostHandle handle, const std::string& bytes) {
  std::uint32_t written = 0;
  ASSERT_EQ(host_write(handle, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written),
            HostError::OK);
  ASSERT_EQ(written, bytes.size());
}

TEST(TemporaryFile, ACommitReplacesTheTargetAndLetsGoOfTheFile) {
  ScratchDir dir;
  const std::string temporary = dir.file("out.obj~");
  const std::string target = dir.file("out.obj");
  write_file(target, "older");
  Record record;
  {
    HostTemporaryFile file(temporary.c_str(), record.handle, &record.name);
    ASSERT_EQ(file.create(temporary.c_str(), HOST_OPEN_CREATE_WRITE, target.c_str()),
              HostError::OK);
    EXPECT_NE(record.handle, 0u);
    EXPECT_EQ(record.name, temporary.c_str());
    write_bytes(file.handle(), "newer");
    ASSERT_EQ(file.commit(target.c_str()), HostError::OK);
    EXPECT_EQ(record.handle, 0u);
    EXPECT_EQ(record.name, nullptr);
  }
  EXPECT_EQ(read_file(target), "newer");
  EXPECT_FALSE(file_exists(temporary));
  // Closed, so its lock is gone: a writer may open it at once.
  HostHandle again = 0;
  ASSERT_EQ(host_open(target.c_str(), HOST_OPEN_CREATE_READ_WRITE, &again, nullptr), HostError::OK);
  host_close_quietly(again);
}

TEST(TemporaryFile, WithoutACommitTheFileAndTheRecordAreGone) {
  ScratchDir dir;
  const std::string temporary = dir.file("out.obj~");
  const std::string target = dir.file("out.obj");
  write_file(target, "older");
  struct Case {
    const char* title;
    bool named;       // the record holds the name (the extraction) or the handle only (library)
    bool try_commit;  // a commit that fails first: its target's folder does not exist
  };
  for (const Case& c :
       {Case{"named, no commit", true, false}, Case{"named, failed commit", true, true},
        Case{"handle only, no commit", false, false},
        Case{"handle only, failed commit", false, true}}) {
    SCOPED_TRACE(c.title);
    Record record;
    {
      HostTemporaryFile file(temporary.c_str(), record.handle, c.named ? &record.name : nullptr);
      ASSERT_EQ(file.create(temporary.c_str(), HOST_OPEN_CREATE_WRITE, nullptr), HostError::OK);
      write_bytes(file.handle(), "partial");
      if (c.try_commit) {
        EXPECT_NE(file.commit(dir.file("missing/out.obj").c_str()), HostError::OK);
        // Still the guard's, and still where the stop path finds it.
        EXPECT_TRUE(file_exists(temporary));
        EXPECT_NE(record.handle, 0u);
      }
    }
    EXPECT_FALSE(file_exists(temporary));
    EXPECT_EQ(record.handle, 0u);
    EXPECT_EQ(record.name, nullptr);
    EXPECT_EQ(read_file(target), "older");
  }
}

TEST(TemporaryFile, AfterTheStopPathHasDiscardedItTheNameIsLeftAlone) {
  ScratchDir dir;
  const std::string temporary = dir.file("out.obj~");
  for (bool named : {true, false}) {
    SCOPED_TRACE(named ? "named" : "handle only");
    Record record;
    {
      HostTemporaryFile file(temporary.c_str(), record.handle, named ? &record.name : nullptr);
      ASSERT_EQ(file.create(temporary.c_str(), HOST_OPEN_CREATE_WRITE, nullptr), HostError::OK);
      // What the stop path does, and another run's file under the name since.
      host_discard_open_file(record.handle);
      record.handle = 0;
      record.name = nullptr;
      write_file(temporary, "another run's");
    }
    EXPECT_EQ(read_file(temporary), "another run's");
  }
}

}  // namespace
