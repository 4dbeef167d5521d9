// The message catalogue block and the printers: the block's binary layout, every text of the
// catalogue, insertions, the fallback text, the logo rule and the engine's host-window sink.
#include "base/messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/run_settings.h"
#include "tests/capture_output.h"
#include "tests/message_texts.h"

namespace {

struct ExpectedMessage {
  std::uint32_t number;
  char message_class;
  const char* text;  // null for the banner, whose wording is the program's own
};

const ExpectedMessage EXPECTED[] = {
    {1, 'E', "Error (%1):Invalid Object at offset %2\r\n"},
    {2, 'E', "Warning %1:Duplicate symbol %2 ignored (%3)\r\n"},
    {3, 'E', "Error (%1):Module redefinition ignored (%2)\r\n"},
    {4, 'E', "Warning (%1): Unable to locate module\r\n"},
    {5, 'E', "Unknown Error - All changes abandoned!\r\n"},
    {6, 'E', "General Failure!\r\n"},
    {7, 'E', "Error : Unable to open %1\r\n"},
    {8, 'E', "Error : Unable to read %1\r\n"},
    {9, 'E', "Error : Unable to write %1\r\n"},
    {10, 'E', "Error : Out of Memory! Abandoning any changes.\r\n"},
    {11, 'E', "Error : Out of space in the extended dictionary.  Split the library and retry.\r\n"},
    {12, 'E', "Error : Maximum number of pages exceeded.  Redo with larger page size.\r\n"},
    {13, 'E', "Error (%1) : File ended before end of module.\r\n"},
    {14, 'E', "Error (%1) : File not available.\r\n"},
    {15, 'E', "Error (%1) : Invalid object file.\r\n"},
    {16, 'E', "Error (%1) : Unable to write to the file.\r\n"},
    {17, 'E', "Error : No more space in the dictionary. Split the library and retry.\r\n"},
    {18, 'E', "Internal Error : no message corresponding to this error number\r\n"},
    {19, 'E', "Internal Error : no message corresponding to this error number\r\n"},
    {20, 'H', nullptr},
    {21, 'H', "Usage: TARN [options] library [options] [operations] [,listfile [,newlibrary]]\r\n"},
    {22, 'H',
     "options: /help              display help about TARN\r\n         /?                 display "
     "help about TARN\r\n"},
    {23, 'H',
     "         /quiet             do not display the logo\r\n         /nologo            do not "
     "display the logo\r\n"},
    {24, 'H',
     "         /noignorecase      do not ignore case of names\r\n         /ignorecase        "
     "ignore case of names (default)\r\n"},
    {25, 'H',
     "         /noextdictionary   do not create/update the extended dictionary\r\n         "
     "/listlevel:n       set listing information level (must be 1,2 or 3)\r\n"},
    {26, 'H', "operations: [+]objname      add an object or a library to the library\r\n"},
    {27, 'H',
     "            -objname        remove an object from the library\r\n            -+objname       "
     "replace an object in the library\r\n"},
    {28, 'H',
     "            *objname        extract(copy) an object from the library\r\n            "
     "-*objname       remove and copy an object from the library\r\n"},
    {29, 'H',
     "NOTE 1: Use & to continue operations on a new line.\r\nNOTE 2: Use double quotes to enclose "
     "file names containing special characters.\r\n"},
    {30, 'E', "Could not open backup file.\r\n"},
    {31, 'H', "Library does not exist.  Create library? (y or n) "},
    {32, 'E', "Internal Error : no message corresponding to this error number\r\n"},
    {33, 'E', "Could not open response file %1\r\n"},
    {34, 'H', "Library name: "},
    {35, 'H', "Operation(s): "},
    {36, 'H', "List File: "},
    {37, 'H', "New Library Name: "},
    {38, 'E', "Syntax error : CTRL-Z is not allowed.\r\n"},
    {39, 'E', "Extraneous information on library line ignored.\r\n"},
    {40, 'E', "Syntax error : input is not allowed after '&'.\r\n"},
    {41, 'E', "Syntax error : invalid option.\r\n"},
    {42, 'E', "Syntax error : incorrect syntax for pagesize option.\r\n"},
    {43, 'E', "Invalid pagesize ignored.\r\n"},
    {44, 'E', "Syntax error : incorrect syntax for listlevel option.\r\n"},
    {45, 'E', "Invalid infolevel specified.  Default of 1 will be used.\r\n"},
    {46, 'E', "Unrecognized option %1 will be ignored.\r\n"},
    {47, 'E', "Syntax error : invalid operation.\r\n"},
    {48, 'E', "New library specification ignored.\r\n"},
    {49, 'E', "Could not open list file.\r\n"},
    {50, 'E', "No library name was specified.\r\n"},
    {51, 'E', "CTRL-C or CTRL-BREAK was intercepted.  Old library will be restored.\r\n"},
    {52, 'E', "Unbalanced double quote detected.\r\n"},
    {53, 'E', "Could not open new library file.\r\n"},
    {54, 'E', "The response file name is too long.\r\n"},
    {55, 'E', "A comma or new line character is missing.\r\n"},
    {56, 'E', "The library file name is too long.\r\n"},
    {57, 'E', "The object, library, DLL, or definition file name is too long.\r\n"},
    {58, 'E', "The input line is too long.\r\n"},
    {59, 'I', "\r\n"},
    {60, 'I', "\r\nLibrary name : %1\r\n"},
    {61, 'I', "\r\nListing detail level : %1\r\n"},
    {62, 'I', " (OFFSET:0x%1"},
    {63, 'I', ", SIZE:0x%1"},
    {64, 'I', " - Public Definitions:\r\n"},
    {65, 'I', "\r\n - External Definitions:\r\n"},
    {66, 'I', "Page size = %1\r\n"},
    {67, 'I', "\r\nFlags = 0x%1\r\n"},
    {68, 'I', "\r\nContains extended dictionary\r\n"},
    {69, 'I', "\r\nNo extended dictionary\r\n"},
    {70, 'I', "\r\nTotal number of modules = %1\r\n"},
    {71, 'I', "\r\nTotal bytes for modules = %1\r\n"},
    {72, 'I', "\r\nTotal number of symbols in dictionary = %1\r\n"},
    {73, 'I', "\r\nMaximum number of symbols in dictionary = %1\r\n"},
    {74, 'I', "\r\nTotal number of pages for the dictionary = %1\r\n"},
    {75, 'I', "\r\n\r\n======== Dependencies by Module ========\r\n"},
    {76, 'I', "Module %1"},
    {77, 'I', "\r\nContains browse information\r\n"},
    {78, 'I', "\r\nNo browse information\r\n"},
    {79, 'I', "\r\nTotal number of blocks for the dictionary = %1\r\n"},
    {80, 'I', "weak\r\n"},
    {81, 'I', "overridable\r\n"},
    {82, 'I', "\r\n\r\n======== Browse Information by Module ========\r\n"},
    {83, 'I', "No Browse Information\r\n"},
    {84, 'E', "Warning %1:Library does not contain ZEP Quillon Browser Information\r\n"},
    {85, 'E',
     "Warning : %1 names cannot be found by linkers that keep their bucket position between "
     "blocks.\r\n"},
};

std::uint32_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | (b[at + 1] << 8);
}
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  return u16(b, at) | (u16(b, at + 2) << 16);
}
std::string bytes(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), n);
}

std::string retrieve(std::uint32_t number, std::vector<const char*> insertions = {},
                     MessageError* result = nullptr, std::uint32_t size = MESSAGE_BUFFER_SIZE) {
  std::vector<char> buffer(size);
  std::uint32_t length = 0;
  const MessageError r =
      get_message(insertions.data(), static_cast<std::uint32_t>(insertions.size()), buffer.data(),
                  size, number, MESSAGE_FILE_NAME, &length);
  if (result != nullptr) *result = r;
  return r == MessageError::OK ? std::string(buffer.data(), length) : std::string();
}

const std::string FALLBACK = std::string("LIB0000E: Unable to retrieve from message file\n\r");

TEST(MessageCatalogue, HeaderAndFileTableHaveTheBoundLayout) {
  const auto b = message_catalogue_block();
  ASSERT_GT(b.size(), 0x223u);
  EXPECT_EQ(b[0], 0xFF);
  EXPECT_EQ(bytes(b, 1, 8), "MSGSEG32");
  EXPECT_EQ(b[9], 0);
  EXPECT_EQ(u16(b, 0x0A), 0x8002u);
  EXPECT_EQ(u16(b, 0x0C), 0u);
  EXPECT_EQ(u32(b, 0x0E), 0x30u);
  EXPECT_EQ(b[0x2B], 0xFF);
  EXPECT_EQ(u32(b, 0x2C), b.size());
  EXPECT_EQ(u16(b, 0x30), 1u);
  EXPECT_EQ(u16(b, 0x32), 0x36u);
  EXPECT_EQ(u16(b, 0x34), 0x174u);
  EXPECT_EQ(bytes(b, 0x36, 12), std::string("TARNKIT.MSG", 12));
  EXPECT_EQ(u32(b, 0x42), 0u);
  EXPECT_EQ(b[0x46], 1);
  EXPECT_EQ(bytes(b, 0x47, 6), std::string(6, '\0'));
  EXPECT_EQ(u16(b, 0x4D), 1u);
  EXPECT_EQ(u16(b, 0x4F), 437u);
  EXPECT_EQ(bytes(b, 0x51, 30), std::string(30, '\0'));
  EXPECT_EQ(bytes(b, 0x6F, 260), std::string("TARNKIT.MSG") + std::string(260 - 11, '\0'));
  EXPECT_EQ(b[0x173], 0);
  EXPECT_EQ(bytes(b, 0x174, 3), "LIB");
  EXPECT_EQ(u16(b, 0x177), 85u);
}

TEST(MessageCatalogue, RecordsFollowTheIndexInOrderWithoutGaps) {
  const auto b = message_catalogue_block();
  std::size_t expected_offset = 0x223;
  for (std::uint32_t n = 1; n <= 85; ++n) {
    SCOPED_TRACE(n);
    const std::size_t record = u16(b, 0x179 + 2 * (n - 1));
    ASSERT_EQ(record, expected_offset);
    EXPECT_EQ(u16(b, record), n);
    const std::size_t length = u16(b, record + 2);
    const ExpectedMessage& e = EXPECTED[n - 1];
    EXPECT_EQ(b[record + 4], e.message_class);
    if (e.text != nullptr) {
      EXPECT_EQ(length, std::strlen(e.text) + 1);
      EXPECT_EQ(bytes(b, record + 5, length - 1), e.text);
    }
    expected_offset = record + 4 + length;
  }
  EXPECT_EQ(u32(b, 0x2C), expected_offset);
  EXPECT_EQ(b.size(), expected_offset);
}

TEST(MessageRetrieval, EveryTextComesBackAsCatalogued) {
  for (const ExpectedMessage& e : EXPECTED) {
    if (e.text == nullptr) continue;
    SCOPED_TRACE(e.number);
    MessageError result = MessageError::NOT_FOUND;  // anything but OK
    EXPECT_EQ(retrieve(e.number, {}, &result), e.text);
    EXPECT_EQ(result, MessageError::OK);
  }
}

TEST(MessageRetrieval, BannerIsFiveLinesNamingTheProgramAndVersion) {
  const std::string banner = retrieve(20);
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = banner.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  EXPECT_EQ(lines, 5u);
  EXPECT_EQ(banner.substr(banner.size() - 2), "\r\n");
  EXPECT_EQ(banner.find('%'), std::string::npos);
  EXPECT_EQ(banner.find("\n\r"), std::string::npos) << "no bare line feeds between lines";
  EXPECT_EQ(banner.substr(0, banner.find("\r\n")), "TARN Library Manager  Version " TARN_VERSION);
  EXPECT_NE(banner.find("Copyright"), std::string::npos);
}

TEST(MessageRetrieval, InsertionsReplaceTheirPoints) {
  EXPECT_EQ(retrieve(46, {"/frob"}), "Unrecognized option /frob will be ignored.\r\n");
  EXPECT_EQ(retrieve(2, {"L1", "_main", "B.OBJ"}),
            "Warning L1:Duplicate symbol _main ignored (B.OBJ)\r\n");
  EXPECT_EQ(retrieve(1, {"x.obj", ""}), "Error (x.obj):Invalid Object at offset \r\n");
  // A point without a matching string is kept as it stands.
  EXPECT_EQ(retrieve(46), "Unrecognized option %1 will be ignored.\r\n");
  // An insertion that itself holds "%1" is not expanded again.
  EXPECT_EQ(retrieve(7, {"%1"}), "Error : Unable to open %1\r\n");
}

TEST(MessageRetrieval, FailuresGiveNonZeroResults) {
  MessageError result = MessageError::OK;
  for (std::uint32_t number : {0u, 86u, 0xFFFFu, 0x10001u}) {
    result = MessageError::OK;
    retrieve(number, {}, &result);
    EXPECT_NE(result, MessageError::OK) << number;
  }
  const std::string text = "Error : Unable to open %1\r\n";
  result = MessageError::NOT_FOUND;
  retrieve(7, {"abc"}, &result, static_cast<std::uint32_t>(text.size()) + 1);
  EXPECT_EQ(result, MessageError::OK) << "exactly fits";
  result = MessageError::OK;
  retrieve(7, {"abcd"}, &result, static_cast<std::uint32_t>(text.size()) + 1);
  EXPECT_NE(result, MessageError::OK) << "one byte too small";

  char buffer[64];
  std::uint32_t length = 0;
  EXPECT_NE(get_message(nullptr, 0, buffer, sizeof buffer, 6, "OTHER.MSG", &length),
            MessageError::OK);
  const char* ten[10] = {};
  EXPECT_NE(get_message(ten, 10, buffer, sizeof buffer, 6, MESSAGE_FILE_NAME, &length),
            MessageError::OK);
}

class MessagePrinting : public ::testing::Test {
 protected:
  void SetUp() override { run_settings_reset(); }
  void TearDown() override { run_settings_reset(); }
};

std::string logo() { return console_text("\r\n" + retrieve(20) + "\r\n"); }

TEST_F(MessagePrinting, FirstMessageIsPrecededByTheLogoOnlyOnce) {
  const CapturedRun run = capture_output([] {
    print_message(52, 0, nullptr, 2);
    print_message(46, 1, std::vector<const char*>{"/x"}.data(), 2);
  });
  EXPECT_EQ(run.out, logo());
  EXPECT_EQ(run.err, console_text(retrieve(52) + retrieve(46, {"/x"})));
}

TEST_F(MessagePrinting, PromptGoesToStandardOutputWithoutLineEnd) {
  run_settings.flags |= RUN_LOGO_DONE;
  const CapturedRun run = capture_output([] { print_message(34, 0, nullptr, 1); });
  EXPECT_EQ(run.out, "Library name: ");
  EXPECT_EQ(run.err, "");
}

TEST_F(MessagePrinting, UnknownNumberPrintsTheFallbackOnTheChosenHandle) {
  run_settings.flags |= RUN_LOGO_DONE;
  const CapturedRun on_err = capture_output([] { print_message(99, 0, nullptr, 2); });
  EXPECT_EQ(on_err.err, FALLBACK);
  EXPECT_EQ(FALLBACK.size(), 48u);
  EXPECT_EQ(on_err.out, "");
  const CapturedRun on_out = capture_output([] { print_message(0, 0, nullptr, 1); });
  EXPECT_EQ(on_out.out, FALLBACK);
}

TEST_F(MessagePrinting, HelpWithoutLogoIsNineMessagesAndTwoBlankLines) {
  run_settings.flags |= RUN_LOGO_DONE;
  const CapturedRun run = capture_output([] { show_help(); });
  std::string expected;
  for (std::uint32_t n = 21; n <= 25; ++n) expected += EXPECTED[n - 1].text;
  expected += "\r\n";
  for (std::uint32_t n = 26; n <= 28; ++n) expected += EXPECTED[n - 1].text;
  expected += "\r\n";
  expected += EXPECTED[28].text;
  EXPECT_EQ(run.out, console_text(expected));
  EXPECT_EQ(run.err, "");
}

TEST_F(MessagePrinting, HelpShowsTheLogoFirstWhenNotYetShown) {
  const CapturedRun run = capture_output([] { show_help(); });
  EXPECT_EQ(run.out.substr(0, logo().size()), logo());
  EXPECT_EQ(run.out.find(logo(), 1), std::string::npos);
}

TEST_F(MessagePrinting, ShowLogoSetsTheFlagAndEngineMessagesNeverShowIt) {
  const CapturedRun run = capture_output([] {
    engine_message(nullptr, 4, 1, std::vector<const char*>{"A.OBJ"}.data());
    engine_message(nullptr, 200, 0, nullptr);
  });
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, console_text(retrieve(4, {"A.OBJ"}) + FALLBACK));
  EXPECT_EQ(run_settings.flags & RUN_LOGO_DONE, 0);

  const CapturedRun shown = capture_output([] {
    show_logo();
    if ((run_settings.flags & RUN_LOGO_DONE) == 0) print_message(6, 0, nullptr, 1);
  });
  EXPECT_EQ(shown.out, logo());
}

struct RecordingSink : MessageSink {
  struct Sent {
    std::uint32_t message;
    std::uintptr_t first;
    std::uintptr_t second;
    std::string text;
  };
  std::vector<Sent> sent;
  std::uintptr_t next_result = 0x12345;
  std::uintptr_t send_message(std::uint32_t message, std::uintptr_t first,
                              std::uintptr_t second) override {
    Sent s{message, first, second, {}};
    if (message == LM_INSERTITEM) s.text = reinterpret_cast<const char*>(second);
    sent.push_back(s);
    return message == LM_INSERTITEM ? next_result : 0;
  }
};

TEST_F(MessagePrinting, SinkReceivesTheLineWithoutItsEndAndTheMessageId) {
  RecordingSink sink;
  const CapturedRun run = capture_output([&] {
    engine_message(&sink, 7, 1, std::vector<const char*>{"X.LIB"}.data());
    // The child's record of the calls is checked here, where it lives.
    if (sink.sent.size() != 2) _exit(10);
    if (sink.sent[0].message != LM_INSERTITEM || sink.sent[0].first != 0xFFFF) _exit(11);
    if (sink.sent[0].text != "Error : Unable to open X.LIB") _exit(12);
    if (sink.sent[1].message != LM_SETITEMHANDLE || sink.sent[1].first != 0x2345) _exit(13);
    if (sink.sent[1].second != 16700 + 7) _exit(14);
  });
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "") << "nothing goes to standard error when a window takes the message";
}

TEST_F(MessagePrinting, SinkGetsTheFallbackAsMessageZero) {
  RecordingSink sink;
  engine_message(&sink, 300, 0, nullptr);
  ASSERT_EQ(sink.sent.size(), 2u);
  EXPECT_EQ(sink.sent[0].text, "LIB0000E: Unable to retrieve from message file");
  EXPECT_EQ(sink.sent[1].second, 16700u);
}

}  // namespace
