// The record buffers: what a refill keeps and reads, when a record counts as complete, and when
// the write buffer writes out what it holds.
#include "library/record_buffers.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <memory>
#include <string>

#include "tests/omf_builder.h"
#include "tests/test_files.h"

namespace {

struct ReadFile {
  HostHandle handle = 0;
  explicit ReadFile(const std::string& path) {
    EXPECT_EQ(host_open(path.c_str(), HOST_OPEN_READ, &handle, nullptr), HostError::OK);
  }
  ~ReadFile() { host_close_quietly(handle); }
};

using ReadBuffer = std::unique_ptr<RecordReadBuffer, void (*)(RecordReadBuffer*)>;
using WriteBuffer = std::unique_ptr<RecordWriteBuffer, void (*)(RecordWriteBuffer*)>;
ReadBuffer make_read(std::uint32_t capacity) {
  return ReadBuffer(read_buffer_create(capacity), read_buffer_free);
}
WriteBuffer make_write(std::uint32_t capacity) {
  return WriteBuffer(write_buffer_create(capacity), write_buffer_free);
}

std::string bytes(std::size_t n, char first = 'a') {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(first + i % 26);
  return s;
}

TEST(RecordBuffers, CreationRefusesCapacitiesBeyondSixteenBitCounters) {
  EXPECT_EQ(read_buffer_create(65530), nullptr);
  EXPECT_EQ(write_buffer_create(65532), nullptr);
  ReadBuffer r = make_read(RECORD_BUFFER_CAPACITY);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->capacity, 32768);
  EXPECT_EQ(r->fill, 0);
  EXPECT_EQ(r->position, 0);
  WriteBuffer w = make_write(65531);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->used, 0);
}

TEST(RecordBuffers, RefillKeepsTheUnreadTailAndReadsIntoTheFreeSpace) {
  ScratchDir dir;
  write_file(dir.file("f"), bytes(40));
  ReadFile file(dir.file("f"));
  ReadBuffer b = make_read(16);
  auto refill = [&] {
    EXPECT_EQ(read_buffer_refill(file.handle, b.get()), HostError::OK);
    return b->fill;
  };

  EXPECT_EQ(refill(), 16);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b->data), 16), bytes(16));
  // Nothing consumed and the buffer full: nothing moves, nothing is read.
  EXPECT_EQ(refill(), 16);
  EXPECT_EQ(b->data[0], 'a');
  // Partly consumed: the tail moves to the front and the rest is read behind it.
  b->position = 10;
  EXPECT_EQ(refill(), 16);
  EXPECT_EQ(b->position, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b->data), 16), bytes(40).substr(10, 16));
  // All consumed: a fresh block from the file's position.
  b->position = b->fill;
  EXPECT_EQ(refill(), 14);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b->data), 14), bytes(40).substr(26));
  // At the end of the file the tail stays and nothing is read.
  b->position = 4;
  EXPECT_EQ(refill(), 10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b->data), 10), bytes(40).substr(30));
  read_buffer_reset(b.get());
  EXPECT_EQ(read_buffer_available(b.get()), 0u);
}

TEST(RecordBuffers, AFailedRefillKeepsTheUnreadTailAndReturnsTheError) {
  ScratchDir dir;
  write_file(dir.file("f"), bytes(20));
  ReadBuffer b = make_read(16);
  {
    ReadFile file(dir.file("f"));
    ASSERT_EQ(read_buffer_refill(file.handle, b.get()), HostError::OK);
    ASSERT_EQ(b->fill, 16);
  }
  b->position = 12;
  ReadFile folder(dir.path());  // opens, but every read fails
  EXPECT_NE(read_buffer_refill(folder.handle, b.get()), HostError::OK);
  EXPECT_EQ(b->position, 0);
  EXPECT_EQ(b->fill, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b->data), 4), bytes(16).substr(12));
}

TEST(RecordBuffers, CompletenessNeedsTheWholeRecordAndOneRefillAtMost) {
  ScratchDir dir;
  const std::string a = omf::theadr("module");
  const std::string big = omf::record(0xA0, std::string(40, 'x'));
  write_file(dir.file("f"), a + big);
  ReadFile file(dir.file("f"));
  ReadBuffer b = make_read(32);

  EXPECT_FALSE(record_complete(b.get()));
  ASSERT_TRUE(record_ensure(file.handle, b.get()));
  EXPECT_EQ(record_size(record_at(b.get())), a.size());
  record_advance(b.get());
  EXPECT_EQ(b->position, a.size());
  // Two bytes are not even a record header.
  b->fill = static_cast<std::uint16_t>(b->position + 2);
  EXPECT_FALSE(record_complete(b.get()));
  b->fill = 32;
  // A record longer than the buffer never becomes complete, however often one refills.
  EXPECT_FALSE(record_ensure(file.handle, b.get()));
  EXPECT_FALSE(record_ensure(file.handle, b.get()));
  EXPECT_LE(b->position, b->fill);
}

TEST(RecordBuffers, PutRecordWritesOutOnlyWhenTheRecordDoesNotFit) {
  ScratchDir dir;
  HostHandle out = 0;
  ASSERT_EQ(host_open(dir.file("out").c_str(), HOST_OPEN_CREATE_WRITE, &out, nullptr),
            HostError::OK);
  WriteBuffer w = make_write(20);
  const std::string r10 = omf::record(0x96, std::string(6, 'n'));  // 10 bytes
  const std::string r11 = omf::record(0x96, std::string(7, 'n'));  // 11 bytes
  auto put = [&](const std::string& r) {
    return write_buffer_put_record(out, w.get(), reinterpret_cast<const std::uint8_t*>(r.data()));
  };
  EXPECT_TRUE(put(r10));
  EXPECT_TRUE(put(r10));  // exactly fills the free space: stored, nothing written
  EXPECT_EQ(w->used, 20);
  EXPECT_EQ(read_file(dir.file("out")), "");
  EXPECT_TRUE(put(r11));  // does not fit: the 20 stored bytes go out first
  EXPECT_EQ(w->used, 11);
  EXPECT_EQ(read_file(dir.file("out")), r10 + r10);
  EXPECT_EQ(write_buffer_flush(out, w.get()), HostError::OK);
  EXPECT_EQ(w->used, 0);
  EXPECT_EQ(write_buffer_flush(out, w.get()), HostError::OK);  // empty: writes nothing
  host_close_quietly(out);
  EXPECT_EQ(read_file(dir.file("out")), r10 + r10 + r11);
}

TEST(RecordBuffers, FailedWritesDropTheBytesAndReportIt) {
  ScratchDir dir;
  write_file(dir.file("ro"), "");
  HostHandle ro = 0;
  ASSERT_EQ(host_open(dir.file("ro").c_str(), HOST_OPEN_READ, &ro, nullptr), HostError::OK);
  WriteBuffer w = make_write(12);
  const std::string r10 = omf::record(0x96, std::string(6, 'n'));
  const auto* p = reinterpret_cast<const std::uint8_t*>(r10.data());
  EXPECT_TRUE(write_buffer_put_record(ro, w.get(), p));
  EXPECT_FALSE(write_buffer_put_record(ro, w.get(), p));  // writing out failed: record dropped
  EXPECT_EQ(w->used, 0);
  EXPECT_TRUE(write_buffer_put_record(ro, w.get(), p));
  EXPECT_NE(write_buffer_flush(ro, w.get()), HostError::OK);
  EXPECT_EQ(w->used, 0);
  host_close_quietly(ro);
}

// A file-size limit makes the system write only part of what is asked and then refuse the rest,
// as a disk that fills up does.
class ShortWrites : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  void TearDown() override {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  void limit_file_size(rlim_t bytes) {
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
};

TEST_F(ShortWrites, FlushReturnsDiskFullAndPutRecordDropsTheRecord) {
  ScratchDir dir;
  const std::string r10 = omf::record(0x96, std::string(6, 'n'));
  const auto* p = reinterpret_cast<const std::uint8_t*>(r10.data());
  HostHandle out = 0;
  ASSERT_EQ(host_open(dir.file("out").c_str(), HOST_OPEN_CREATE_WRITE, &out, nullptr),
            HostError::OK);
  WriteBuffer w = make_write(20);
  ASSERT_TRUE(write_buffer_put_record(out, w.get(), p));
  ASSERT_TRUE(write_buffer_put_record(out, w.get(), p));
  limit_file_size(15);
  EXPECT_FALSE(write_buffer_put_record(out, w.get(), p));  // 15 of the 20 stored bytes went out
  EXPECT_EQ(w->used, 0);
  host_close_quietly(out);
  EXPECT_EQ(read_file(dir.file("out")), (r10 + r10).substr(0, 15));

  ASSERT_EQ(host_open(dir.file("out").c_str(), HOST_OPEN_CREATE_WRITE, &out, nullptr),
            HostError::OK);
  ASSERT_TRUE(write_buffer_put_record(out, w.get(), p));
  ASSERT_TRUE(write_buffer_put_record(out, w.get(), p));
  limit_file_size(12);
  EXPECT_EQ(write_buffer_flush(out, w.get()), HostError::DISK_FULL);
  EXPECT_EQ(w->used, 0);
  host_close_quietly(out);
  EXPECT_EQ(read_file(dir.file("out")), (r10 + r10).substr(0, 12));
}

}  // namespace
