// A linker's view of a library, read independently of the engine's code.
//
// It reads the file the way a linker and an object-module reader would: the header gives the page
// size, the case flag and where the dictionary lies; the modules are walked record by record from
// the page after the header to the end record, and each one's names are collected (module name
// with "!", a THEADR's path cut to the file's name without extension; publics of both
// public-record forms, COMDAT names that are neither local nor continued, alias names, communal
// names made public, import and export names) together with its strong external names (EXTDEF
// and CEXTDEF names that no weak or lazy external names); the dictionary's blocks are read entry by entry. What
// breaks the layout on the way (a header field, a record past the module area, padding, the end
// record, a block's free offset or a stray byte) is recorded as a fault of the view; what the
// names must find in the dictionary is checked in linker_faults.cpp.
//
// Everything read from the file is bounds-checked; a fault is recorded as a readable message.
#include "tests/linker_view.h"

#include <algorithm>
#include <cstdio>

#include "tests/omf_builder.h"

namespace linker_view {
namespace {

constexpr std::uint32_t LINKER_BUCKETS = 37;
constexpr std::uint8_t LINKER_BLOCK_FULL = 0xFF;

std::uint16_t rotate_left(std::uint16_t value, int bits) {
  return static_cast<std::uint16_t>((value << bits) | (value >> (16 - bits)));
}
std::uint16_t rotate_right(std::uint16_t value, int bits) {
  return static_cast<std::uint16_t>((value >> bits) | (value << (16 - bits)));
}

std::uint8_t byte_at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }
using omf::u16_at;
using omf::u32_at;

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool names_equal(std::string_view a, std::string_view b, bool case_sensitive) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (case_sensitive ? a[i] != b[i] : fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool is_prime(std::uint32_t n) {
  if (n < 2) return false;
  for (std::uint32_t d = 2; d * d <= n; ++d) {
    if (n % d == 0) return false;
  }
  return true;
}

// The fields of one record body (without its checksum byte), read with an end that is never
// passed: every read returns false once the body would be overrun.
struct FieldReader {
  std::string_view body;
  std::size_t at = 0;

  std::size_t left() const { return at <= body.size() ? body.size() - at : 0; }
  bool skip(std::size_t n) {
    if (left() < n) return false;
    at += n;
    return true;
  }
  bool byte(std::uint32_t* value) {
    if (left() < 1) return false;
    *value = byte_at(body, at++);
    return true;
  }
  bool index(std::uint32_t* value) {
    std::uint32_t first = 0;
    if (!byte(&first)) return false;
    if ((first & 0x80) == 0) {
      *value = first;
      return true;
    }
    std::uint32_t second = 0;
    if (!byte(&second)) return false;
    *value = ((first & 0x7F) << 8) | second;
    return true;
  }
  bool name(std::string* value) {
    std::uint32_t length = 0;
    if (!byte(&length) || left() < length) return false;
    *value = std::string(body.substr(at, length));
    at += length;
    return true;
  }
  bool communal_length() {
    std::uint32_t prefix = 0;
    if (!byte(&prefix)) return false;
    switch (prefix) {
      case 0x81:
        return skip(2);
      case 0x84:
        return skip(3);
      case 0x88:
        return skip(4);
      default:
        return true;
    }
  }
};

struct Walker {
  const std::string& bytes;
  LibraryView& view;

  void fault(const std::string& text) { view.errors.push_back(text); }

  // One module from `offset`; returns the offset just past its MODEND, or 0 on a fault.
  std::uint32_t read_module(std::uint32_t offset, ModuleView* module) {
    module->offset = offset;
    module->page = static_cast<std::uint16_t>(offset / view.page_size);
    if (offset / view.page_size > 0xFFFF)
      fault("module at offset " + std::to_string(offset) + " is beyond page 65535");

    std::string theadr_name, comment_name;
    bool have_theadr = false, have_comment = false, have_import = false;
    bool easy_omf = false;  // a class 0xAA comment "80386" gives later 0x90 publics 4-byte offsets
    // Every external the module declares, numbered as OMF numbers them (EXTDEF, LEXTDEF, COMDEF,
    // LCOMDEF and CEXTDEF in record order), which a weak or lazy external names; only EXTDEF and
    // CEXTDEF names are looked for in other modules.
    enum class Declared { extdef, cextdef, local };
    std::vector<std::pair<std::string, Declared>> declared;
    std::vector<bool> weak;
    std::vector<std::string> communals;         // COMDEF entry names, in order
    std::vector<std::string> name_list;         // LNAMES and LLNAMES names, in order
    auto listed = [&](std::uint32_t i, std::string* out) {
      if (i == 0 || i > name_list.size()) return false;
      *out = name_list[i - 1];
      return true;
    };

    std::uint32_t at = offset;
    for (;;) {
      if (at + 3 > bytes.size()) {
        fault("module at page " + std::to_string(module->page) + " runs past the end of the file");
        return 0;
      }
      std::uint8_t type = byte_at(bytes, at);
      std::uint32_t length = u16_at(bytes, at + 1);
      if (type < 0x80) {
        fault("module at page " + std::to_string(module->page) + ": record of type " +
              std::to_string(type) + " at offset " + std::to_string(at));
        return 0;
      }
      if (length == 0 || at + 3 + length > bytes.size() ||
          at + 3 + length > view.dictionary_offset) {
        fault("module at page " + std::to_string(module->page) + ": record at offset " +
              std::to_string(at) + " runs past the module area");
        return 0;
      }
      std::string_view record(bytes.data() + at, 3 + length);
      FieldReader r{record.substr(3, length - 1)};
      switch (type) {
        case 0x80:
        case 0x82:
          if (!have_theadr && r.name(&theadr_name)) have_theadr = true;
          break;
        case 0x88: {
          std::uint32_t comment_type = 0, comment_class = 0;
          if (!r.byte(&comment_type) || !r.byte(&comment_class)) break;
          if (comment_class == 0xA0) {
            std::uint32_t subtype = 0, flag = 0;
            if (!r.byte(&subtype) || !r.byte(&flag)) break;
            std::string first, second;
            if (subtype == 1 && r.name(&first)) {
              std::string cut = first.substr(0, first.find('\x07'));
              // An empty name (one that begins with 0x07) names nothing, not even the module.
              if (!cut.empty()) {
                module->names.push_back({cut, NameKind::import_name});
                have_import = true;
              }
            } else if (subtype == 2 && r.name(&first) && r.name(&second) && !second.empty()) {
              module->names.push_back({first, NameKind::export_name});
            }
          } else if (comment_class == 0xA3) {
            if (r.name(&comment_name)) have_comment = true;
            unsigned sum = 0;
            for (char c : record) sum += static_cast<unsigned char>(c);
            if (byte_at(record, record.size() - 1) != 0 && sum % 256 != 0) {
              fault("module at page " + std::to_string(module->page) + ": library-module comment " +
                    shown_name(comment_name) + " has a wrong checksum");
            }
          } else if (comment_class == 0xA8 || comment_class == 0xA9) {
            while (r.left() >= 1) {
              std::uint32_t weak_index = 0, default_index = 0;
              if (!r.index(&weak_index) || !r.index(&default_index)) break;
              std::size_t i = weak_index == 0 ? 0 : weak_index - 1;
              if (i < weak.size()) weak[i] = true;
            }
          } else if (comment_class == 0xAA) {
            module->browse = true;
            if (r.body.substr(r.at) == "80386") easy_omf = true;
          } else if (comment_class == 0xC0) {
            // The walk over the stored communal entries only moves forward.
            std::size_t standing = 1;
            while (r.left() >= 1 && !communals.empty()) {
              std::uint32_t wanted = 0;
              if (!r.index(&wanted)) break;
              standing = std::max<std::size_t>(standing, wanted);
              if (standing > communals.size()) break;
              module->names.push_back({communals[standing - 1], NameKind::public_name});
            }
          }
          break;
        }
        case 0x8C:
          while (r.left() >= 1) {
            std::string name;
            std::uint32_t type_index = 0;
            if (!r.name(&name) || !r.index(&type_index)) break;
            declared.push_back({name, Declared::extdef});
            weak.push_back(false);
          }
          break;
        case 0x90:
        case 0x91: {
          // The base frame follows only a segment index written as the single byte 0.
          std::uint32_t group = 0, segment_first = 0, segment_second = 0;
          if (!r.index(&group) || !r.byte(&segment_first)) break;
          if ((segment_first & 0x80) != 0 && !r.byte(&segment_second)) break;
          if (segment_first == 0 && !r.skip(2)) break;
          while (r.left() >= 1) {
            std::string name;
            std::uint32_t type_index = 0;
            if (!r.name(&name) || !r.skip(type == 0x90 && !easy_omf ? 2 : 4) ||
                !r.index(&type_index))
              break;
            module->names.push_back({name, NameKind::public_name});
          }
          break;
        }
        case 0x96:
        case 0xCA:
          while (r.left() >= 1) {
            std::string name;
            if (!r.name(&name)) break;
            name_list.push_back(name);
          }
          break;
        case 0xC2:
        case 0xC3: {
          // Flags, attributes, align, offset, type, a public base for explicit allocation, name.
          std::uint32_t flags = 0, attributes = 0, align = 0, type_index = 0, name_index = 0;
          if (!r.byte(&flags) || !r.byte(&attributes) || !r.byte(&align) ||
              !r.skip(type == 0xC2 ? 2 : 4) || !r.index(&type_index))
            break;
          if ((attributes & 0x0F) == 0) {
            std::uint32_t group = 0, segment = 0;
            if (!r.index(&group) || !r.index(&segment)) break;
            if (group == 0 && segment == 0 && !r.skip(2)) break;
          }
          std::string name;
          if (!r.index(&name_index) || !listed(name_index, &name)) break;
          if ((flags & 0x05) == 0) module->names.push_back({name, NameKind::public_name});
          break;
        }
        case 0xBC:
          while (r.left() >= 1) {
            std::uint32_t name_index = 0, type_index = 0;
            std::string name;
            if (!r.index(&name_index) || !r.index(&type_index) || !listed(name_index, &name)) break;
            declared.push_back({name, Declared::cextdef});
            weak.push_back(false);
          }
          break;
        case 0xC6:
          while (r.left() >= 1) {
            std::string alias, substitute;
            if (!r.name(&alias) || !r.name(&substitute)) break;
            module->names.push_back({alias, NameKind::public_name});
          }
          break;
        case 0xB0:
        case 0xB8:
          while (r.left() >= 1) {
            std::string name;
            std::uint32_t type_index = 0, data_type = 0;
            if (!r.name(&name) || !r.index(&type_index) || !r.byte(&data_type) ||
                !r.communal_length())
              break;
            if (data_type == 0x61 && !r.communal_length()) break;
            if (type == 0xB0) communals.push_back(name);
            declared.push_back({name, Declared::local});
            weak.push_back(false);
          }
          break;
        case 0xB4:
        case 0xB5:
          while (r.left() >= 1) {
            std::string name;
            std::uint32_t type_index = 0;
            if (!r.name(&name) || !r.index(&type_index)) break;
            declared.push_back({name, Declared::local});
            weak.push_back(false);
          }
          break;
        default:
          break;
      }
      at += 3 + length;
      if (type == 0x8A || type == 0x8B) break;
    }

    // Naming precedence: library-module comment, then an import definition, then THEADR.
    // A 255-byte name leaves no room for the "!" marker; the library holds its first 254 bytes.
    const std::string* module_name = nullptr;
    if (have_comment) {
      module_name = &comment_name;
    } else if (!have_import && have_theadr) {
      // THEADR holds the source file's path: the module is named by the bytes after its last
      // '\\', '/' or ':', up to the last '.' among them unless that is their first byte.
      std::size_t start = theadr_name.find_last_of("\\/:");
      start = start == std::string::npos ? 0 : start + 1;
      std::size_t end = theadr_name.rfind('.');
      if (end == std::string::npos || end <= start) end = theadr_name.size();
      theadr_name = theadr_name.substr(start, end - start);
      module_name = &theadr_name;
    } else if (!have_import) {
      fault("module at page " + std::to_string(module->page) + " has no name");
    }
    if (module_name)
      module->names.push_back({module_name->substr(0, 254) + "!", NameKind::module_name});
    for (Declared kind : {Declared::extdef, Declared::cextdef}) {
      for (std::size_t i = 0; i < declared.size(); ++i) {
        if (declared[i].second == kind && !weak[i])
          module->strong_externals.push_back(declared[i].first);
      }
    }
    module->size = at - offset;
    return at;
  }

  void read_modules() {
    std::uint32_t at = view.page_size;
    for (;;) {
      if (at >= bytes.size() || at >= view.dictionary_offset) {
        fault("no end record before the dictionary (module area ends at " + std::to_string(at) +
              ")");
        return;
      }
      if (byte_at(bytes, at) == 0xF1) break;
      ModuleView module;
      std::uint32_t end = read_module(at, &module);
      if (end == 0) return;
      view.modules.push_back(module);
      std::uint32_t next = (end + view.page_size - 1) / view.page_size * view.page_size;
      for (std::uint32_t i = end; i < next && i < bytes.size(); ++i) {
        if (bytes[i] != 0) {
          fault("padding after the module at page " + std::to_string(module.page) + " is not zero");
          break;
        }
      }
      at = next;
    }
    view.end_record_offset = at;
    std::uint32_t expected = 512 - at % 512;
    if (expected < 3) expected += 512;
    if (at + 3 > bytes.size()) {
      fault("end record is cut off");
      return;
    }
    std::uint32_t length = u16_at(bytes, at + 1);
    if (length + 3 != expected) {
      fault("end record at " + std::to_string(at) + " has length " + std::to_string(length) +
            ", expected " + std::to_string(expected - 3));
    }
    if (at + length + 3 != view.dictionary_offset) {
      fault("end record ends at " + std::to_string(at + length + 3) +
            " but the dictionary starts at " + std::to_string(view.dictionary_offset));
    }
    for (std::uint32_t i = at + 3; i < at + 3 + length && i < bytes.size(); ++i) {
      if (bytes[i] != 0) {
        fault("end record holds a non-zero byte at " + std::to_string(i));
        break;
      }
    }
  }

  // Entries lie back to back from byte 38, each its length + 3 rounded up to even; the free
  // byte points behind the last one unless the block is marked full; all other bytes are zero.
  void read_dictionary() {
    for (std::uint32_t block = 0; block < view.dictionary_blocks; ++block) {
      std::string_view b(bytes.data() + view.dictionary_offset + block * LINKER_BLOCK_BYTES,
                         LINKER_BLOCK_BYTES);
      std::string where = "dictionary block " + std::to_string(block);
      std::uint8_t free_word = byte_at(b, LINKER_BUCKETS);
      bool full = free_word == LINKER_BLOCK_FULL;
      std::vector<bool> used(LINKER_BLOCK_BYTES, false);
      std::fill(used.begin(), used.begin() + 38, true);
      std::uint32_t entry_bytes = 0;
      for (std::uint32_t bucket = 0; bucket < LINKER_BUCKETS; ++bucket) {
        std::uint32_t word = byte_at(b, bucket);
        if (word == 0) continue;
        std::uint32_t start = word * 2;
        std::uint32_t length = start < LINKER_BLOCK_BYTES ? byte_at(b, start) : 0;
        std::uint32_t end = start + 1 + length + 2;
        if (start < 38 || end > LINKER_BLOCK_BYTES || (!full && end > free_word * 2u)) {
          fault(where + " bucket " + std::to_string(bucket) +
                " points at a misplaced entry (offset " + std::to_string(start) + ")");
          continue;
        }
        for (std::uint32_t i = start; i < end; ++i) {
          if (used[i]) {
            fault(where + " bucket " + std::to_string(bucket) + ": its entry overlaps another");
            break;
          }
          used[i] = true;
        }
        entry_bytes += (end - start + 1) & ~1u;
        view.entries.push_back({std::string(b.substr(start + 1, length)),
                                static_cast<std::uint16_t>(u16_at(b, start + 1 + length)), block,
                                bucket});
      }
      if (!full && free_word * 2u != 38 + entry_bytes) {
        fault(where + " has free offset " + std::to_string(free_word * 2) +
              " but its entries end at " + std::to_string(38 + entry_bytes));
      }
      for (std::uint32_t i = 38; i < LINKER_BLOCK_BYTES; ++i) {
        if (!used[i] && b[i] != 0) {
          fault(where + " holds a stray byte at offset " + std::to_string(i));
          break;
        }
      }
    }
  }
};

}  // namespace

std::string folded_name(std::string_view name, bool case_sensitive) {
  std::string out(name);
  if (!case_sensitive) std::transform(out.begin(), out.end(), out.begin(), fold);
  return out;
}

std::string shown_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && c != '"' && c != '\\') {
      out += c;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    }
  }
  return out + "\"";
}

NameHash hash_name(std::string_view name, std::uint32_t blocks) {
  // The length byte counts as the first character: the front walk reads it and all but the last
  // character, the back walk reads the characters from the last to the first.
  std::string text(1, static_cast<char>(name.size() & 0xFF));
  text.append(name);
  std::uint16_t block = 0, block_step = 0, bucket = 0, bucket_step = 0;
  std::size_t front = 0, back = name.size();
  for (std::size_t i = 0; i < name.size(); ++i, ++front, --back) {
    std::uint16_t from_front = byte_at(text, front) | 0x20;
    std::uint16_t from_back = byte_at(text, back) | 0x20;
    block = rotate_left(block, 2) ^ from_front;
    bucket_step = rotate_right(bucket_step, 2) ^ from_front;
    bucket = rotate_right(bucket, 2) ^ from_back;
    block_step = rotate_left(block_step, 2) ^ from_back;
  }
  if (name.empty()) block = bucket_step = 0x20;  // the length byte alone, on the front walk
  NameHash h;
  h.block = static_cast<std::uint16_t>(block % blocks);
  h.block_step = static_cast<std::uint16_t>(block_step % blocks);
  if (h.block_step == 0) h.block_step = 1;
  h.bucket = static_cast<std::uint16_t>(bucket % LINKER_BUCKETS);
  h.bucket_step = static_cast<std::uint16_t>(bucket_step % LINKER_BUCKETS);
  if (h.bucket_step == 0) h.bucket_step = 1;
  return h;
}

ProbeResult probe_dictionary(std::string_view dictionary, std::uint32_t blocks,
                             std::string_view name, bool case_sensitive, Probe probe) {
  ProbeResult result;
  if (blocks == 0 || dictionary.size() < std::size_t{blocks} * LINKER_BLOCK_BYTES) return result;
  NameHash h = hash_name(name, blocks);
  std::uint32_t block = h.block;
  std::uint32_t bucket = h.bucket;
  for (std::uint32_t tried = 0; tried < blocks; ++tried) {
    std::string_view b = dictionary.substr(block * LINKER_BLOCK_BYTES, LINKER_BLOCK_BYTES);
    bool full = byte_at(b, LINKER_BUCKETS) == LINKER_BLOCK_FULL;
    if (probe == Probe::standard) bucket = h.bucket;
    for (std::uint32_t n = 0; n < LINKER_BUCKETS; ++n) {
      std::uint32_t word = byte_at(b, bucket);
      if (word == 0) {
        if (!full) return result;
        break;
      }
      std::uint32_t start = word * 2;
      if (start < LINKER_BLOCK_BYTES) {
        std::uint32_t length = byte_at(b, start);
        if (start + 3 + length <= LINKER_BLOCK_BYTES &&
            names_equal(b.substr(start + 1, length), name, case_sensitive)) {
          result.found = true;
          result.stored_name = std::string(b.substr(start + 1, length));
          result.page = static_cast<std::uint16_t>(u16_at(b, start + 1 + length));
          return result;
        }
      }
      bucket = (bucket + h.bucket_step) % LINKER_BUCKETS;
    }
    block = (block + h.block_step) % blocks;
  }
  return result;
}

LibraryView read_library(const std::string& bytes) {
  LibraryView view;
  Walker walker{bytes, view};
  if (bytes.size() < 16 || byte_at(bytes, 0) != 0xF0) {
    walker.fault("no library header record (file of " + std::to_string(bytes.size()) + " bytes)");
    return view;
  }
  view.page_size = u16_at(bytes, 1) + 3;
  view.dictionary_offset = u32_at(bytes, 3);
  view.dictionary_blocks = u16_at(bytes, 7);
  view.flags = byte_at(bytes, 9);
  if (view.page_size < 16 || view.page_size > 32768 ||
      (view.page_size & (view.page_size - 1)) != 0) {
    walker.fault("page size " + std::to_string(view.page_size) +
                 " is not a power of two from 16 to 32768");
    return view;
  }
  if (bytes.compare(10, 3, "ZEP") != 0) walker.fault("header signature is not ZEP");
  if ((view.flags & ~1u) != 0) walker.fault("header flags byte is " + std::to_string(view.flags));
  if (u16_at(bytes, 14) != 0 || (byte_at(bytes, 13) & ~1u) != 0)
    walker.fault("header bytes 13 to 15 hold stray bits");
  for (std::uint32_t i = 16; i < view.page_size && i < bytes.size(); ++i) {
    if (bytes[i] != 0) {
      walker.fault("header page holds a non-zero byte at " + std::to_string(i));
      break;
    }
  }
  if (view.dictionary_offset % 512 != 0) {
    walker.fault("dictionary offset " + std::to_string(view.dictionary_offset) +
                 " is not a multiple of 512");
  }
  if (!is_prime(view.dictionary_blocks) || view.dictionary_blocks > 509) {
    walker.fault("dictionary block count " + std::to_string(view.dictionary_blocks) +
                 " is not a prime from 2 to 509");
  }
  std::uint64_t dictionary_end = std::uint64_t{view.dictionary_offset} +
                                 std::uint64_t{view.dictionary_blocks} * LINKER_BLOCK_BYTES;
  if (view.dictionary_offset < view.page_size || dictionary_end > bytes.size()) {
    walker.fault("dictionary (offset " + std::to_string(view.dictionary_offset) + ", " +
                 std::to_string(view.dictionary_blocks) + " blocks) lies outside the file of " +
                 std::to_string(bytes.size()) + " bytes");
    return view;
  }
  view.dictionary_in_file = true;
  walker.read_modules();
  walker.read_dictionary();

  bool any_browse = std::any_of(view.modules.begin(), view.modules.end(),
                                [](const ModuleView& m) { return m.browse; });
  if (any_browse != ((byte_at(bytes, 13) & 1) != 0)) {
    walker.fault(std::string("header browse bit is ") +
                 ((byte_at(bytes, 13) & 1) ? "set" : "clear") + " but " +
                 (any_browse ? "a module" : "no module") + " carries browse information");
  }

  if (dictionary_end < bytes.size()) {
    std::string_view rest(bytes.data() + dictionary_end, bytes.size() - dictionary_end);
    if (rest.size() < 3 || byte_at(rest, 0) != 0xF2) {
      walker.fault(std::to_string(rest.size()) +
                   " bytes after the dictionary are no extended dictionary");
    } else if (u16_at(rest, 1) + 3 != rest.size()) {
      walker.fault("extended dictionary length " + std::to_string(u16_at(rest, 1)) +
                   " does not match the " + std::to_string(rest.size() - 3) +
                   " bytes that follow it");
    } else {
      view.has_ext_dictionary = true;
      view.ext_dictionary = std::string(rest);
    }
  }
  return view;
}

std::vector<std::vector<std::uint16_t>> ext_dictionary_lists(const LibraryView& view) {
  std::vector<std::vector<std::uint16_t>> lists;
  const std::string& rec = view.ext_dictionary;
  if (!view.has_ext_dictionary || rec.size() < 5) return lists;
  std::size_t n = u16_at(rec, 3);
  std::string_view words(rec.data() + 5, rec.size() - 5);
  std::size_t count = words.size() / 2;
  for (std::size_t m = 0; m < n && 2 * m + 1 < count; ++m) {
    std::size_t at = u16_at(words, 2 * (2 * m + 1)) / 2;
    std::vector<std::uint16_t> list;
    for (std::size_t i = 0; at < count && i < u16_at(words, 2 * at) && at + 1 + i < count; ++i) {
      list.push_back(static_cast<std::uint16_t>(u16_at(words, 2 * (at + 1 + i))));
    }
    lists.push_back(list);
  }
  return lists;
}

std::string module_bytes(const std::string& library_bytes, const ModuleView& module) {
  if (module.offset > library_bytes.size()) return {};
  return library_bytes.substr(module.offset, module.size);
}

std::string object_records(const std::string& module_records) {
  std::string out;
  std::size_t at = 0;
  while (at + 3 <= module_records.size()) {
    std::size_t end = std::min(module_records.size(), at + 3 + omf::u16_at(module_records, at + 1));
    bool library_comment = byte_at(module_records, at) == 0x88 && end > at + 4 &&
                           byte_at(module_records, at + 4) == 0xA3;
    if (!library_comment) out.append(module_records, at, end - at);
    at = end;
  }
  return out;
}

std::set<std::pair<std::string, std::uint16_t>> dictionary_entry_set(
    const std::string& library_bytes) {
  std::set<std::pair<std::string, std::uint16_t>> out;
  for (const DictionaryEntry& e : read_library(library_bytes).entries) out.insert({e.name, e.page});
  return out;
}

}  // namespace linker_view
