// The two record buffers of a context. Every OMF record the engine reads passes through the read
// buffer and is looked at in place; everything it writes (records and listing text) passes through
// the write buffer. Neither knows its file: each call takes the handle.
#pragma once

#include <cstdint>

#include "library/format.h"
#include "platform/host.h"

inline constexpr std::uint16_t RECORD_BUFFER_CAPACITY = 32768;

// A larger block the read buffer may slide over (read_buffer_slide) instead of moving its
// unread bytes to its front at every refill: bytes stay where they were read, so that the
// block's owner can pass them on as they are. The file is read into the block in large pieces;
// the buffer's window of `capacity` bytes slides along behind. When the window would run past
// the block's end, `done_with` is handed the bytes before the window and the rest moves to the
// block's front; the owner may keep some of them (it returns how many of the first bytes it is
// done with), as long as two windows still fit behind them.
struct ReadBlock {
  std::uint8_t* data;
  std::uint32_t capacity;
  std::uint32_t read_end;  // data[0..read_end) holds bytes read from the file
  std::uint32_t (*done_with)(ReadBlock* block, const std::uint8_t* bytes, std::uint32_t count);
};

struct RecordReadBuffer {
  std::uint16_t capacity;
  std::uint16_t fill;
  std::uint16_t position;
  std::uint8_t* data;  // capacity bytes, in the same allocation; or the window in `block`
  ReadBlock* block;    // null unless sliding
};

struct RecordWriteBuffer {
  std::uint16_t capacity;
  std::uint16_t used;
  std::uint8_t* data;  // capacity bytes, in the same allocation
};

RecordReadBuffer* read_buffer_create(std::uint32_t capacity);
RecordWriteBuffer* write_buffer_create(std::uint32_t capacity);
void read_buffer_free(RecordReadBuffer* buffer);
void write_buffer_free(RecordWriteBuffer* buffer);

// Empties the buffer; one that was sliding over a block has its own bytes again.
void read_buffer_reset(RecordReadBuffer* buffer);
// From here on the buffer slides over `block`, which takes the bytes it holds now (the file's
// first bytes); the window stays `capacity` bytes, so a record is complete exactly when it would
// be without the block.
void read_buffer_slide(RecordReadBuffer* buffer, ReadBlock* block);
// Keeps the unread bytes and reads into the free space; `fill` tells what the buffer then holds.
// On a failed read it holds the unread bytes alone.
[[nodiscard]] HostError read_buffer_refill(HostHandle handle, RecordReadBuffer* buffer);
inline std::uint32_t read_buffer_available(const RecordReadBuffer* buffer) {
  return static_cast<std::uint32_t>(buffer->fill - buffer->position);
}
// The current record (at position) is wholly in the buffer.
bool record_complete(const RecordReadBuffer* buffer);
// Type, length and body of the current record; valid only while record_complete holds.
inline const std::uint8_t* record_at(const RecordReadBuffer* buffer) {
  return buffer->data + buffer->position;
}
inline std::uint32_t record_size(const std::uint8_t* record) {
  return read_u16(record + 1) + static_cast<std::uint32_t>(OMF_RECORD_OVERHEAD);
}
// A comment of the library-module class (one long enough to hold its class byte): the name comment
// the writer makes for each module, which a copy out of the library or into it leaves behind.
inline bool is_library_module_comment(const std::uint8_t* record) {
  return record[0] == OMF_COMENT && record_size(record) >= 6 &&
         record[4] == COMENT_CLASS_LIBRARY_MODULE;
}
void record_advance(RecordReadBuffer* buffer);
// Makes the current record complete with at most one refill; false when it stays incomplete.
bool record_ensure(HostHandle handle, RecordReadBuffer* buffer);

// Stores the record, writing out the stored bytes first when it does not fit behind them. False
// when that write failed (or came out short), and the record is dropped with the stored bytes;
// false for a record larger than the buffer, which is dropped alone.
[[nodiscard]] bool write_buffer_put_record(HostHandle handle, RecordWriteBuffer* buffer,
                                           const std::uint8_t* record);
// Writes out the stored bytes: the system's error, or DISK_FULL for a short write; used is 0
// afterwards.
[[nodiscard]] HostError write_buffer_flush(HostHandle handle, RecordWriteBuffer* buffer);
