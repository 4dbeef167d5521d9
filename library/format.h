// The layout of an OMF library file, shared by every reader and writer of the engine:
//   header record (fills the first page) | modules, each on a page boundary | end record (to a
//   512-byte boundary) | dictionary blocks of 512 bytes | extended dictionary (optional).
// All multi-byte fields are little-endian. No other file spells these constants again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/little_endian.h"

// Record types the engine acts on.
inline constexpr std::uint8_t OMF_THEADR = 0x80;
inline constexpr std::uint8_t OMF_LHEADR = 0x82;
inline constexpr std::uint8_t OMF_COMENT = 0x88;
inline constexpr std::uint8_t OMF_MODEND = 0x8A;
inline constexpr std::uint8_t OMF_MODEND32 = 0x8B;
inline constexpr std::uint8_t OMF_EXTDEF = 0x8C;
inline constexpr std::uint8_t OMF_PUBDEF = 0x90;
inline constexpr std::uint8_t OMF_PUBDEF32 = 0x91;
inline constexpr std::uint8_t OMF_LNAMES = 0x96;
inline constexpr std::uint8_t OMF_COMDEF = 0xB0;
inline constexpr std::uint8_t OMF_LEXTDEF = 0xB4;
inline constexpr std::uint8_t OMF_LEXTDEF32 = 0xB5;
inline constexpr std::uint8_t OMF_LCOMDEF = 0xB8;
inline constexpr std::uint8_t OMF_CEXTDEF = 0xBC;
inline constexpr std::uint8_t OMF_COMDAT = 0xC2;
inline constexpr std::uint8_t OMF_COMDAT32 = 0xC3;
inline constexpr std::uint8_t OMF_ALIAS = 0xC6;
inline constexpr std::uint8_t OMF_LLNAMES = 0xCA;
inline constexpr std::uint8_t OMF_LIBRARY_HEADER = 0xF0;
inline constexpr std::uint8_t OMF_LIBRARY_END = 0xF1;
inline constexpr std::uint8_t OMF_EXT_DICTIONARY = 0xF2;

// COMDAT flags: a continuation of the COMDAT before it, and one local to its module.
inline constexpr std::uint8_t COMDAT_FLAG_CONTINUATION = 0x01;
inline constexpr std::uint8_t COMDAT_FLAG_LOCAL = 0x04;
// The attributes' low nibble is the allocation; 0 means a public base follows.
inline constexpr std::uint8_t COMDAT_ALLOCATION_MASK = 0x0F;

// A module ends with its MODEND record, in the 16- or the 32-bit form.
constexpr bool omf_is_modend(std::uint8_t type) {
  return type == OMF_MODEND || type == OMF_MODEND32;
}

// Comment classes.
inline constexpr std::uint8_t COMENT_CLASS_OMF_EXTENSION = 0xA0;  // subtype 1 import, 2 export
inline constexpr std::uint8_t COMENT_SUBTYPE_IMPORT = 0x01;
inline constexpr std::uint8_t COMENT_SUBTYPE_EXPORT = 0x02;
inline constexpr std::uint8_t COMENT_CLASS_LIBRARY_MODULE = 0xA3;
inline constexpr std::uint8_t COMENT_CLASS_WEAK_EXTERNAL = 0xA8;
inline constexpr std::uint8_t COMENT_CLASS_LAZY_EXTERNAL = 0xA9;
inline constexpr std::uint8_t COMENT_CLASS_BROWSE = 0xAA;
// The text of a class 0xAA comment that marks an Easy OMF-386 object (no length byte).
inline constexpr char EASY_OMF_MARK[5] = {'8', '0', '3', '8', '6'};
inline constexpr std::uint8_t COMENT_CLASS_COMMUNAL_PUBLIC = 0xC0;

// An OMF record: type byte, 16-bit length, then `length` bytes whose last is the checksum.
inline constexpr std::size_t OMF_RECORD_OVERHEAD = 3;

// Library header record: 16 bytes, then zeros up to the page size.
inline constexpr std::size_t LIBRARY_HEADER_SIZE = 16;
inline constexpr std::size_t HEADER_OFFSET_LENGTH = 1;             // u16: page size - 3
inline constexpr std::size_t HEADER_OFFSET_DICTIONARY = 3;         // u32: file offset of block 0
inline constexpr std::size_t HEADER_OFFSET_DICTIONARY_BLOCKS = 7;  // u16
inline constexpr std::size_t HEADER_OFFSET_FLAGS = 9;              // bit 0: case-sensitive names
inline constexpr std::size_t HEADER_OFFSET_SIGNATURE = 10;         // "ZEP"
inline constexpr std::size_t HEADER_OFFSET_BROWSE = 13;  // bit 0: some module has browse info
inline constexpr char LIBRARY_SIGNATURE[3] = {'Z', 'E', 'P'};
inline constexpr std::uint8_t LIBRARY_FLAG_CASE_SENSITIVE = 0x01;

inline constexpr std::uint32_t PAGE_SIZE_MIN = 16;
inline constexpr std::uint32_t PAGE_SIZE_MAX = 32768;
inline constexpr std::uint32_t PAGE_SIZE_DEFAULT = 16;
inline constexpr std::uint32_t PAGE_NUMBER_MAX = 65535;

constexpr bool page_size_valid(std::uint32_t size) {
  return size >= PAGE_SIZE_MIN && size <= PAGE_SIZE_MAX && (size & (size - 1)) == 0;
}

// The end record runs to the next 512-byte boundary and is at least 3 bytes long.
inline constexpr std::uint32_t END_RECORD_ALIGNMENT = 512;
constexpr std::uint32_t end_record_size(std::uint32_t offset) {
  std::uint32_t p = END_RECORD_ALIGNMENT - offset % END_RECORD_ALIGNMENT;
  return p < OMF_RECORD_OVERHEAD ? p + END_RECORD_ALIGNMENT : p;
}

// Library-module comment added behind the first record of a module taken from an object file:
// 0x88, length n + 4, 0x00, 0xA3, n, name, checksum: n + 7 bytes.
inline constexpr std::size_t LIBRARY_MODULE_COMMENT_OVERHEAD = 7;

// Dictionary blocks.
inline constexpr std::size_t DICTIONARY_BLOCK_SIZE = 512;
inline constexpr std::size_t DICTIONARY_BUCKETS = 37;
inline constexpr std::size_t DICTIONARY_FREE_BYTE = 37;    // word offset of the free space
inline constexpr std::size_t DICTIONARY_FIRST_ENTRY = 38;  // byte offset of the first entry
inline constexpr std::uint8_t DICTIONARY_BLOCK_FULL = 0xFF;
inline constexpr std::uint32_t DICTIONARY_BLOCKS_MAX = 509;
inline constexpr std::uint32_t DICTIONARY_BLOCKS_NEW = 2;
inline constexpr std::size_t DICTIONARY_BLOCKS_PER_WRITE = 64;
// Entry: length byte, name, 16-bit page; n + 3 bytes rounded up to even.
constexpr std::size_t dictionary_entry_size(std::size_t name_length) {
  return (name_length + 3 + 1) & ~std::size_t{1};
}

// Extended dictionary: 0xF2, L, N, module table (page, list offset) x N, 4 zero bytes, lists.
inline constexpr std::size_t EXT_DICTIONARY_IMAGE_SIZE = 64520;
inline constexpr std::uint32_t EXT_DICTIONARY_WORD_LIMIT = 64511;  // 2 x word index must stay below
