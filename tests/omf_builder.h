// The one maker of OMF test input. Every function returns bytes in a std::string, so a test can
// spell an object module as a sum of records:
//
//   std::string a = omf::theadr("a") + omf::pubdef({{"_main", 0}}) + omf::modend();
//   write_file(dir.file("a.obj"), a);
//   write_file(dir.file("x.lib"), omf::library({a, b}, 32));
//
// Each record gets its length field and checksum. library() lays out a page-structured library
// (header page, modules on page boundaries, end record to 512 bytes, empty dictionary blocks);
// its options allow the broken layouts tests need. It is a fixture maker, not a librarian: it
// computes no dictionary entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omf {

// Byte-level pieces.
std::string u8(std::uint32_t value);
std::string u16(std::uint32_t value);
std::string u32(std::uint32_t value);
std::string name(std::string_view text);  // length byte, then the text (at most 255 bytes)
std::string index(std::uint32_t value);   // one byte below 128, else two
std::string communal_length(std::uint32_t value);
// A little-endian field read back from bytes a test holds (a record, a library); `at` + 2 or + 4
// must lie within them.
std::uint32_t u16_at(std::string_view bytes, std::size_t at);
std::uint32_t u32_at(std::string_view bytes, std::size_t at);

// A record of `type` around `body`: type, length (body + checksum), body, checksum.
std::string record(std::uint8_t type, std::string_view body);

// Records.
std::string theadr(std::string_view module_name);
std::string lheadr(std::string_view module_name);
std::string coment(std::uint8_t comment_class, std::string_view data,
                   std::uint8_t comment_type = 0);
std::string library_module_comment(std::string_view module_name);  // class 0xA3
std::string import_definition(std::string_view internal_name, std::string_view dll_name,
                              std::string_view entry_name);  // 0xA0 subtype 1
std::string import_by_ordinal(std::string_view internal_name, std::string_view dll_name,
                              std::uint16_t ordinal);
std::string export_definition(std::string_view exported_name, std::string_view internal_name,
                              std::uint8_t flags = 0);  // 0xA0 subtype 2
std::string browse_comment();                           // class 0xAA
std::string easy_omf_comment();                         // class 0xAA, "80386": 32-bit 0x90 publics
std::string weak_externals(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs,
                           std::uint8_t comment_class = 0xA8);  // 0xA9: lazy externals
std::string communal_publics(const std::vector<std::uint32_t>& indices);  // class 0xC0

struct External {
  std::string name;
  std::uint32_t type_index = 0;
};
std::string extdef(const std::vector<External>& names);
std::string lextdef(const std::vector<External>& names);  // 0xB4, local externals

struct Public {
  std::string name;
  std::uint32_t offset = 0;
  std::uint32_t type_index = 0;
};
struct PublicBase {
  std::uint32_t group = 0;
  std::uint32_t segment = 1;
  std::uint16_t frame = 0;  // written only when segment is 0
};
std::string pubdef(const std::vector<Public>& names, PublicBase base = {});    // 0x90
std::string pubdef32(const std::vector<Public>& names, PublicBase base = {});  // 0x91
// 0x90 with 4-byte offsets, as objects behind easy_omf_comment() write it.
std::string easy_omf_pubdef(const std::vector<Public>& names, PublicBase base = {});

inline constexpr std::uint8_t COMMUNAL_NEAR = 0x62;
inline constexpr std::uint8_t COMMUNAL_FAR = 0x61;
struct Communal {
  std::string name;
  std::uint32_t length = 1;  // near: size in bytes; far: number of elements
  std::uint8_t data_type = COMMUNAL_NEAR;
  std::uint32_t element_size = 1;  // far only
  std::uint32_t type_index = 0;
};
std::string comdef(const std::vector<Communal>& entries);
std::string lcomdef(const std::vector<Communal>& entries);  // 0xB8, local communals

// COMDAT (0xC2, or 0xC3 with `wide`): `name_index` counts LNAMES and LLNAMES names from 1.
inline constexpr std::uint8_t COMDAT_CONTINUATION = 0x01;
inline constexpr std::uint8_t COMDAT_LOCAL = 0x04;
struct Comdat {
  std::uint32_t name_index = 1;
  std::uint8_t flags = 0;
  std::uint8_t attributes = 0;  // low nibble 0: a public base is written
  std::uint32_t offset = 0;
  PublicBase base = {};  // the frame is written when group and segment are both 0
  std::string data = "d";
};
std::string comdat(const Comdat& entry, bool wide = false);
// CEXTDEF: pairs of a name index and a type index.
std::string cextdef(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& names);
// ALIAS: pairs of alias name and substitute name.
std::string alias(const std::vector<std::pair<std::string, std::string>>& pairs);

// Filler a linker would want; the librarian only counts them (and keeps the names for COMDAT
// and CEXTDEF indices).
std::string lnames(const std::vector<std::string>& names);
std::string llnames(const std::vector<std::string>& names);
std::string segdef(std::uint32_t name_index, std::uint16_t length);
std::string ledata(std::uint32_t segment_index, std::uint16_t offset, std::string_view data);
std::string modend(bool wide = false);

// A whole module: THEADR, one public per name, MODEND.
std::string object_module(std::string_view module_name,
                          const std::vector<std::string>& publics = {});

// An object as an assembler writes one: THEADR `header_name`, the externals (if any), a code
// segment holding `code`, one public per name at offset 0 (if any), MODEND.
std::string code_object(std::string_view header_name, const std::vector<std::string>& publics,
                        const std::vector<std::string>& externals = {},
                        std::string_view code = "\x90\xC3");

// Set fields by name on a variable (designated initialisers warn about the fields left out).
struct LibraryOptions {
  std::uint32_t page_size = 16;
  std::uint8_t flags = 0;                      // header byte 9 (bit 0: case-sensitive)
  std::uint16_t dictionary_blocks = 1;         // empty blocks written after the end record
  std::optional<std::uint16_t> header_length;  // raw length field instead of page_size - 3
  bool end_record = true;                      // false: the modules run to the end of file
};
// Modules are placed on page boundaries in the order given; `offsets` (if not null) receives
// the file offset of each one.
std::string library(const std::vector<std::string>& modules, const LibraryOptions& options,
                    std::vector<std::uint32_t>* offsets = nullptr);
std::string library(const std::vector<std::string>& modules, std::uint32_t page_size = 16);

}  // namespace omf
