// Library paths with '/': in the library field '/' starts an option and also separates
// directories. A '/' whose word is no option continues the library name, and once the name is a
// path every further '/' and every '-' of it belong to it; an operand that holds a '/' keeps its
// '-' too. Recognised options keep their meaning in a name that is no path, and a quoted name is
// always a name. The same rule holds on the command line, in a response file and at the
// "Library name: " prompt.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/run_settings.h"
#include "frontend/command_line.h"
#include "tests/linker_view.h"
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
      // Once a '/' is a separator, later option words are folders of the path.
      {"out/my.lib/nologo", "out/my.lib/nologo.lib", 0, ""},
      {"../noe/x", "../noe/x.lib", 0, ""},
      {"/srv/l/x", "/srv/l/x.lib", 0, ""},
      {"/tmp/q/x.lib", "/tmp/q/x.lib", 0, ""},
      {"/q /home/me/q/x.lib", "/home/me/q/x.lib", RUN_LOGO_DONE, ""},
      {"a//b", "a//b.lib", 0, ""},
      // A '-' of a path is a character of the name.
      {"../my-project/x.lib", "../my-project/x.lib", 0, ""},
      {"build-dos/my-lib/q", "build-dos/my-lib/q.lib", 0, ""},
      {"mylib/q", "mylib.lib", RUN_LOGO_DONE, ""},
      {"mylib/noe/q", "mylib.lib", RUN_LOGO_DONE | RUN_EXTDICT_GIVEN, ""},
      {"/nologo/q lib", "lib.lib", RUN_LOGO_DONE | RUN_EXTDICT_GIVEN, ""},
      {"/p:512 lib", "lib.lib", 0, ""},
      {"\"a/b\"", "a/b.lib", 0, ""},
      {"\"/q\"", "/q.lib", 0, ""},
      {"dir/x:1/q", "dir/x:1/q.lib", 0, ""},
      {"/zz/d", "/zz/d.lib", 0, ""},
      // The message shows the logo, which sets its bit.
      {"/zz", "", RUN_LOGO_DONE, message_text(46, "zz")},
      {"/q/x.lib", "", RUN_LOGO_DONE, message_text(46, "x.lib")},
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

// The module names of a library in library order, each with its "!".
std::vector<std::string> module_names_of(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& module : linker_view::read_library(read_file(path)).modules) {
    for (const auto& name : module.names) {
      if (name.kind == linker_view::NameKind::module_name) names.push_back(name.name);
    }
  }
  return names;
}

// Every file below the folder, as paths relative to it, sorted.
std::set<std::string> files_below(const std::string& folder) {
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      files.insert(std::filesystem::relative(entry.path(), folder).string());
  }
  return files;
}

TEST(LibraryPaths, EachCommandWritesTheFileItNames) {
  // Runs start in work/; {D} is the scratch folder, an absolute path. Folders named like options
  // (q, i, noe, quiet, h, p, l) lie beside work/.
  struct Case {
    std::vector<std::string> words;
    std::set<std::string> written;  // files the run adds, below the scratch folder
    std::string library;            // the library whose modules are compared
    std::vector<std::string> modules;
    std::uint32_t page_size = 0;  // 0: not compared
  };
  const Case cases[] = {
      {{"../my-project/x.lib", "+arith", ";"}, {"my-project/x.lib"}, "my-project/x.lib",
       {"arith!"}},
      {{"build-dos/mylib.lib", "+build-dos/strio.obj", ";"}, {"work/build-dos/mylib.lib"},
       "work/build-dos/mylib.lib", {"strio!"}},
      {{"/q", "{D}/q/x.lib", "+a", ";"}, {"q/x.lib"}, "q/x.lib", {"a!"}},
      {{"/q", "{D}/i/x.lib", "+a", ";"}, {"i/x.lib"}, "i/x.lib", {"a!"}},
      {{"/q", "{D}/noe/x.lib", "+a", ";"}, {"noe/x.lib"}, "noe/x.lib", {"a!"}},
      {{"/q", "{D}/quiet/x.lib", "+a", ";"}, {"quiet/x.lib"}, "quiet/x.lib", {"a!"}},
      {{"{D}/h/x", "+a", ";"}, {"h/x.lib"}, "h/x.lib", {"a!"}},
      {{"{D}/p/x", "+a", ";"}, {"p/x.lib"}, "p/x.lib", {"a!"}},
      {{"{D}/l/x", "+a", ";"}, {"l/x.lib"}, "l/x.lib", {"a!"}},
      {{"../noe/x", "+a", ";"}, {"noe/x.lib"}, "noe/x.lib", {"a!"}},
      {{"dir/mylib+a", ";"}, {"work/dir/mylib.lib"}, "work/dir/mylib.lib", {"a!"}},
      {{"mylib", "+../my-objs/a.obj", ";"}, {"work/mylib.bak"}, "work/mylib.lib", {"old!", "a!"}},
      {{"mylib", "*../my-objs/old", ";"}, {"my-objs/old.obj"}, "work/mylib.lib", {"old!"}},
      {{"mylib", "+\"my-util.obj\"", ";"}, {"work/mylib.bak"}, "work/mylib.lib",
       {"old!", "my-util!"}},
      {{"\"my-util.obj\"", "+a", ";"}, {"work/my-util.obj.lib"}, "work/my-util.obj.lib", {"a!"}},
      // Without a '/' the name keeps the grammar: the '-' removes, '/q' is an option.
      {{"mylib-old+a", ";"}, {"work/mylib.bak"}, "work/mylib.lib", {"a!"}},
      {{"mylib/q", "+a", ";"}, {"work/mylib.bak"}, "work/mylib.lib", {"old!", "a!"}},
      {{"/nologo/q", "new", "+a", ";"}, {"work/new.lib"}, "work/new.lib", {"a!"}},
      {{"/p:512", "new", "+a", ";"}, {"work/new.lib"}, "work/new.lib", {"a!"}, 512},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    for (const char* folder : {"work/build-dos", "work/dir", "my-project", "my-objs", "q", "i",
                               "noe", "quiet", "h", "p", "l"})
      std::filesystem::create_directories(dir.file(folder));
    write_file(dir.file("work/a.obj"), omf::object_module("a.asm", {"_a"}));
    write_file(dir.file("work/arith.obj"), omf::object_module("arith.asm", {"_arith"}));
    write_file(dir.file("work/my-util.obj"), omf::object_module("my-util.asm", {"_util"}));
    write_file(dir.file("work/build-dos/strio.obj"), omf::object_module("strio.asm", {"_strio"}));
    write_file(dir.file("my-objs/a.obj"), omf::object_module("a.asm", {"_a"}));
    write_file(dir.file("work/mylib.lib"), omf::library({omf::object_module("old.asm", {"_old"})}));
    const std::set<std::string> before = files_below(dir.path());

    std::vector<std::string> words = c.words;
    std::string command = "tarn";
    for (std::string& word : words) {
      word = replace_all(word, "{D}", dir.path());
      command += " " + word;
    }
    SCOPED_TRACE(command);
    RunOptions options;
    options.cwd = dir.file("work");
    options.unset_env = {"NO_DEFAULT_EXT"};
    RunResult r = run_tarn(words, options);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    std::set<std::string> written;
    for (const std::string& file : files_below(dir.path())) {
      if (!before.count(file)) written.insert(file);
    }
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(module_names_of(dir.file(c.library)), c.modules);
    if (c.page_size != 0) {
      EXPECT_EQ(linker_view::read_library(read_file(dir.file(c.library))).page_size, c.page_size);
    }
  }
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
    write_file(p.work + "/r.rsp", "../lib/x-y.a +a;\n");
    RunResult r = p.run({"/nologo", "@r.rsp"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(p.entries("sub/lib"), (std::vector<std::string>{"x-y.a.lib"}));
  }
  {
    PathRun p;
    RunResult r = p.run({"/nologo"}, "../lib/y-z +../work/a;\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, console_text(message_text(34)));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(p.entries("sub/lib"), (std::vector<std::string>{"y-z.lib"}));
  }
}

}  // namespace
