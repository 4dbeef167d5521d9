// The listing file: a plain text account of the library as the run leaves it, with CR LF line
// ends (written to the console, CON, it is console text with LF line ends). A head (banner,
// library name, detail level) is followed by one block per module: its number, name, offset and
// size in the library, its public names (newest first) and its external names. From level 2 on,
// each external name shows the module of the library that defines it; level 3 adds the
// library's totals and every module's dependencies from the extended dictionary.
//
// Mangled C++ names get a second line with their readable form when the demangler module can be
// loaded; without it the publics are packed two to an 80-byte line instead.
//
// Lines are assembled in one fixed buffer of 255 blanks and CR LF, which sets the longest pieces:
// 250 bytes of a name behind its 5 blanks, 247 bytes of a readable form inside "[...]" behind its
// 6 blanks. The text streams through the context's write buffer into the file; a write that fails
// on the way is reported once, and the listing goes on so that the file holds what could be
// written.
#include "library/listing.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "base/messages.h"
#include "kestral/kestral.h"
#include "library/ext_dictionary.h"
#include "library/format.h"
#include "library/writer.h"

namespace {

constexpr std::size_t LINE_TEXT = 255;  // blanks; CR LF go behind the last byte written
constexpr std::size_t LINE_SIZE = LINE_TEXT + 2;
constexpr std::size_t NAME_COLUMN = 5;
constexpr std::size_t NAME_SHOWN = 250;
constexpr std::size_t BRACKET_COLUMN = 6;
constexpr std::size_t FORM_SHOWN = 247;
// Without the demangler, publics go two to an 80-byte line; at levels 2 and 3 an external name
// this short shares its line with the reference to its defining module.
constexpr std::size_t SHORT_NAME = 35;
constexpr std::size_t SECOND_NAME_COLUMN = 43;
constexpr std::size_t PACKED_LINE_END = 78;
// The reference: "<- 00001:beta" from column 40, at most 29 bytes of the module's name.
constexpr std::size_t REFERENCE_COLUMN = 40;
constexpr std::size_t REFERENCE_NAME = 29;
// A readable form this short fits in brackets before the reference column.
constexpr std::size_t SHORT_FORM = 32;
// Continued lines of a dependency list start under its first number.
constexpr std::string_view DEPENDENCY_INDENT = "                      ";
static_assert(DEPENDENCY_INDENT.size() == 22);
constexpr std::size_t DEPENDENCIES_PER_LINE = 9;
constexpr std::size_t MESSAGE_TEXT_SIZE = 330;
constexpr std::uint32_t LONGEST_NAME = 255;

// Text of a number without sign, filled with leading zeros to `width`: at most 10 digits and a NUL.
struct NumberText {
  char text[12];
};

NumberText number_text(std::uint32_t value, int base, int width) {
  char digits[10];
  const int count =
      static_cast<int>(std::to_chars(digits, digits + sizeof digits, value, base).ptr - digits);
  NumberText out{};
  int at = 0;
  for (int fill = count; fill < width; ++fill) out.text[at++] = '0';
  for (int i = 0; i < count; ++i) out.text[at++] = digits[i];
  out.text[at] = '\0';
  return out;
}
NumberText decimal(std::uint32_t value, int width = 1) { return number_text(value, 10, width); }
NumberText hex(std::uint32_t value, int width = 1) { return number_text(value, 16, width); }

// The demangler module, when it loaded with all three entry points; held for one listing.
struct Demangler {
  void* module = nullptr;
  KestralDemangle demangle = nullptr;
  KestralText text = nullptr;
  KestralErase erase = nullptr;

  // No module name: no demangler.
  explicit Demangler(const char* module_name) {
    if (module_name != nullptr) load(module_name);
  }
  ~Demangler() {
    if (module != nullptr) host_free_module(module);
  }
  Demangler(const Demangler&) = delete;
  Demangler& operator=(const Demangler&) = delete;

  bool available() const { return erase != nullptr; }

 private:
  void load(const char* module_name) {
    module = host_load_module(module_name);
    if (module == nullptr) return;
    auto found_demangle =
        reinterpret_cast<KestralDemangle>(host_find_entry(module, KESTRAL_ENTRY_DEMANGLE));
    if (found_demangle == nullptr) return;
    auto found_text = reinterpret_cast<KestralText>(host_find_entry(module, KESTRAL_ENTRY_TEXT));
    if (found_text == nullptr) return;
    auto found_erase = reinterpret_cast<KestralErase>(host_find_entry(module, KESTRAL_ENTRY_ERASE));
    if (found_erase == nullptr) return;
    demangle = found_demangle;
    text = found_text;
    erase = found_erase;
  }
};

// A readable form held for one name; released when it goes out of scope.
class ReadableForm {
 public:
  ReadableForm(const Demangler& demangler, const char* name, std::size_t length)
      : demangler_(demangler) {
    if (!demangler.available()) return;
    // The module gets a copy, so that nothing it does can reach the model.
    char copy[LONGEST_NAME + 1];
    length = std::min<std::size_t>(length, LONGEST_NAME);
    std::memcpy(copy, name, length);
    copy[length] = '\0';
    char* unused = nullptr;
    handle_ = demangler.demangle(copy, &unused, KESTRAL_FULL_FORM);
    if (handle_ != nullptr) {
      const char* form = demangler.text(handle_);
      text_ = form != nullptr ? std::string_view(form) : std::string_view();
    }
  }
  ~ReadableForm() {
    if (handle_ != nullptr) demangler_.erase(handle_);
  }
  ReadableForm(const ReadableForm&) = delete;
  ReadableForm& operator=(const ReadableForm&) = delete;

  bool present() const { return handle_ != nullptr; }
  std::string_view text() const { return text_; }

 private:
  const Demangler& demangler_;
  void* handle_ = nullptr;
  std::string_view text_;
};

// The fixed line buffer: blanks, pieces placed by column, CR LF behind the last byte written.
class Line {
 public:
  Line() { std::memset(bytes_, ' ', LINE_TEXT); }

  void put(std::size_t column, std::string_view text, std::size_t longest) {
    std::size_t length = std::min({text.size(), longest, LINE_TEXT - column});
    if (length == 0) return;
    std::memcpy(bytes_ + column, text.data(), length);
    end_ = std::max(end_, column + length);
  }

  // Writes the line, its CR LF at `end` or right behind the last byte written if that is later,
  // and blanks the buffer again.
  void emit(ListingFile* file, std::size_t end = 0) {
    end = std::max(end, end_);
    bytes_[end] = '\r';
    bytes_[end + 1] = '\n';
    listing_append(file, bytes_, static_cast<std::uint16_t>(end + 2));
    std::memset(bytes_, ' ', LINE_SIZE);
    end_ = 0;
  }

  void put_name(std::string_view name) { put(NAME_COLUMN, name, NAME_SHOWN); }

  void put_bracketed(std::string_view form) {
    put(BRACKET_COLUMN, "[", 1);
    put(BRACKET_COLUMN + 1, form, FORM_SHOWN);
    put(end_, "]", 1);
  }

  void put_reference(const ModuleEntry* module) {
    put(REFERENCE_COLUMN, "<-", 2);
    put(REFERENCE_COLUMN + 3, decimal(module->ordinal, 5).text, 5);
    put(REFERENCE_COLUMN + 8, ":", 1);
    put(REFERENCE_COLUMN + 9, module_shown_name(module), REFERENCE_NAME);
  }

 private:
  char bytes_[LINE_SIZE];
  std::size_t end_ = 0;
};

void append_text(ListingFile* file, std::string_view text) {
  listing_append(file, text.data(), static_cast<std::uint16_t>(text.size()));
}

void write_head(ListingFile* file, std::uint16_t level, const char* library_name) {
  listing_append_message(file, MessageId::BANNER, nullptr);
  listing_append_message(file, MessageId::LISTING_LIBRARY_NAME, library_name);
  listing_append_message(file, MessageId::LISTING_DETAIL_LEVEL, decimal(level).text);
  append_text(file, "\r\n\n");
}

void write_module_line(ListingFile* file, const ModuleEntry* module, std::uint32_t number,
                       std::uint32_t page_size) {
  append_text(file, decimal(number, 5).text);
  append_text(file, ":");
  append_text(file, module_shown_name(module));
  listing_append_message(file, MessageId::LISTING_OFFSET, hex(module->page * page_size, 8).text);
  listing_append_message(file, MessageId::LISTING_SIZE, hex(module_written_size(module), 8).text);
  append_text(file, "):\r\n");
}

// The bracket line of a name that has a readable form.
void write_form_line(ListingFile* file, Line& line, const ReadableForm& form) {
  if (!form.present()) return;
  line.put_bracketed(form.text());
  line.emit(file);
}

void write_publics(ListingFile* file, Line& line, const ModuleEntry* module,
                   const Demangler& demangler) {
  bool second = false;
  for (const SymbolEntry* symbol = module->first_symbol; symbol != nullptr;
       symbol = symbol->next_in_module) {
    // An import is what an import module offers a linker, as a public is.
    if (symbol->record_type != SYM_RECORD_PUBLIC && !symbol_is(*symbol, SYM_IMPORT)) continue;
    std::string_view name(symbol->name(), symbol->name_length);
    if (demangler.available()) {
      line.put_name(name);
      line.emit(file);
      write_form_line(file, line, ReadableForm(demangler, symbol->name(), symbol->name_length));
    } else if (!second) {
      line.put(NAME_COLUMN, name, SHORT_NAME);
      second = true;
    } else {
      line.put(SECOND_NAME_COLUMN, name, SHORT_NAME);
      line.emit(file, PACKED_LINE_END);
      second = false;
    }
  }
  if (second) line.emit(file, PACKED_LINE_END);
}

void write_externals(ListingFile* file, Line& line, LibraryContext* context,
                     const ModuleEntry* module, std::uint16_t level, const Demangler& demangler) {
  for (const ExternalEntry* external = module->first_external; external != nullptr;
       external = external->next) {
    std::string_view name(external->name(), external->name_length);
    ReadableForm form(demangler, external->name(), external->name_length);
    if (level < 2) {
      line.put_name(name);
      line.emit(file);
      write_form_line(file, line, form);
      continue;
    }
    const SymbolEntry* definition =
        symbol_lookup(context, external->name(), library_case_sensitive(context));
    const ModuleEntry* defining = definition != nullptr ? definition->module : nullptr;
    line.put_name(name);
    if (name.size() <= SHORT_NAME) {
      if (defining != nullptr) line.put_reference(defining);
      line.emit(file);
      write_form_line(file, line, form);
      continue;
    }
    line.emit(file);
    if (defining == nullptr) continue;
    if (form.present() && form.text().size() <= SHORT_FORM)
      line.put_bracketed(form.text());
    else
      write_form_line(file, line, form);
    line.put_reference(defining);
    line.emit(file);
  }
}

// Whether the listed library holds an extended dictionary: as the setting the writer followed when
// this run wrote the library, else as the file shows behind its dictionary.
bool library_has_ext_dictionary(const LibraryContext* context) {
  if (context->library_written) return context->ext_dictionary == 1;
  if (context->header_image == nullptr || library_file_name(context) == nullptr) return false;
  std::uint64_t behind = read_u32(context->header_image + HEADER_OFFSET_DICTIONARY) +
                         std::uint64_t{DICTIONARY_BLOCK_SIZE} *
                             read_u16(context->header_image + HEADER_OFFSET_DICTIONARY_BLOCKS);
  if (behind > UINT32_MAX) return false;
  HostHandle handle = 0;
  if (host_open(library_file_name(context), HOST_OPEN_READ, &handle, nullptr) != HostError::OK)
    return false;
  std::uint8_t type = 0;
  std::uint32_t position = 0;
  std::uint32_t read = 0;
  bool found = host_seek(handle, static_cast<std::uint32_t>(behind), &position) == HostError::OK &&
               position == behind && host_read(handle, &type, 1, &read) == HostError::OK &&
               read == 1 && type == OMF_EXT_DICTIONARY;
  host_close_quietly(handle);
  return found;
}

void write_totals(ListingFile* file, const LibraryContext* context) {
  std::uint32_t blocks = context->header_image != nullptr
                             ? read_u16(context->header_image + HEADER_OFFSET_DICTIONARY_BLOCKS)
                             : 0;
  listing_append_message(file, MessageId::LISTING_PAGE_SIZE, decimal(context->page_size).text);
  listing_append_message(file, MessageId::LISTING_FLAGS, hex(context->header_flags).text);
  listing_append_message(file,
                         library_has_ext_dictionary(context) ? MessageId::LISTING_HAS_EXT_DICTIONARY
                                                             : MessageId::LISTING_NO_EXT_DICTIONARY,
                         nullptr);
  listing_append_message(file, MessageId::LISTING_MODULE_COUNT,
                         decimal(context->module_count).text);
  listing_append_message(file, MessageId::LISTING_MODULE_BYTES,
                         decimal(context->module_area_size).text);
  listing_append_message(file, MessageId::LISTING_SYMBOL_COUNT,
                         decimal(context->symbol_count).text);
  // Each dictionary block holds at most one name per bucket.
  listing_append_message(file, MessageId::LISTING_SYMBOL_CAPACITY,
                         decimal(static_cast<std::uint32_t>(DICTIONARY_BUCKETS) * blocks).text);
  listing_append_message(file, MessageId::LISTING_DICTIONARY_PAGES, decimal(blocks).text);
  append_text(file, "\r\n");
}

// One module's list in the extended-dictionary image: word offsets count from the word behind
// the module count. Reads outside the record give 0.
class DependencyLists {
 public:
  explicit DependencyLists(const std::uint8_t* image)
      : image_(image),
        size_(3 + std::min<std::size_t>(read_u16(image + 1), EXT_DICTIONARY_IMAGE_SIZE - 3)) {}

  std::uint16_t word(std::size_t byte_offset) const {
    std::size_t at = 5 + byte_offset;
    return at + 2 <= size_ ? read_u16(image_ + at) : 0;
  }

 private:
  const std::uint8_t* image_;
  std::size_t size_;
};

// False when the lists could not be built: the section stays empty and the listing incomplete.
bool write_dependencies(ListingFile* file, LibraryContext* context) {
  listing_append_message(file, MessageId::LISTING_DEPENDENCIES, nullptr);
  if (context->ext_dictionary_image == nullptr) {
    // The listing must not end the run: a failed build has printed its message, and the
    // section then stays empty.
    ContextStatus status = context->status;
    Result result = ext_dictionary_build(context);
    context->status = status;
    if (result != Result::OK || context->ext_dictionary_image == nullptr) return false;
  }
  DependencyLists lists(context->ext_dictionary_image);
  for (std::uint32_t v = 0; v < context->module_count; ++v) {
    std::uint16_t list = lists.word(4 * v + 2);
    std::uint16_t count = lists.word(list);
    listing_append_message(file, MessageId::LISTING_MODULE, decimal(v, 5).text);
    append_text(file, " : (");
    append_text(file, decimal(count, 5).text);
    append_text(file, ")");
    for (std::uint32_t k = 0; k < count; ++k) {
      if (k > 0 && k % DEPENDENCIES_PER_LINE == 0) {
        append_text(file, "\r\n");
        append_text(file, DEPENDENCY_INDENT);
      }
      append_text(file, " ");
      append_text(file, decimal(lists.word(list + 2 + 2 * k), 5).text);
    }
    append_text(file, "\r\n");
  }
  return true;
}

void report_write_failure(ListingFile* file) {
  if (file->write_failed) return;
  file->write_failed = true;
  engine_message_named(file->message_sink, MessageId::CANNOT_WRITE, file->file_name);
}

}  // namespace

bool listing_append(ListingFile* file, const void* bytes, std::uint16_t length) {
  if (length == 0) return true;
  RecordWriteBuffer* buffer = file->buffer;
  if (static_cast<std::uint32_t>(buffer->capacity - buffer->used) < length) {
    std::uint32_t written = 0;
    HostError result = host_write(file->handle, buffer->data, buffer->used, &written);
    written = std::min<std::uint32_t>(written, buffer->used);
    // Bytes that reached the file leave the buffer, so a later attempt does not repeat them.
    std::memmove(buffer->data, buffer->data + written, buffer->used - written);
    buffer->used = static_cast<std::uint16_t>(buffer->used - written);
    if (result != HostError::OK || buffer->used != 0) {
      report_write_failure(file);
      return false;
    }
    if (buffer->capacity < length) return false;
  }
  std::memcpy(buffer->data + buffer->used, bytes, length);
  buffer->used = static_cast<std::uint16_t>(buffer->used + length);
  return true;
}

bool listing_append_message(ListingFile* file, MessageId id, const char* insertion) {
  char text[MESSAGE_TEXT_SIZE];
  const char* insertions[1] = {insertion};
  std::uint32_t length = 0;
  // A message that cannot be had leaves the length 0: nothing is appended.
  (void)get_message(insertions, insertion != nullptr ? 1 : 0, text, sizeof text, message_number(id),
                    MESSAGE_FILE_NAME, &length);
  length = std::min<std::uint32_t>(length, sizeof text);
  return listing_append(file, text, static_cast<std::uint16_t>(length));
}

Result listing_write(LibraryContext* context, const char* listing_file_name, std::uint16_t level,
                     const char* library_name) {
  return listing_write_with_demangler(context, listing_file_name, level, library_name,
                                      KESTRAL_MODULE_NAME);
}

Result listing_write_with_demangler(LibraryContext* context, const char* listing_file_name,
                                    std::uint16_t level, const char* library_name,
                                    const char* demangler_module) {
  const Demangler demangler(demangler_module);

  ListingFile file{0, context->write_buffer, listing_file_name, context->message_sink, false};
  // The list file may name the console, the null device or a device node.
  if (HostError opened = host_open(listing_file_name, HOST_OPEN_CREATE_WRITE | HOST_OPEN_DEVICES,
                                   &file.handle, nullptr);
      opened != HostError::OK) {
    if (opened == HostError::SHARING_VIOLATION) context->lock_refused = 1;
    engine_message_named(context->message_sink, MessageId::CANNOT_OPEN, listing_file_name);
    return Result::OPEN_FAILED;
  }
  file.buffer->used = 0;

  write_head(&file, level, library_name);
  Line line;
  std::uint32_t number = 0;
  for (const ModuleEntry* module = context->first_module; module != nullptr;
       module = module->next, ++number) {
    write_module_line(&file, module, number, context->page_size);
    listing_append_message(&file, MessageId::LISTING_PUBLICS, nullptr);
    write_publics(&file, line, module, demangler);
    listing_append_message(&file, MessageId::LISTING_EXTERNALS, nullptr);
    write_externals(&file, line, context, module, level, demangler);
    append_text(&file, "\r\n\r\n");
  }
  bool complete = true;
  if (level >= 3) {
    write_totals(&file, context);
    complete = write_dependencies(&file, context);
  }

  Result result = complete ? Result::OK : Result::WRITE_FAILED;
  if (write_buffer_flush(file.handle, file.buffer) != HostError::OK) report_write_failure(&file);
  // Some file systems report a write that did not reach the disk only at the close.
  if (host_close(file.handle) != HostError::OK) report_write_failure(&file);
  // A piece dropped on the way leaves the listing incomplete even when the last write succeeds.
  if (file.write_failed) result = Result::WRITE_FAILED;
  return result;
}
