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

// Checks the catalogue block at fixed offsets, then the lookup that reads texts by number, then
// the printers. The small readers decode the block's bytes, and retrieve wraps get_message for the
// text tests. Printer calls mostly run through capture_output in a child process: settings made
// beforehand reach it, but what the calls change there has to be checked inside the lambda.
// Expected output comes from the tests' own table, or from retrieve, and passes through
// console_text where line ends are translated.
std::uint32_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  // Low byte first: 0x23 then 0x02 gives 0x0223. The span's index is not required to be
  // range-checked, so the caller must know the block is long enough.
  return b[at] | (b[at + 1] << 8);
}
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  return u16(b, at) | (u16(b, at + 2) << 16);
}
// Takes an explicit count because some compared fields contain zero bytes, where a C string would
// stop.
std::string bytes(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), n);
}

// A failed call returns an empty string, so a test that must see the failure itself passes result.
// The size is both the buffer's real length and the limit told to get_message.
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

// The line end is LF CR, the reverse of the catalogue's order. console_text finds no pair to
// change in it, so captured output is compared with it directly.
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
  EXPECT_EQ(u16(b, 0x177), 89u);
}

TEST(MessageCatalogue, RecordsFollowTheIndexInOrderWithoutGaps) {
  const auto b = message_catalogue_block();
  std::size_t expected_offset = 0x179 + 2 * 89;
  for (std::uint32_t n = 1; n <= 89; ++n) {
    SCOPED_TRACE(n);
    const std::size_t record = u16(b, 0x179 + 2 * (n - 1));
    ASSERT_EQ(record, expected_offset);
    EXPECT_EQ(u16(b, record), n);
    const std::size_t length = u16(b, record + 2);
    const CatalogueMessage& e = catalogue_messages()[n - 1];
    EXPECT_EQ(message_number(e.id), n) << "the name stands for its number";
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
  for (const CatalogueMessage& e : catalogue_messages()) {
    if (e.text == nullptr) continue;
    SCOPED_TRACE(message_number(e.id));
    MessageError result = MessageError::NOT_FOUND;  // anything but OK
    EXPECT_EQ(retrieve(message_number(e.id), {}, &result), e.text);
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
  // A blank line would read CR LF CR LF, which contains LF CR, so this also rules out empty lines
  // within the banner.
  EXPECT_EQ(banner.find("\n\r"), std::string::npos) << "no bare line feeds between lines";
  EXPECT_EQ(banner.substr(0, banner.find("\r\n")), "TARN Library Manager  Version " TARN_VERSION);
  EXPECT_NE(banner.find("Copyright"), std::string::npos);
}

TEST(MessageRetrieval, InsertionsReplaceTheirPoints) {
  EXPECT_EQ(retrieve(46, {"/frob"}), message_text(46, "/frob"));
  EXPECT_EQ(retrieve(2, {"L1", "_main", "B.OBJ"}), message_text(2, "L1", "_main", "B.OBJ"));
  // An empty insertion still fills its point: "%2" vanishes, whereas a missing insertion would
  // leave it.
  EXPECT_EQ(retrieve(1, {"x.obj", ""}), message_text(1, "x.obj", ""));
  // A point without a matching string is kept as it stands.
  EXPECT_EQ(retrieve(46), message_text(46));
  // An insertion that itself holds "%1" is not expanded again.
  EXPECT_EQ(retrieve(7, {"%1"}), message_text(7, "%1"));
}

TEST(MessageRetrieval, FailuresGiveNonZeroResults) {
  MessageError result = MessageError::OK;
  for (std::uint32_t number : {0u, MESSAGE_COUNT + 1, 0xFFFFu, 0x10001u}) {
    result = MessageError::OK;
    retrieve(number, {}, &result);
    EXPECT_NE(result, MessageError::OK) << number;
  }
  const std::string text = message_text(7);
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

// The logo flag lives in the global run_settings, so it is reset on both sides of a test to keep
// one test's logo state out of the next.
class MessagePrinting : public ::testing::Test {
 protected:
  void SetUp() override { run_settings_reset(); }
  void TearDown() override { run_settings_reset(); }
};

TEST_F(MessagePrinting, FirstMessageIsPrecededByTheLogoOnlyOnce) {
  const CapturedRun run = capture_output([] {
    print_message(MessageId::UNBALANCED_QUOTE, 0, nullptr, 2);
    print_message(MessageId::UNRECOGNIZED_OPTION, 1, std::vector<const char*>{"/x"}.data(), 2);
  });
  EXPECT_EQ(run.out, console_text(logo()));
  EXPECT_EQ(run.err, console_text(retrieve(52) + retrieve(46, {"/x"})));
}

TEST_F(MessagePrinting, PromptGoesToStandardOutputWithoutLineEnd) {
  run_settings.flags |= RUN_LOGO_DONE;
  const CapturedRun run =
      capture_output([] { print_message(MessageId::PROMPT_LIBRARY, 0, nullptr, 1); });
  EXPECT_EQ(run.out, message_text(34));
  EXPECT_EQ(run.err, "");
}

TEST_F(MessagePrinting, UnknownNumberPrintsTheFallbackOnTheChosenHandle) {
  run_settings.flags |= RUN_LOGO_DONE;
  const CapturedRun on_err = capture_output([] { print_message(MessageId{99}, 0, nullptr, 2); });
  EXPECT_EQ(on_err.err, FALLBACK);
  EXPECT_EQ(FALLBACK.size(), 48u);
  EXPECT_EQ(on_err.out, "");
  const CapturedRun on_out = capture_output([] { print_message(MessageId{0}, 0, nullptr, 1); });
  EXPECT_EQ(on_out.out, FALLBACK);
}

TEST_F(MessagePrinting, HelpWithoutLogoIsNineMessagesAndTwoBlankLines) {
  run_settings.flags |= RUN_LOGO_DONE;
  const CapturedRun run = capture_output([] { show_help(); });
  std::string expected;
  for (std::uint32_t n = 21; n <= 25; ++n) expected += message_text(n);
  expected += "\r\n";
  for (std::uint32_t n = 26; n <= 28; ++n) expected += message_text(n);
  expected += "\r\n";
  expected += message_text(29);
  EXPECT_EQ(run.out, console_text(expected));
  EXPECT_EQ(run.err, "");
}

TEST_F(MessagePrinting, HelpShowsTheLogoFirstWhenNotYetShown) {
  const CapturedRun run = capture_output([] { show_help(); });
  const std::string shown_logo = console_text(logo());
  EXPECT_EQ(run.out.substr(0, shown_logo.size()), shown_logo);
  // Searching from position 1 skips the logo at the start, so a hit would be a second one.
  EXPECT_EQ(run.out.find(shown_logo, 1), std::string::npos);
}

TEST_F(MessagePrinting, ShowLogoSetsTheFlagAndEngineMessagesNeverShowIt) {
  const CapturedRun run = capture_output([] {
    engine_message(nullptr, MessageId::MODULE_NOT_FOUND, 1,
                   std::vector<const char*>{"A.OBJ"}.data());
    engine_message(nullptr, MessageId{200}, 0, nullptr);
  });
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, console_text(retrieve(4, {"A.OBJ"}) + FALLBACK));
  EXPECT_EQ(run_settings.flags & RUN_LOGO_DONE, 0);

  const CapturedRun shown = capture_output([] {
    show_logo();
    if ((run_settings.flags & RUN_LOGO_DONE) == 0)
      print_message(MessageId::GENERAL_FAILURE, 0, nullptr, 1);
  });
  EXPECT_EQ(shown.out, console_text(logo()));
}

struct RecordingSink : MessageSink {
  struct Sent {
    std::uint32_t message;
    std::uintptr_t first;
    std::uintptr_t second;
    std::string text;
  };
  std::vector<Sent> sent;
  // Wider than 16 bits on purpose: the next call must carry only the low half, 0x2345.
  std::uintptr_t next_result = 0x12345;
  std::uintptr_t send_message(std::uint32_t message, std::uintptr_t first,
                              std::uintptr_t second) override {
    Sent s{message, first, second, {}};
    // Only for this message is the second argument a text address; for the other it is a number.
    // The text is copied so that the record does not depend on the pointer later.
    if (message == LM_INSERTITEM) s.text = reinterpret_cast<const char*>(second);
    sent.push_back(s);
    return message == LM_INSERTITEM ? next_result : 0;
  }
};

TEST_F(MessagePrinting, SinkReceivesTheLineWithoutItsEndAndTheMessageId) {
  RecordingSink sink;
  const CapturedRun run = capture_output([&] {
    engine_message(&sink, MessageId::CANNOT_OPEN, 1, std::vector<const char*>{"X.LIB"}.data());
    // The child's record of the calls is checked here, where it lives.
    if (sink.sent.size() != 2) _exit(10);
    if (sink.sent[0].message != LM_INSERTITEM || sink.sent[0].first != 0xFFFF) _exit(11);
    if (sink.sent[0].text != message_line(7, "X.LIB")) _exit(12);
    if (sink.sent[1].message != LM_SETITEMHANDLE || sink.sent[1].first != 0x2345) _exit(13);
    if (sink.sent[1].second != 16700 + 7) _exit(14);
  });
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "") << "nothing goes to standard error when a window takes the message";
}

TEST_F(MessagePrinting, SinkGetsTheFallbackAsMessageZero) {
  RecordingSink sink;
  engine_message(&sink, MessageId{300}, 0, nullptr);
  ASSERT_EQ(sink.sent.size(), 2u);
  EXPECT_EQ(sink.sent[0].text, without_line_end(FALLBACK));
  EXPECT_EQ(sink.sent[1].second, 16700u);
}

}  // namespace
