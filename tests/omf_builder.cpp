// Builds OMF records and libraries for tests. Lengths and checksums are computed here, so a test
// that needs a wrong one states it by editing the bytes it got back.
#include "tests/omf_builder.h"

#include <stdexcept>

namespace omf {

// The mask lets u16() and u32() pass a value with higher bits still set: u16(0x1234) gives the
// bytes 34 12.
std::string u8(std::uint32_t value) { return std::string(1, static_cast<char>(value & 0xFF)); }
std::string u16(std::uint32_t value) { return u8(value) + u8(value >> 8); }
std::string u32(std::uint32_t value) { return u16(value) + u16(value >> 16); }

std::uint32_t u16_at(std::string_view bytes, std::size_t at) {
  if (at + 2 > bytes.size()) throw std::out_of_range("16-bit field beyond the bytes");
  // Each byte goes through uint8_t first, because a signed char of 0x80 or more would otherwise
  // spread ones over the upper bits of the result.
  return static_cast<std::uint8_t>(bytes[at]) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 1])) << 8);
}
std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
  if (at + 4 > bytes.size()) throw std::out_of_range("32-bit field beyond the bytes");
  return u16_at(bytes, at) | (u16_at(bytes, at + 2) << 16);
}

std::string name(std::string_view text) {
  // The length must fit its single byte; 256 would be written as 0 and the text then read as other
  // fields.
  if (text.size() > 255) throw std::invalid_argument("OMF name longer than 255 bytes");
  return u8(static_cast<std::uint32_t>(text.size())) + std::string(text);
}

// The high byte comes first, unlike in u16(), with its top bit marking the two-byte form: 5 gives
// 05, 300 (0x12C) gives 81 2C. Only 15 bits fit, so bits above 0x7FFF are dropped.
std::string index(std::uint32_t value) {
  if (value < 0x80) return u8(value);
  return u8(0x80 | ((value >> 8) & 0x7F)) + u8(value);
}

// A first byte of 0x81, 0x84 or 0x88 announces 2, 3 or 4 length bytes, so a bare byte can go only
// up to 0x80. 128 gives 80, 129 gives 81 81 00, and 70000 (0x11170) gives 84 70 11 01.
std::string communal_length(std::uint32_t value) {
  if (value < 0x81) return u8(value);
  if (value <= 0xFFFF) return u8(0x81) + u16(value);
  if (value <= 0xFFFFFF) return u8(0x84) + u16(value) + u8(value >> 16);
  return u8(0x88) + u32(value);
}

std::string record(std::uint8_t type, std::string_view body) {
  // The 16-bit length field also counts the checksum, which leaves at most 65534 bytes for the
  // body.
  if (body.size() + 1 > 0xFFFF) throw std::invalid_argument("OMF record too long");
  std::string bytes =
      u8(type) + u16(static_cast<std::uint32_t>(body.size() + 1)) + std::string(body);
  // The checksum makes all bytes of the record, type and length included, add up to 0 modulo 256.
  // For modend() the bytes 8A 02 00 00 sum to 0x8C, so the last byte is 0x74.
  std::uint8_t sum = 0;
  for (char c : bytes) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  return bytes + u8(static_cast<std::uint8_t>(-sum));
}

std::string theadr(std::string_view module_name) { return record(0x80, name(module_name)); }
std::string lheadr(std::string_view module_name) { return record(0x82, name(module_name)); }

std::string coment(std::uint8_t comment_class, std::string_view data, std::uint8_t comment_type) {
  return record(0x88, u8(comment_type) + u8(comment_class) + std::string(data));
}

std::string library_module_comment(std::string_view module_name) {
  return coment(0xA3, name(module_name));
}

std::string import_definition(std::string_view internal_name, std::string_view dll_name,
                              std::string_view entry_name) {
  // The second byte tells a reader how the last field is coded: 0 for an entry name, 1 in
  // import_by_ordinal() for a 16-bit number.
  return coment(0xA0, u8(1) + u8(0) + name(internal_name) + name(dll_name) + name(entry_name));
}

std::string import_by_ordinal(std::string_view internal_name, std::string_view dll_name,
                              std::uint16_t ordinal) {
  return coment(0xA0, u8(1) + u8(1) + name(internal_name) + name(dll_name) + u16(ordinal));
}

std::string export_definition(std::string_view exported_name, std::string_view internal_name,
                              std::uint8_t flags) {
  return coment(0xA0, u8(2) + u8(flags) + name(exported_name) + name(internal_name));
}

std::string browse_comment() { return coment(0xAA, "x"); }
std::string easy_omf_comment() { return coment(0xAA, "80386"); }

std::string weak_externals(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs,
                           std::uint8_t comment_class) {
  std::string data;
  // No count is written: the pairs simply run to the end of the record, each index taking one or
  // two bytes by its own value.
  for (const auto& [weak, fallback] : pairs) data += index(weak) + index(fallback);
  return coment(comment_class, data);
}

std::string communal_publics(const std::vector<std::uint32_t>& indices) {
  std::string data;
  for (std::uint32_t i : indices) data += index(i);
  return coment(0xC0, data);
}

static std::string external_record(std::uint8_t type, const std::vector<External>& names) {
  std::string body;
  for (const External& e : names) body += name(e.name) + index(e.type_index);
  return record(type, body);
}
std::string extdef(const std::vector<External>& names) { return external_record(0x8C, names); }
std::string lextdef(const std::vector<External>& names) { return external_record(0xB4, names); }

// The offset width is separate from the record type because easy_omf_pubdef() needs 4-byte offsets
// under type 0x90. Without `wide`, an offset above 0xFFFF keeps only its low 16 bits.
static std::string public_record(std::uint8_t type, const std::vector<Public>& names,
                                 PublicBase base, bool wide) {
  std::string body = index(base.group) + index(base.segment);
  // The frame's presence depends on the segment index alone, so a group with segment 0 still gets
  // one here; comdat() also requires group 0.
  if (base.segment == 0) body += u16(base.frame);
  for (const Public& p : names)
    body += name(p.name) + (wide ? u32(p.offset) : u16(p.offset)) + index(p.type_index);
  return record(type, body);
}

std::string pubdef(const std::vector<Public>& names, PublicBase base) {
  return public_record(0x90, names, base, false);
}
std::string pubdef32(const std::vector<Public>& names, PublicBase base) {
  return public_record(0x91, names, base, true);
}
std::string easy_omf_pubdef(const std::vector<Public>& names, PublicBase base) {
  return public_record(0x90, names, base, true);
}

static std::string communal_record(std::uint8_t type, const std::vector<Communal>& entries) {
  std::string body;
  for (const Communal& c : entries) {
    body += name(c.name) + index(c.type_index) + u8(c.data_type) + communal_length(c.length);
    // Near entries stop after one length. A far one holds two, the element count and then the
    // element size: 10 elements of 4 bytes end in 61 0A 04.
    if (c.data_type == COMMUNAL_FAR) body += communal_length(c.element_size);
  }
  return record(type, body);
}
std::string comdef(const std::vector<Communal>& entries) { return communal_record(0xB0, entries); }
std::string lcomdef(const std::vector<Communal>& entries) {
  return communal_record(0xB8, entries);
}

std::string lnames(const std::vector<std::string>& names) {
  std::string body;
  // Order matters, since other records refer to these names by position from 1; an empty name
  // takes a position too.
  for (const std::string& n : names) body += name(n);
  return record(0x96, body);
}
std::string llnames(const std::vector<std::string>& names) {
  std::string body;
  for (const std::string& n : names) body += name(n);
  return record(0xCA, body);
}

std::string comdat(const Comdat& entry, bool wide) {
  // The fixed zeros are the alignment byte and, after the offset, the type index. `wide` changes
  // both the offset width here and the record type below, so the two stay in step.
  std::string body = u8(entry.flags) + u8(entry.attributes) + u8(0) +
                     (wide ? u32(entry.offset) : u16(entry.offset)) + index(0);
  if ((entry.attributes & 0x0F) == 0) {
    body += index(entry.base.group) + index(entry.base.segment);
    if (entry.base.group == 0 && entry.base.segment == 0) body += u16(entry.base.frame);
  }
  return record(wide ? 0xC3 : 0xC2, body + index(entry.name_index) + entry.data);
}

std::string cextdef(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& names) {
  std::string body;
  for (const auto& [name_index, type_index] : names) body += index(name_index) + index(type_index);
  return record(0xBC, body);
}

std::string alias(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string body;
  for (const auto& [alias_name, substitute] : pairs) body += name(alias_name) + name(substitute);
  return record(0xC6, body);
}

// The last two indices both select the module's first name, so an LNAMES record has to come before
// this one.
std::string segdef(std::uint32_t name_index, std::uint16_t length) {
  // Byte-aligned public segment, no class or overlay name.
  return record(0x98, u8(0x28) + u16(length) + index(name_index) + index(1) + index(1));
}

std::string ledata(std::uint32_t segment_index, std::uint16_t offset, std::string_view data) {
  // With a one-byte segment index, record() accepts at most 65531 data bytes, as the index and
  // offset use 3 of its 65534.
  return record(0xA0, index(segment_index) + u16(offset) + std::string(data));
}

std::string modend(bool wide) { return record(wide ? 0x8B : 0x8A, u8(0)); }

std::string object_module(std::string_view module_name, const std::vector<std::string>& publics) {
  std::string bytes = theadr(module_name);
  // With no names the PUBDEF is left out altogether, not written with an empty list.
  if (!publics.empty()) {
    std::vector<Public> entries;
    for (const std::string& p : publics) entries.push_back({p});
    bytes += pubdef(entries);
  }
  return bytes + modend();
}

std::string code_object(std::string_view header_name, const std::vector<std::string>& publics,
                        const std::vector<std::string>& externals, std::string_view code) {
  std::string bytes = theadr(header_name);
  if (!externals.empty()) {
    std::vector<External> entries;
    for (const std::string& e : externals) entries.push_back({e});
    bytes += extdef(entries);
  }
  // Segment name index 2 picks "_TEXT" from the list just written. This becomes segment 1, which
  // both the default PublicBase and the LEDATA below refer to, so it must precede them.
  bytes += lnames({"", "_TEXT", "CODE"}) + segdef(2, 4);
  if (!publics.empty()) {
    std::vector<Public> entries;
    for (const std::string& p : publics) entries.push_back({p});
    bytes += pubdef(entries);
  }
  return bytes + ledata(1, 0, code) + modend();
}

static void pad_to(std::string& bytes, std::uint32_t alignment) {
  // Alignment 0 is tested first to avoid a division by zero, and bytes already on a boundary gain
  // nothing; 17 bytes at alignment 16 gain 15.
  if (alignment != 0 && bytes.size() % alignment != 0)
    bytes.append(alignment - bytes.size() % alignment, '\0');
}

std::string library(const std::vector<std::string>& modules, const LibraryOptions& options,
                    std::vector<std::uint32_t>* offsets) {
  const std::uint32_t page = options.page_size;
  std::string bytes(16, '\0');
  bytes[0] = static_cast<char>(0xF0);
  // The length field leaves out the type byte and itself, 3 bytes in all, so a 16-byte page stores
  // 13. An override changes only this field; the modules are still laid out by page_size.
  std::uint16_t length =
      options.header_length ? *options.header_length : static_cast<std::uint16_t>(page - 3);
  bytes.replace(1, 2, u16(length));
  bytes[9] = static_cast<char>(options.flags);
  bytes.replace(10, 3, "ZEP");
  pad_to(bytes, page);

  if (offsets) offsets->clear();
  for (const std::string& m : modules) {
    // The previous module is padded by now, so the current size is exactly where this one starts.
    if (offsets) offsets->push_back(static_cast<std::uint32_t>(bytes.size()));
    bytes += m;
    pad_to(bytes, page);
  }
  // Leaving here keeps the dictionary offset and block count in the header at 0, whatever
  // dictionary_blocks says.
  if (!options.end_record) return bytes;

  // End record: type 0xF1 and zero bytes up to the next 512-byte boundary (at least 3 bytes).
  std::uint32_t here = static_cast<std::uint32_t>(bytes.size());
  // At 1040 bytes this gives 496, and at an exact multiple of 512 a full 512. With 510 bytes used
  // in the last block only 2 remain, too few for type and length, so the record grows to 514.
  std::uint32_t end_size = 512 - here % 512;
  if (end_size < 3) end_size += 512;
  bytes += u8(0xF1) + u16(end_size - 3) + std::string(end_size - 3, '\0');

  // Empty dictionary blocks: 37 bucket bytes of 0, then the free-space word offset (38 / 2).
  std::uint32_t dictionary_offset = static_cast<std::uint32_t>(bytes.size());
  for (std::uint16_t b = 0; b < options.dictionary_blocks; ++b) {
    std::string block(512, '\0');
    // Byte 38 is the first one after the buckets and this byte; halving lets any offset in the
    // 512-byte block fit in one byte.
    block[37] = static_cast<char>(38 / 2);
    bytes += block;
  }
  // The dictionary's place is known only now. Both replacements keep the size unchanged, so the
  // offsets already handed out stay valid.
  bytes.replace(3, 4, u32(dictionary_offset));
  bytes.replace(7, 2, u16(options.dictionary_blocks));
  return bytes;
}

std::string library(const std::vector<std::string>& modules, std::uint32_t page_size) {
  LibraryOptions options;
  options.page_size = page_size;
  return library(modules, options);
}

}  // namespace omf
