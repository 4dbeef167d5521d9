// The read and write buffers through which every OMF record passes. A record is looked at where
// it lies in the read buffer, after record_ensure has made sure all of it is there; a refill
// keeps the unread tail and reads one large block behind it. A record longer than the buffer can
// never become complete, and its user reports that as its own error, exactly like a short file
// or a failed read. Each buffer is one allocation: its counters followed by the data.
#include "library/record_buffers.h"

#include <cstdlib>
#include <cstring>

#include "library/format.h"

RecordReadBuffer* read_buffer_create(std::uint32_t capacity) {
  // The counters and the data must stay within 65,535 bytes.
  if (capacity >= 65530) return nullptr;
  auto* buffer = static_cast<RecordReadBuffer*>(std::malloc(sizeof(RecordReadBuffer) + capacity));
  if (buffer == nullptr) return nullptr;
  buffer->capacity = static_cast<std::uint16_t>(capacity);
  buffer->fill = 0;
  buffer->position = 0;
  buffer->data = reinterpret_cast<std::uint8_t*>(buffer + 1);
  buffer->block = nullptr;
  return buffer;
}

RecordWriteBuffer* write_buffer_create(std::uint32_t capacity) {
  if (capacity >= 65532) return nullptr;
  auto* buffer = static_cast<RecordWriteBuffer*>(std::malloc(sizeof(RecordWriteBuffer) + capacity));
  if (buffer == nullptr) return nullptr;
  buffer->capacity = static_cast<std::uint16_t>(capacity);
  buffer->used = 0;
  buffer->data = reinterpret_cast<std::uint8_t*>(buffer + 1);
  return buffer;
}

void read_buffer_free(RecordReadBuffer* buffer) { std::free(buffer); }
void write_buffer_free(RecordWriteBuffer* buffer) { std::free(buffer); }

void read_buffer_reset(RecordReadBuffer* buffer) {
  buffer->fill = 0;
  buffer->position = 0;
  buffer->data = reinterpret_cast<std::uint8_t*>(buffer + 1);
  buffer->block = nullptr;
}

void read_buffer_slide(RecordReadBuffer* buffer, ReadBlock* block) {
  std::memcpy(block->data, buffer->data, buffer->fill);
  block->read_end = buffer->fill;
  buffer->data = block->data;
  buffer->block = block;
}

namespace {

// The window moves to the first unread byte; the block is read on where the window would reach
// past what it holds. A failed read leaves the window with the bytes read before it.
HostError block_refill(HostHandle handle, RecordReadBuffer* buffer) {
  ReadBlock* block = buffer->block;
  std::uint32_t start = static_cast<std::uint32_t>(buffer->data + buffer->position - block->data);
  if (block->capacity - start < buffer->capacity) {
    const std::uint32_t done = block->done_with(block, block->data, start);
    std::memmove(block->data, block->data + done, block->read_end - done);
    block->read_end -= done;
    start -= done;
  }
  HostError error = HostError::OK;
  if (block->read_end - start < buffer->capacity) {
    const std::uint32_t room = block->capacity - block->read_end;
    std::uint32_t got = 0;
    error = host_read(handle, block->data + block->read_end, room, &got);
    if (error == HostError::OK) block->read_end += got > room ? room : got;
  }
  const std::uint32_t available = block->read_end - start;
  buffer->data = block->data + start;
  buffer->position = 0;
  buffer->fill = static_cast<std::uint16_t>(available < buffer->capacity ? available
                                                                           : buffer->capacity);
  return error;
}

}  // namespace

HostError read_buffer_refill(HostHandle handle, RecordReadBuffer* buffer) {
  if (buffer->block != nullptr) return block_refill(handle, buffer);
  std::uint16_t kept = static_cast<std::uint16_t>(buffer->fill - buffer->position);
  if (kept != 0 && buffer->position != 0)
    std::memmove(buffer->data, buffer->data + buffer->position, kept);
  buffer->fill = kept;
  buffer->position = 0;
  std::uint32_t room = static_cast<std::uint32_t>(buffer->capacity - kept);
  if (room == 0) return HostError::OK;
  std::uint32_t got = 0;
  HostError error = host_read(handle, buffer->data + kept, room, &got);
  if (error != HostError::OK) return error;
  if (got > room) got = room;
  buffer->fill = static_cast<std::uint16_t>(kept + got);
  return HostError::OK;
}

bool record_complete(const RecordReadBuffer* buffer) {
  std::uint32_t available = read_buffer_available(buffer);
  return available >= OMF_RECORD_OVERHEAD && available >= record_size(record_at(buffer));
}

void record_advance(RecordReadBuffer* buffer) {
  std::uint32_t next = buffer->position + record_size(record_at(buffer));
  // Only ever called on a complete record; the clamp keeps position <= fill regardless.
  buffer->position = static_cast<std::uint16_t>(next > buffer->fill ? buffer->fill : next);
}

bool record_ensure(HostHandle handle, RecordReadBuffer* buffer) {
  if (record_complete(buffer)) return true;
  (void)read_buffer_refill(handle, buffer);  // a failed read leaves the record incomplete
  return record_complete(buffer);
}

bool write_buffer_put_record(HostHandle handle, RecordWriteBuffer* buffer,
                             const std::uint8_t* record) {
  std::uint32_t size = record_size(record);
  if (static_cast<std::uint32_t>(buffer->capacity - buffer->used) < size &&
      write_buffer_flush(handle, buffer) != HostError::OK)
    return false;
  // Records come from the read buffer, so none is larger than this buffer; refuse one anyway
  // rather than write past the data.
  if (size > buffer->capacity) return false;
  std::memcpy(buffer->data + buffer->used, record, size);
  buffer->used = static_cast<std::uint16_t>(buffer->used + size);
  return true;
}

HostError write_buffer_flush(HostHandle handle, RecordWriteBuffer* buffer) {
  if (buffer->used == 0) return HostError::OK;
  std::uint32_t written = 0;
  HostError error = host_write(handle, buffer->data, buffer->used, &written);
  std::uint32_t asked = buffer->used;
  buffer->used = 0;
  if (error != HostError::OK) return error;
  return written < asked ? HostError::DISK_FULL : HostError::OK;
}
