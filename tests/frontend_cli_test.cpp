// What a user sees of the command front end, through the real program: the exact bytes on both
// channels, the logo exactly once and only where it belongs, prompts without line end, return
// codes, answers on standard input, and that a run ending in the front end leaves no file behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/messages.h"
#include "tests/message_texts.h"
#include "tests/run_tarn.h"
#include "tests/test_files.h"
#include "tests/test_machine.h"

namespace {

std::string help() {
  std::string text;
  for (std::uint32_t n = 21; n <= 25; ++n) text += message_text(n);
  text += "\r\n";
  for (std::uint32_t n = 26; n <= 28; ++n) text += message_text(n);
  text += "\r\n";
  return text + message_text(29);
}

// What the Linux help words print: the help, then the options it leaves out and the long options.
std::string long_help() { return help() + "\r\n" + message_text(86) + message_text(87); }

using Files = std::vector<std::pair<std::string, std::string>>;

// Runs in a fresh folder (holding the given files) and checks that the run left no new file.
struct FrontEndRun {
  ScratchDir dir;
  std::vector<std::string> before;

  explicit FrontEndRun(const Files& files = {}) {
    for (const auto& [name, bytes] : files) write_file(dir.file(name), bytes);
    before = list_dir(dir.path());
  }
  RunResult run(const std::vector<std::string>& words, const std::string& stdin_text = "") {
    RunOptions options;
    options.cwd = dir.path();
    options.stdin_text = stdin_text;
    options.unset_env = {"NO_DEFAULT_EXT"};
    return run_tarn(words, options);
  }
  bool unchanged() const { return list_dir(dir.path()) == before; }
};

TEST(FrontEndHelp, QuestionMarkShowsLogoThenHelpAndReturns8) {
  const std::vector<std::string> commands[] = {{"/?"}, {"/h"},     {"/HELP"},   {"/helpme"},
                                               {"?"},  {"x", "?"}, {"/q", "/?"}};
  for (const auto& words : commands) {
    SCOPED_TRACE(words.back());
    FrontEndRun f;
    RunResult r = f.run(words);
    if (words[0] == "/q") {
      EXPECT_EQ(r.out, console_text(help()));
      continue;
    }
    EXPECT_EQ(r.out, console_text(logo() + help()));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_TRUE(f.unchanged());
  }
}

TEST(FrontEndHelp, NologoBeforeHelpLeavesExactlyTheHelp) {
  FrontEndRun f;
  RunResult r = f.run({"/nologo", "/help"});
  EXPECT_EQ(r.out, console_text(help()));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 8);
}

TEST(FrontEndHelp, LinuxHelpAndVersionWordsReturn0OnlyAsTheWholeCommand) {
  FrontEndRun f;
  RunResult r;
  for (const char* word : {"--help", "-h", "-?", "-help"}) {
    SCOPED_TRACE(word);
    r = f.run({word});
    EXPECT_EQ(r.out, console_text(logo() + long_help()));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
  }
  // Every option and long option has its line.
  for (const char* option : {"/pagesize:n", "/nobackup", "--help", "--version", "--extract-all"})
    EXPECT_NE(r.out.find(" " + std::string(option) + " "), std::string::npos) << option;

  r = f.run({"--version"});
  EXPECT_EQ(r.out, console_text(banner()));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(f.unchanged());

  // Anywhere else the words are what they always were: here operations without a library.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"/q", "--help", "--version"}, {"/q", "-h"}, {"-?", ";"}}) {
    r = f.run(words);
    EXPECT_EQ(r.err, console_text(message_text(50))) << words[0] << " " << words[1];
    EXPECT_EQ(r.exit_code, 8);
  }
  EXPECT_TRUE(f.unchanged());
}

TEST(FrontEndLogo, ShownOnceBeforeTheFirstMessageOrAtTheEnd) {
  FrontEndRun f;
  RunResult r = f.run({";"});
  EXPECT_EQ(r.out, console_text(logo()));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);

  // Two warnings: the logo comes before the first only.
  r = f.run({"/pagesize:8", "/listlevel:9", ";"});
  EXPECT_EQ(r.out, console_text(logo()));
  EXPECT_EQ(r.err, console_text(message_text(43) + message_text(45)));
  EXPECT_EQ(r.exit_code, 0);

  // /quiet after the first message is too late for it.
  r = f.run({"/p:8", "/q", ";"});
  EXPECT_EQ(r.out, console_text(logo()));
  r = f.run({"/q", "/p:8", ";"});
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(f.unchanged());
}

TEST(FrontEndWarnings, RunGoesOnAndReturns0) {
  struct Case {
    const char* options;
    std::string err;
  };
  const Case cases[] = {
      {"/xyz:abc", message_text(46, "xyz:abc")},
      {"/pagesize:500", message_text(43)},
      {"/pagesize:65536", message_text(43)},
      {"/listlevel:0", message_text(45)},
      {"/n", message_text(46, "n")},
      {"/hx", message_text(46, "hx")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    FrontEndRun f;
    RunResult r = f.run({"/nologo", c.options, ";"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, console_text(c.err));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(f.unchanged());
  }
}

TEST(FrontEndErrors, FatalCommandErrorsReturn8AndTouchNothing) {
  const std::string long_name(260, 'n');
  const std::string long_operand(256, 'o');
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  const Case cases[] = {
      {{"/"}, message_text(41)},
      {{"/pagesize", "512", ";"}, message_text(42)},
      {{"/listlevel", ";"}, message_text(44)},
      {{"\"\"", ";"}, message_text(50)},
      {{",x.lst"}, message_text(50)},
      {{"/q", ",,new"}, message_text(50)},
      {{"lib", "+;"}, message_text(47)},
      {{"lib", "++a;"}, message_text(47)},
      {{"lib", "--a;"}, message_text(47)},
      {{"lib", "*-a;"}, message_text(47)},
      {{long_name, ";"}, message_text(56)},
      {{"lib", "+" + long_name, ";"}, message_text(57)},
      {{"lib", "+" + long_operand, ";"}, message_text(57)},
      {{"lib", "+a", "," + long_name, ";"}, message_text(49)},
      {{"lib", "+a,", "x.lst", "y;"}, message_text(55)},
      {{"@" + long_name}, message_text(54)},
      {{"@missing.rsp"}, message_text(33, "missing.rsp")},
      {{"@."}, message_text(33, ".")},  // a directory holds no lines
      {{"old", "+a,,\"" + long_name + "\";"}, message_text(53)},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& w : c.words) joined += w.substr(0, 20) + " ";
    SCOPED_TRACE(joined);
    FrontEndRun f(Files{{"old.lib", ""}});
    std::vector<std::string> words{"/nologo"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    RunResult r = f.run(words);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, console_text(c.err));
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_TRUE(f.unchanged());
  }
}

TEST(FrontEndErrors, UnbalancedQuoteIsFoundBeforeTheOptionsAreRead) {
  // The split of the command comes first, so even /nologo has not been seen yet.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"/nologo", "\"lib"}, {"/nologo", "lib", "+a", "\"b;"}}) {
    FrontEndRun f;
    RunResult r = f.run(words);
    EXPECT_EQ(r.out, console_text(logo()));
    EXPECT_EQ(r.err, console_text(message_text(52)));
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_TRUE(f.unchanged());
  }
}

struct DialogueCase {
  const char* name;
  std::vector<std::string> words;
  std::string stdin_text;
  std::string out;
  std::string err;
  int exit_code;
};

TEST(FrontEndPrompts, DialoguesThatEndInTheFrontEnd) {
  const std::string library = message_text(34), create = message_text(31),
                    operations = message_text(35), list = message_text(36),
                    new_library = message_text(37), ctrl_z = message_text(38);
  // The end of input ends the line the prompt stood on.
  const std::string ended = "\r\n";
  const DialogueCase cases[] = {
      {"declined create question", {"missing"}, "n\n", create, "", 8},
      {"empty answer declines", {"missing"}, "\n", create, "", 8},
      {"y answer, then operations prompt",
       {"missing"},
       "  Yes please\n",
       create + operations + ended,
       ctrl_z,
       8},
      {"empty library answer", {}, "\n", library, message_text(50), 8},
      {"end of input at the first prompt", {}, "", library + ended, ctrl_z, 8},
      {"library with & skips the create question",
       {},
       "missing &\n",
       library + operations + ended,
       ctrl_z,
       8},
      {"library with operations never asks", {}, "missing +a\n", library + list + ended, ctrl_z, 8},
      {"& continues the operations",
       {},
       "old\n+a &\n-b\n\n",
       library + operations + operations + list + new_library + ended,
       ctrl_z,
       8},
      {"text after &", {}, "old\n+a & -b\n", library + operations, message_text(40), 8},
      {"text after & on the library line", {}, "old & x\n", library, message_text(40), 8},
      {"empty operations move on to the list file",
       {"old"},
       "\n",
       operations + list + ended,
       ctrl_z,
       8},
      {"new library not asked without a change", {"old"}, "*c\n\n", operations + list, "", -1},
      {"list answer with a comma answers both",
       {"old"},
       "+a\nx.lst, new\n",
       operations + list,
       "",
       -1},
      {"a ';' ends the dialogue", {"old"}, "+a;\n", operations, "", -1},
      {"a comma on the library line answers the list file", {}, "old , x.lst\n", library, "", -1},
      {"a ';' on the library line ends the dialogue", {}, "old ;\n", library, "", -1},
      {"options only, then operations",
       {},
       "/q\n+a\n\n\n",
       library + operations + list + new_library,
       message_text(50),
       8},
      {"options only, then a list file",
       {},
       "/q\n\nx.lst\n",
       library + operations + list,
       message_text(50),
       8},
  };
  for (const DialogueCase& c : cases) {
    SCOPED_TRACE(c.name);
    FrontEndRun f(Files{{"old.lib", ""}});
    std::vector<std::string> words{"/nologo"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    RunResult r = f.run(words, c.stdin_text);
    EXPECT_EQ(r.out, console_text(c.out));
    if (c.exit_code >= 0) {
      // Ends before the update: nothing is created.
      EXPECT_EQ(r.err, console_text(c.err));
      EXPECT_EQ(r.exit_code, c.exit_code);
      if (c.exit_code == 8) {
        EXPECT_TRUE(f.unchanged());
      }
    }
  }
}

TEST(FrontEndPrompts, LogoPrecedesTheFirstPromptOnly) {
  FrontEndRun f;
  RunResult r = f.run({}, "missing\nn\n");
  EXPECT_EQ(r.out, console_text(logo() + message_text(34) + message_text(31)));
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_FALSE(file_exists(f.dir.file("missing.LIB")));
  EXPECT_FALSE(file_exists(f.dir.file("missing.lib")));
  EXPECT_TRUE(f.unchanged());
}

TEST(FrontEndResponseFiles, ExhaustedFileHandsOverToTheConsole) {
  // The file answers the library prompt only; the operations prompt, printed while the file ran
  // out, is not printed again for the console's answer.
  FrontEndRun f(Files{{"old.lib", ""}, {"r.txt", "old\n"}});
  RunResult r = f.run({"/nologo", "@r.txt"}, "+a\n");
  EXPECT_EQ(r.out, console_text(message_text(34) + "old\n" + message_text(35) + message_text(36) +
                                "\r\n"));
  EXPECT_EQ(r.err, console_text(message_text(38)));
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_TRUE(f.unchanged());
}

TEST(FrontEndResponseFiles, SemicolonInTheFileEndsTheDialogue) {
  // Nothing after the ';' is read or asked; the next response file is then opened.
  FrontEndRun f(Files{{"old.lib", ""}, {"r.txt", "old;\nnot read\n"}});
  RunResult r = f.run({"/nologo", "@r.txt", "@missing.rsp"});
  EXPECT_EQ(r.out, console_text(message_text(34) + "old;\n"));
  EXPECT_EQ(r.err, console_text(message_text(33, "missing.rsp")));
  EXPECT_EQ(r.exit_code, 8);
}

TEST(FrontEndResponseFiles, TextNoFieldTakesIsReported) {
  // After the file closed every field, the "+b" before the next '@' has nowhere to go.
  FrontEndRun f(Files{{"old.lib", ""}, {"r.txt", "old\n+a;\n"}});
  RunResult r = f.run({"/nologo", "@r.txt", "+b", "@missing.rsp"});
  EXPECT_EQ(r.err, console_text(message_text(39) + message_text(33, "missing.rsp")));
  EXPECT_EQ(r.exit_code, 8);

  // The rest of a command-line segment after '&'.
  r = f.run({"/nologo", "old", "+a", "&", "-b"});
  EXPECT_EQ(r.out, console_text(message_text(36) + "\r\n"));
  EXPECT_EQ(r.err, console_text(message_text(39) + message_text(38)));
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_TRUE(f.unchanged());
}

TEST(FrontEndLines, LongerThan511CharactersIsRefused) {
  const std::string line511(511, 'x');
  {
    FrontEndRun f;
    RunResult r = f.run({"/nologo"}, line511 + "x\n");
    EXPECT_EQ(r.out, console_text(message_text(34)));
    EXPECT_EQ(r.err, console_text(message_text(58)));
    EXPECT_EQ(r.exit_code, 8);
  }
  // 511 characters are a line (here a library name too long); one more is refused, with or
  // without a line end, and a CR before the line feed does not count.
  struct Case {
    std::string file;
    std::uint32_t message;
  };
  const Case cases[] = {{line511 + "\n", 56},
                        {line511 + "\r\n", 56},
                        {line511, 56},
                        {line511 + "y\n", 58},
                        {line511 + "y", 58}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.size());
    FrontEndRun f(Files{{"r.txt", c.file}});
    RunResult r = f.run({"/nologo", "@r.txt"});
    EXPECT_EQ(r.err, console_text(message_text(c.message)));
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_TRUE(f.unchanged());
  }
}

// Starts the program, waits until the prompt is on the screen, sends the signal.
RunResult interrupt_at_prompt(const std::string& cwd, int signal_number) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
  std::string program = tarn_binary();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      close(fd);
    }
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execl(program.c_str(), program.c_str(), "/nologo", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult result;
  const std::string prompt = message_text(34);
  char buffer[4096];
  while (result.out.size() < prompt.size()) {
    pollfd p{out_pipe[0], POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;  // generous: a loaded machine may start slowly
    ssize_t n = read(out_pipe[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  kill(pid, signal_number);
  for (int fd : {out_pipe[0], err_pipe[0]}) {
    std::string& into = fd == out_pipe[0] ? result.out : result.err;
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
      into.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
  }
  close(in_pipe[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TEST(FrontEndInterrupt, SignalAtAPromptEndsWithMessage51) {
  for (int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    ScratchDir dir;
    RunResult r = interrupt_at_prompt(dir.path(), signal_number);
    EXPECT_EQ(r.out, console_text(message_text(34) + "\r\n"));
    EXPECT_EQ(r.err, console_text(message_text(51)));
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_TRUE(list_dir(dir.path()).empty());
  }
}

}  // namespace

namespace {

// Double-byte text under a Shift-JIS locale compiled into the scratch folder.
TEST(FrontEndDbcs, TrailBytesAndBlanksFollowTheCodePage) {
  FrontEndRun f(Files{{"old.lib", ""}});
  ASSERT_TRUE(make_shift_jis_locale(f.dir));
  f.before = list_dir(f.dir.path());
  RunOptions options;
  options.cwd = f.dir.path();
  options.env = {"LOCPATH=" + f.dir.path(), "LC_ALL=sjis"};

  // 0x83 0x40 is one character whose trail byte is '@': no response file is named.
  RunResult r = run_tarn({"/nologo", "old", "+\x83\x40x"}, options);
  EXPECT_EQ(r.out, console_text(message_text(36) + "\r\n"));
  EXPECT_EQ(r.err, console_text(message_text(38)));

  // A tab is no blank in DBCS mode: after the library name it is an empty operand.
  options.stdin_text = "old\t+a\n";
  r = run_tarn({"/nologo"}, options);
  EXPECT_EQ(r.out, console_text(message_text(34)));
  EXPECT_EQ(r.err, console_text(message_text(47)));
  EXPECT_EQ(r.exit_code, 8);

  // The double-byte blank separates like a space.
  options.stdin_text = "old\x81\x40+a\x81\x40,\n";
  r = run_tarn({"/nologo"}, options);
  EXPECT_EQ(r.out, console_text(message_text(34) + message_text(37) + "\r\n"));
  EXPECT_EQ(r.err, console_text(message_text(38)));

  // Option values are read past a double-byte blank, and an unknown option's value ends at one.
  options.stdin_text = "";
  r = run_tarn({"/nologo",
                "/p:\x81\x40"
                "1024",
                "/xyz:a\x81\x40", ";"},
               options);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, console_text(message_text(46, "xyz:a")));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(f.unchanged());
}

}  // namespace
