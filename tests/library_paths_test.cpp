// Library paths with '/': in the library field '/' starts an option and also separates
// directories. A '/' whose word is no option continues the library name; recognised options keep
// their meaning, and a quoted name is always a name. The same rule holds on the command line, in
// a response file and at the "Library name: " prompt.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/run_settings.h"
#include "frontend/command_line.h"
#include "tests/message_texts.h"
#include "tests/omf_builder.h"
#include "tests/run_tarn.h"
#include "tests/test_files.h"

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string current_dir() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

TEST(LibraryPaths, SlashesOfALibraryNameAreSeparatorsUnlessTheyStartAnOption) {
  struct Case {
    const char* command;
    const char* library;  // as made full, extension compared without regard to case
    std::uint16_t flags;  // option bits the command sets
    std::string err;
  };
  const Case cases[] = {
      {"../mylib", "../mylib.lib", 0, ""},
      {"lib/x.a", "lib/x.a.lib", 0, ""},
      {"/srv/d/x", "/srv/d/x.lib", 0, ""},
      {"out/my.lib/nologo", "out/my.lib", RUN_LOGO_DONE | RUN_EXTDICT_GIVEN, ""},
      {"mylib/q", "mylib.lib", RUN_LOGO_DONE, ""},
      {"/nologo/q lib", "lib.lib", RUN_LOGO_DONE | RUN_EXTDICT_GIVEN, ""},
      {"/p:512 lib", "lib.lib", 0, ""},
      {"\"a/b\"", "a/b.lib", 0, ""},
      {"\"/q\"", "/q.lib", 0, ""},
      {"dir/x:1/q", "dir/x:1.lib", RUN_LOGO_DONE, ""},
      {"/zz/d", "/zz/d.lib", 0, ""},
      // The message shows the logo, which sets its bit.
      {"/zz", "", RUN_LOGO_DONE, message_text(46, "zz")},
  };
  const std::string cwd = current_dir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    run_settings_reset();
    std::string text = std::string(c.command) + " ;";
    bool ended = false;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(parse_command_line(text.data(), &ended));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), console_text(c.err));
    std::string expected = c.library;
    if (!expected.empty() && expected[0] != '/') expected = cwd + "/" + expected;
    EXPECT_EQ(lower(run_settings.library_name), lower(expected));
    EXPECT_EQ(run_settings.flags & (RUN_LOGO_DONE | RUN_EXTDICT_GIVEN), c.flags);
  }
  run_settings_reset();
}

// A scratch folder with sub/a.obj, sub/lib/ and sub/work/, runs started in sub/work.
struct PathRun {
  ScratchDir dir;
  std::string work = dir.file("sub/work");

  PathRun() {
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(dir.file("sub/lib"));
    write_file(work + "/a.obj", omf::object_module("a.asm", {"_a"}));
  }
  RunResult run(const std::vector<std::string>& words, const std::string& stdin_text = "") {
    RunOptions options;
    options.cwd = work;
    options.stdin_text = stdin_text;
    options.unset_env = {"NO_DEFAULT_EXT"};
    return run_tarn(words, options);
  }
  // The entries of a folder below the scratch folder, in lower case.
  std::vector<std::string> entries(const std::string& folder) const {
    std::vector<std::string> names = list_dir(dir.file(folder));
    for (std::string& name : names) name = lower(name);
    return names;
  }
};

TEST(LibraryPaths, CommandLineResponseFileAndPromptTakeThePathAlike) {
  {
    PathRun p;
    RunResult r = p.run({"/nologo", "../mylib", "+a", ";"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(p.entries("sub"), (std::vector<std::string>{"lib", "mylib.lib", "work"}));
  }
  {
    PathRun p;
    write_file(p.work + "/r.rsp", "../lib/x.a +a;\n");
    RunResult r = p.run({"/nologo", "@r.rsp"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(p.entries("sub/lib"), (std::vector<std::string>{"x.a.lib"}));
  }
  {
    PathRun p;
    RunResult r = p.run({"/nologo"}, "../lib/y/q +a;\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, console_text(message_text(34)));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(p.entries("sub/lib"), (std::vector<std::string>{"y.lib"}));
  }
}

}  // namespace
