// The program's input as a user on Linux feeds it: standard handles that the shell closed, lines
// of response files and answers (their bound, NUL bytes, CR LF and Ctrl-Z), and answers typed at
// a terminal through the line editor, driven through a pseudo-terminal.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "tests/linker_check.h"
#include "tests/linker_view.h"
#include "tests/message_texts.h"
#include "tests/omf_builder.h"
#include "tests/run_tarn.h"
#include "tests/test_files.h"

namespace {

void make_object(const ScratchDir& dir, const std::string& name, const std::string& public_name) {
  write_file(dir.file(name + ".obj"), omf::code_object(name + ".asm", {public_name}));
}

// The module names of a library, as a linker reads them.
std::set<std::string> modules_of(const std::string& path) {
  std::set<std::string> names;
  for (const auto& module : linker_view::read_library(read_file(path)).modules) {
    for (const auto& name : module.names) {
      if (name.kind == linker_view::NameKind::module_name) names.insert(name.name);
    }
  }
  return names;
}

// A library lib.lib holding module a, and the object b.obj beside it.
struct LibraryFolder {
  ScratchDir dir;
  LibraryFolder() {
    make_object(dir, "a", "alpha");
    make_object(dir, "b", "beta");
    RunResult made = run_tarn_in(dir, {"/q", "lib.lib", "+a.obj;"});
    EXPECT_EQ(made.exit_code, 0) << made.err;
  }
  // Runs `script` with sh in the folder; "$0" is the program.
  RunResult shell(const std::string& script) const {
    RunOptions options;
    options.cwd = dir.path();
    options.program = "/bin/sh";
    options.check_libraries = false;
    return run_tarn({"-c", script, tarn_binary()}, options);
  }
};

}  // namespace

TEST(StandardHandles, AClosedHandleIsNeverTakenByALibrary) {
  // With a standard handle closed, the next file opened would take its number and the logo or
  // the messages would go into it; the temporary library is the first such file. The second a
  // is refused with a message and the library is still written.
  for (const char* closed : {"0<&-", "1>&-", "2>&-"}) {
    SCOPED_TRACE(closed);
    LibraryFolder f;
    RunResult r = f.shell(std::string("exec \"$0\" lib.lib +b.obj +a.obj ';' ") + closed);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_LIBRARY_OK(f.dir.file("lib.lib"));
    EXPECT_EQ(modules_of(f.dir.file("lib.lib")), (std::set<std::string>{"a!", "b!"}));
  }
}

TEST(InputLines, ALineWithoutEndIsRefusedAfter512Bytes) {
  // A source that never sends a line end is not read without bound.
  LibraryFolder f;
  const std::string before = read_file(f.dir.file("lib.lib"));
  for (const char* script :
       {"exec \"$0\" /q lib.lib @/dev/zero ';'", "exec \"$0\" /q lib.lib </dev/zero"}) {
    SCOPED_TRACE(script);
    RunResult r = f.shell(script);
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_TRUE(shows_message(r.err, 58)) << r.err;
    EXPECT_EQ(read_file(f.dir.file("lib.lib")), before);
  }
}

TEST(InputLines, TextFromANulByteToTheLineEndIsSkippedWithAMessage) {
  // "-a" lies behind the NUL byte: it is not run, and the user is told.
  LibraryFolder f;
  write_file(f.dir.file("r.txt"), std::string("+b.obj\0-a.obj\n", 14));
  RunResult from_file = run_tarn_in(f.dir, {"/q", "lib.lib", "@r.txt", ";"});
  EXPECT_EQ(from_file.exit_code, 0) << from_file.err;
  EXPECT_EQ(from_file.err, console_text(message_text(39)));
  EXPECT_EQ(modules_of(f.dir.file("lib.lib")), (std::set<std::string>{"a!", "b!"}));

  // An answer on standard input, and the line after it read as usual.
  RunOptions answers;
  answers.stdin_text = std::string("-b.obj &\0+a.obj\n+b.obj\n\n\n", 25);
  RunResult typed = run_tarn_in(f.dir, {"/q", "lib.lib"}, answers);
  EXPECT_EQ(typed.exit_code, 0) << typed.err;
  EXPECT_EQ(typed.err, console_text(message_text(39)));
  EXPECT_EQ(modules_of(f.dir.file("lib.lib")), (std::set<std::string>{"a!", "b!"}));
}

TEST(InputLines, ResponseFilesEndLinesWithCrLfAndTheFileWithCtrlZ) {
  struct Case {
    std::string file;
    std::set<std::string> modules;
  };
  const Case cases[] = {
      // Nothing after the Ctrl-Z is read: the list-file and new-library prompts go to the
      // console, whose empty answers write no listing and update in place.
      {"lib.lib /nob\r\n+b.obj\r\n\x1a"
       "x.lst\r\nnew\r\n",
       {"a!", "b!"}},
      {"lib.lib /nob\r\n+b.obj\x1a-a.obj\r\nx.lst\r\n", {"a!", "b!"}},
      {"lib.lib /nob\r\n-a.obj &\r\n+b.obj\r\n\r\n\r\n", {"b!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    LibraryFolder f;
    write_file(f.dir.file("r.txt"), c.file);
    RunOptions console;
    console.stdin_text = "\n\n";
    RunResult r = run_tarn_in(f.dir, {"/q", "@r.txt"}, console);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(modules_of(f.dir.file("lib.lib")), c.modules);
    EXPECT_EQ(list_dir(f.dir.path()),
              (std::vector<std::string>{"a.obj", "b.obj", "lib.lib", "r.txt"}));
  }
}

namespace {

struct TerminalRun {
  std::string screen;  // everything the program wrote to the terminal
  int exit_code = -1;
};

// Runs the program on a pseudo-terminal in `cwd`. For each step it waits until the screen shows
// the step's text (counted from the end of the previous step's wait), then types its keys.
TerminalRun run_on_terminal(const std::string& cwd, const std::vector<std::string>& words,
                            const std::vector<std::pair<std::string, std::string>>& steps) {
  TerminalRun run;
  std::string program = tarn_binary();
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return run;
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    // A known terminal type and no editor settings of the user who runs the tests.
    setenv("TERM", "xterm", 1);
    setenv("HOME", cwd.c_str(), 1);
    unsetenv("EDITRC");
    unsetenv("NO_DEFAULT_EXT");
    std::vector<char*> argv{program.data()};
    std::vector<std::string> copies = words;
    for (std::string& word : copies) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // Drains the screen until `wanted` shows after `from`, or the program has ended.
  auto read_until = [&](const std::string& wanted, std::size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buffer[4096];
    while (run.screen.find(wanted, from) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) return false;  // the program has gone
      run.screen.append(buffer, static_cast<std::size_t>(n));
    }
    return run.screen.find(wanted, from) != std::string::npos;
  };
  // Keys typed before the line editor has put the terminal into its own mode would be taken by
  // the terminal's line discipline (and flushed when the mode changes), so each step waits for the
  // prompt the editor prints again over the first copy, and then for the mode itself.
  auto editor_has_terminal = [&]() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    termios mode{};
    while (std::chrono::steady_clock::now() < deadline) {
      if (tcgetattr(master, &mode) != 0) return false;
      if ((mode.c_lflag & ICANON) == 0) return true;
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) {
        char buffer[4096];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) return false;
        run.screen.append(buffer, static_cast<std::size_t>(n));
      }
    }
    return false;
  };
  std::size_t from = 0;
  for (const auto& [wanted, keys] : steps) {
    if (!read_until("\r" + wanted, from) || !editor_has_terminal()) break;
    from = run.screen.size();
    if (write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) break;
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    read_until(std::string(1, '\0'), run.screen.size());
  }
  read_until(std::string(1, '\0'), run.screen.size());
  close(master);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace

constexpr const char* LIBEDIT_MISSING =
    "the program was built without libedit, so a terminal gets no line editing "
    "(apt-get install libedit-dev; .ci/run installs it)";

TEST(TerminalInput, AnswersAreEditedBeforeTheParserSeesThem) {
  ASSERT_TRUE(TARN_HAVE_LIBEDIT) << LIBEDIT_MISSING;
  // "+ab.obj", then the cursor five places left and the character before it deleted: "+b.obj".
  // Unedited, the answer would name the missing ab.obj and the run would return 8.
  LibraryFolder f;
  const std::string ops = message_line(35), list = message_line(36), new_library = message_line(37);
  TerminalRun r = run_on_terminal(
      f.dir.path(), {"/q", "lib.lib"},
      {{ops, "+ab.obj\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D\x7f\r"}, {list, "\r"}, {new_library, "\r"}});
  EXPECT_EQ(r.exit_code, 0) << r.screen;
  EXPECT_EQ(modules_of(f.dir.file("lib.lib")), (std::set<std::string>{"a!", "b!"}));
}

TEST(TerminalInput, EveryRuleOfReadingALineHoldsAtTheTerminal) {
  ASSERT_TRUE(TARN_HAVE_LIBEDIT) << LIBEDIT_MISSING;
  struct Case {
    std::string keys;
    std::uint32_t message;
  };
  const Case cases[] = {
      {"\x04", 38},                        // Ctrl-D: the end of input
      {"+b.obj\x03", 51},                  // Ctrl-C while typing
      {std::string(512, 'x') + "\r", 58},  // 512 characters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    LibraryFolder f;
    const std::string before = read_file(f.dir.file("lib.lib"));
    TerminalRun r = run_on_terminal(f.dir.path(), {"/q", "lib.lib"}, {{message_line(35), c.keys}});
    EXPECT_EQ(r.exit_code, 8) << r.screen;
    EXPECT_TRUE(shows_message(r.screen, c.message)) << r.screen;
    EXPECT_EQ(read_file(f.dir.file("lib.lib")), before);
    EXPECT_EQ(list_dir(f.dir.path()), (std::vector<std::string>{"a.obj", "b.obj", "lib.lib"}));
  }
  // 511 characters are a line: here one operand too long to be a name.
  LibraryFolder f;
  TerminalRun r = run_on_terminal(f.dir.path(), {"/q", "lib.lib"},
                                  {{message_line(35), "+" + std::string(510, 'x') + "\r"}});
  EXPECT_EQ(r.exit_code, 8) << r.screen;
  EXPECT_FALSE(shows_message(r.screen, 58)) << r.screen;
}
