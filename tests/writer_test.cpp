// The library writer on a model built in memory: page layout, the library-module comment, the
// end record, the final pages and ordinals, and its failures (too many pages, a source cut short).
#include "library/writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/byte_digest.h"
#include "library/dictionary.h"
#include "library/format.h"
#include "tests/engine_fixture.h"
#include "tests/message_texts.h"
#include "tests/omf_builder.h"
#include "tests/test_files.h"

TEST(RecordChecksum, MakesTheSumZero) {
  const std::uint8_t bytes[] = {0x88, 0x05, 0x00, 0x00, 0xA3, 0x01, 'a'};
  std::uint32_t sum = record_checksum(bytes, sizeof bytes);
  for (std::uint8_t b : bytes) sum += b;
  EXPECT_EQ(sum % 256, 0u);
  EXPECT_EQ(record_checksum(bytes, 0), 0);
}

TEST(LibraryWriter, PagesCommentPaddingAndEndRecord) {
  EngineFixture fx;
  LibraryContext* context = fx.context();
  // An object module, and a module inside a library (which keeps its own records only).
  std::string a = omf::theadr("a") + omf::pubdef({{"alpha", 0}}) + omf::modend();
  write_file(fx.dir().file("a.obj"), a);
  std::string b = omf::theadr("b") + omf::library_module_comment("b") + omf::pubdef({{"beta", 0}}) +
                  omf::modend();
  std::vector<std::uint32_t> offsets;
  write_file(fx.dir().file("in.lib"),
             omf::library({std::string(40, '\x01'), b}, omf::LibraryOptions{}, &offsets));
  // The filler module in front makes the second one start at a page that is not 1.
  ModuleEntry* ma = fx.add_module("a", {"alpha"}, fx.dir().file("a.obj"));
  ModuleEntry* mb =
      fx.add_module("b", {"beta"}, fx.dir().file("in.lib"), FileKind::LIBRARY, offsets[1]);
  ma->size = static_cast<std::uint32_t>(a.size());
  mb->size = static_cast<std::uint32_t>(b.size());
  ma->ordinal = 7;
  mb->ordinal = 3;

  EXPECT_EQ(library_write(context), Result::OK);
  EXPECT_EQ(context->status, ContextStatus::SETTLED);
  EXPECT_EQ(context->library_written, 1);
  std::string file = read_file(fx.library_path());

  std::string comment = omf::library_module_comment("a");
  std::size_t first = omf::theadr("a").size();
  std::string a_written = a.substr(0, first) + comment + a.substr(first);
  EXPECT_EQ(ma->size, a.size());  // as scanned: the plan, not the copy, knows the comment
  EXPECT_EQ(module_written_size(ma), a.size() + 8);  // n + 7 with n = 1
  EXPECT_EQ(ma->ordinal, 0);
  EXPECT_EQ(mb->ordinal, 1);
  EXPECT_EQ(ma->page, 1);
  std::uint32_t a_end = 16 + static_cast<std::uint32_t>(a_written.size());
  std::uint32_t b_start = (a_end + 15) / 16 * 16;
  EXPECT_EQ(mb->page, b_start / 16);
  EXPECT_EQ(file.substr(16, a_written.size()), a_written);
  EXPECT_EQ(file.substr(a_end, b_start - a_end), std::string(b_start - a_end, '\0'));
  EXPECT_EQ(file.substr(b_start, b.size()), b);
  std::uint32_t end_at = (b_start + static_cast<std::uint32_t>(b.size()) + 15) / 16 * 16;
  EXPECT_EQ(static_cast<unsigned char>(file[end_at]), 0xF1);
  std::uint32_t dictionary = (end_at + 3 + 511) / 512 * 512;
  EXPECT_EQ(read_u16(reinterpret_cast<const std::uint8_t*>(file.data()) + end_at + 1),
            dictionary - end_at - 3);
  const auto* header = reinterpret_cast<const std::uint8_t*>(file.data());
  EXPECT_EQ(header[0], 0xF0);
  EXPECT_EQ(read_u16(header + 1), 13);
  EXPECT_EQ(read_u32(header + 3), dictionary);
  EXPECT_EQ(read_u16(header + 7), 2);
  EXPECT_EQ(file.substr(10, 3), "ZEP");
  EXPECT_EQ(context->module_area_size, dictionary - 16);
  EXPECT_EQ(file.size(), dictionary + 1024u + 3u + 2u + 2u * (2 * 2 + 2) + 2u * 2u);
}

TEST(LibraryWriter, BrowseInformationAndCaseFlagInTheHeader) {
  EngineFixture fx;
  std::string a = omf::theadr("a") + omf::browse_comment() + omf::modend();
  write_file(fx.dir().file("a.obj"), a);
  ModuleEntry* m = fx.add_module("a", {}, fx.dir().file("a.obj"));
  m->flags = MODULE_FLAG_BROWSE;
  fx.context()->header_flags = LIBRARY_FLAG_CASE_SENSITIVE;
  EXPECT_EQ(library_write(fx.context()), Result::OK);
  std::string file = read_file(fx.library_path());
  EXPECT_EQ(file[9], 1);
  EXPECT_EQ(file[13], 1);
}

namespace {

// Takes the module from the source it was made with to `source`, of whose bytes it is the first
// `bytes`, keeping both use counts true.
void move_to_source(ModuleEntry* module, SourceFile* source, const std::string& bytes) {
  --module->source->use_count;
  module->source = source;
  module->size = static_cast<std::uint32_t>(bytes.size());
  ByteDigest digest = byte_digest_start();
  byte_digest_add(&digest, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  module->digest = byte_digest_value(&digest);
  ++source->use_count;
}

}  // namespace

TEST(LibraryWriter, PageNumberPast65535FailsWithMessage12) {
  EngineFixture fx;
  // One object of about 32 KB, used as the source of 34 modules: with 16-byte pages each takes
  // some 2,050 pages, so the 34th would start beyond page 65,535.
  std::string big = omf::theadr("big") + omf::ledata(1, 0, std::string(32000, 'd')) + omf::modend();
  write_file(fx.dir().file("big.obj"), big);
  // One shared source: the later modules are taken from the bytes already read.
  SourceFile* source = source_file_create(fx.context(), fx.dir().file("big.obj").c_str());
  source->kind = FileKind::OBJECT;
  for (int i = 0; i < 34; ++i) move_to_source(fx.add_unnamed_module({}), source, big);
  EXPECT_EQ(library_write(fx.context()), Result::TOO_MANY_PAGES);
  EXPECT_EQ(fx.context()->status, ContextStatus::FAILED);
  EXPECT_EQ(fx.messages().count(12), 1u);

  // The same modules with 32-byte pages fit.
  EngineFixture wide;
  wide.skip_linker_check();  // 34 nameless copies of one module: no dictionary can serve them
  wide.context()->page_size = 32;
  source = source_file_create(wide.context(), fx.dir().file("big.obj").c_str());
  source->kind = FileKind::OBJECT;
  for (int i = 0; i < 34; ++i) move_to_source(wide.add_unnamed_module({}), source, big);
  EXPECT_EQ(library_write(wide.context()), Result::OK);
  EXPECT_GT(wide.context()->last_module->page, 32000);
  std::string file = read_file(wide.library_path());
  std::string comment = omf::library_module_comment("big");
  std::size_t first = omf::theadr("big").size();
  std::string module = big.substr(0, first) + comment + big.substr(first);
  EXPECT_TRUE(file.substr(32u * wide.context()->last_module->page, module.size()) == module);
}

TEST(LibraryWriter, SourceEndingBeforeModuleEndFailsWithMessage13) {
  EngineFixture fx;
  std::string cut = omf::theadr("cut") + omf::pubdef({{"x", 0}});
  write_file(fx.dir().file("cut.obj"), cut);
  fx.add_module("cut", {"x"}, fx.dir().file("cut.obj"));
  EXPECT_EQ(library_write(fx.context()), Result::BAD_INPUT);
  EXPECT_EQ(fx.context()->status, ContextStatus::FAILED);
  ASSERT_EQ(fx.messages().lines.size(), 1u);
  EXPECT_EQ(fx.messages().lines[0], message_line(13, fx.dir().file("cut.obj")));
}

TEST(LibraryWriter, SourceThatCannotBeOpenedFailsWithMessage8) {
  EngineFixture fx;
  fx.add_module("gone", {"x"}, fx.dir().file("gone.obj"));  // never written
  EXPECT_EQ(library_write(fx.context()), Result::OPEN_FAILED);
  EXPECT_EQ(fx.context()->status, ContextStatus::FAILED);
  ASSERT_EQ(fx.messages().lines.size(), 1u);
  EXPECT_EQ(fx.messages().lines[0], message_line(8, fx.dir().file("gone.obj")));
}

TEST(LibraryWriter, FailedWritesOfModulesOrDictionaryAreMessage16WithTheLibrarysName) {
  for (bool dictionary_only : {false, true}) {
    EngineFixture fx;
    fx.skip_linker_check();
    std::string a = omf::theadr("a") + omf::modend();
    write_file(fx.dir().file("a.obj"), a);
    fx.add_module("a", {"alpha"}, fx.dir().file("a.obj"));
    // The library's handle is swapped for a read-only one: every write to it fails.
    LibraryContext* context = fx.context();
    host_close_quietly(context->file_handle);
    ASSERT_EQ(host_open(fx.library_path().c_str(), HOST_OPEN_READ, &context->file_handle, nullptr),
              HostError::OK);
    Result result = dictionary_only ? dictionary_write(context) : library_write(context);
    EXPECT_EQ(result, Result::WRITE_FAILED) << dictionary_only;
    EXPECT_EQ(context->status, ContextStatus::FAILED);
    ASSERT_EQ(fx.messages().lines.size(), 1u);
    EXPECT_EQ(fx.messages().lines[0], message_line(16, fx.library_path()));
  }
}

// The page size a new library gets when none was asked for: the smallest under which every
// module starts within page 65,535. Two modules: the second starts right behind the first.
TEST(PageSizeNeeded, TheSmallestUnderWhichEveryModuleStartsWithinTheLastPage) {
  EngineFixture fx;
  LibraryContext* const context = fx.context();
  const ScratchDir& dir = fx.dir();
  SourceFile* library = source_file_create(context, dir.file("in.lib").c_str());
  library->kind = FileKind::LIBRARY;
  SourceFile* object = source_file_create(context, dir.file("x.obj").c_str());
  object->kind = FileKind::OBJECT;
  auto modules = [&](SourceFile* source, std::uint32_t first_size) {
    while (ModuleEntry* m = context->first_module) {
      module_list_unlink(context, m);
      m->source = nullptr;
      module_delete(context, m);
    }
    for (std::uint32_t size : {first_size, 100u}) {
      ModuleEntry* m = module_create(context);
      m->size = size;
      m->source = source;
      module_list_append(context, m);
    }
    return page_size_needed(context);
  };
  // Behind the header page of 16 bytes, 65,534 pages of 16 bytes put the second at page 65,535.
  const std::uint32_t last_page_start = 65534u * 16;
  EXPECT_EQ(modules(library, last_page_start), 16);
  EXPECT_EQ(modules(library, last_page_start + 1), 32);
  EXPECT_EQ(modules(library, 100), 16);
  // A module from an object file gets the comment naming it ("x": 8 bytes) behind its first record.
  EXPECT_EQ(modules(object, last_page_start - 8), 16);
  EXPECT_EQ(modules(object, last_page_start - 7), 32);
  // 65,534 pages of 1,024 bytes behind a header page of 1,024.
  EXPECT_EQ(modules(library, 65534u * 1024), 1024);
  EXPECT_EQ(modules(library, 65534u * 1024 + 1), 2048);
  // When no page size is enough, the largest, and the writer reports what does not fit.
  EXPECT_EQ(modules(library, 0xFFFFFF00u), 32768);
}
