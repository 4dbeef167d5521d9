// The host layer's process services: the errno table, the rebuilt argument text, the code page's
// lead bytes, the interrupt signals and module loading.
#include <dlfcn.h>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host.h"
#include "tests/capture_output.h"
#include "tests/test_files.h"
#include "tests/test_machine.h"

// Calls the host functions directly and compares what they return, or what they print, with fixed
// expectations. The cases are independent in their data but share one process: the locale
// variables, the signal dispositions and the pending dlerror message outlive a test. So the tests
// that depend on such state set it or clear it before the call they check.
TEST(HostErrors, ErrnoValuesMapOntoThePlatformNumbers) {
  struct Case {
    int error_number;
    std::uint32_t code;
  } cases[] = {
      {0, 0},        {ENOENT, 2},  {ENOTDIR, 3},  {EMFILE, 4},         {ENFILE, 4},
      {EACCES, 5},   {EPERM, 5},   {EROFS, 5},    {EISDIR, 5},         {EWOULDBLOCK, 32},
      {ENOSPC, 112}, {EFBIG, 112}, {EDQUOT, 112}, {ENAMETOOLONG, 206}, {EIO, 31},
      {ELOOP, 31},   {EXDEV, 31},  {EEXIST, 31},
  };
  for (const Case& c : cases) {
    // The number is reached through HostError, so different errno values can end in one code: EIO,
    // ELOOP, EXDEV and EEXIST all give 31.
    EXPECT_EQ(host_error_number(host_error_from_errno(c.error_number)), c.code)
        << "errno " << c.error_number;
  }
}

TEST(HostArgumentText, WordsAreJoinedAndQuotedWhereTheyWouldFallApart) {
  struct Case {
    std::vector<const char*> words;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{"mylib", "+a.obj;"}, "mylib +a.obj;"},
      {{""}, "\"\""},
      {{"x", "", "y"}, "x \"\" y"},
      {{"my lib"}, "\"my lib\""},
      {{"a\tb", "c"}, "\"a\tb\" c"},
      {{"\"out/my.lib\"", "+a.obj;"}, "\"out/my.lib\" +a.obj;"},
      {{"\"my lib\"x"}, "\"my lib\"x"},  // the user's own quotes are kept as typed
      {{"/nologo", "a,b"}, "/nologo a,b"},
  };
  for (const Case& c : cases) {
    // The first element stands for the program name, which the text leaves out: with no words argc
    // is 1 and the result is empty.
    std::vector<const char*> argv = {"tarn"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    EXPECT_EQ(host_argument_text(static_cast<int>(argv.size()), argv.data()), c.text);
  }
}

TEST(HostConsole, EveryCrLfIsWrittenAsLfAndLoneOnesStay) {
  // Longer than the translation's stack buffer, with a pair across its boundary.
  const std::string long_text = std::string(511, 'x') + "\r\n" + std::string(600, 'y') + "\r\n";
  // In the run of three CRs before an LF only the last CR belongs to a pair, so two remain.
  const std::string text = "a\r\nb\rc\n\n\r\r\r\nd\r" + long_text;
  const CapturedRun run = capture_output([&] {
    host_write_standard(1, text.data(), text.size());
    // LF before CR is no pair, and the final CR has to come out although no byte follows it.
    host_write_standard(2, "\n\r", 2);
  });
  EXPECT_EQ(run.out,
            "a\nb\rc\n\n\r\r\nd\r" + std::string(511, 'x') + "\n" + std::string(600, 'y') + "\n");
  EXPECT_EQ(run.err, "\n\r");
}

TEST(HostDbcsRanges, AnAsciiLocaleHasNoLeadBytesAndASmallBufferIsRefused) {
  setenv("LC_ALL", "C", 1);
  // Filled with nonzero bytes so that the zeros checked below must have been written by the call.
  std::uint8_t ranges[170] = {0xAA, 0xAA};
  ASSERT_EQ(host_dbcs_ranges(ranges, sizeof ranges), HostError::OK);
  EXPECT_EQ(ranges[0], 0);
  EXPECT_EQ(ranges[1], 0);
  std::uint8_t tiny[1];
  EXPECT_NE(host_dbcs_ranges(tiny, sizeof tiny), HostError::OK);
}

// A Shift-JIS locale compiled into a scratch folder, without root.
TEST(HostDbcsRanges, AShiftJisLocaleGivesItsTwoLeadByteRanges) {
  ScratchDir dir;
  ASSERT_TRUE(make_shift_jis_locale(dir));
  setenv("LOCPATH", dir.path().c_str(), 1);
  setenv("LC_ALL", "sjis", 1);
  std::uint8_t ranges[170] = {};
  ASSERT_EQ(host_dbcs_ranges(ranges, sizeof ranges), HostError::OK);
  std::vector<int> got(ranges, ranges + 6);
  // Each pair is an inclusive range, 0x81 to 0x9F and 0xE0 to 0xFC; a pair of zeros ends the list.
  EXPECT_EQ(got, (std::vector<int>{0x81, 0x9F, 0xE0, 0xFC, 0, 0}));
  unsetenv("LC_ALL");
  unsetenv("LOCPATH");
  // Unsetting the variables does not alter a locale already in force, so it is reset separately.
  setlocale(LC_CTYPE, "C");
}

namespace {
volatile sig_atomic_t signals_seen[NSIG];
void count_signal(int number) { signals_seen[number] = signals_seen[number] + 1; }
}  // namespace

TEST(HostInterrupts, AllFourStopSignalsReachTheOneHandler) {
  host_install_interrupt_handler(count_signal);
  for (int number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    // raise returns only after the handler has run in this thread, so the count can be read at
    // once.
    raise(number);
    EXPECT_EQ(signals_seen[number], 1) << "signal " << number;
  }
  for (int number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) signal(number, SIG_DFL);
}

TEST(HostModules, AMissingModuleIsNullAndLeavesNoErrorPending) {
  // Reading the message also clears it, so an older error cannot upset the check after the load.
  dlerror();
  EXPECT_EQ(host_load_module("libtarn-no-such-module.so"), nullptr);
  EXPECT_EQ(dlerror(), nullptr);
  // glibc's dlsym takes a null handle as RTLD_DEFAULT and searches the whole process; this lookup
  // has to yield null instead.
  EXPECT_EQ(host_find_entry(nullptr, "demangle"), nullptr);
  host_free_module(nullptr);
}

TEST(HostModules, AModuleOnTheLibraryPathIsLoadedAndItsEntriesFound) {
  void* module = host_load_module("libm.so.6");
  ASSERT_NE(module, nullptr);
  EXPECT_NE(host_find_entry(module, "cos"), nullptr);
  EXPECT_EQ(host_find_entry(module, "tarn_no_such_entry"), nullptr);
  // The failed lookup just above would leave a dlsym message pending unless it was consumed.
  EXPECT_EQ(dlerror(), nullptr);
  host_free_module(module);
}
