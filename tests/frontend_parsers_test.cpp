// The command parsers as functions: a table of commands and the run settings each must leave
// (fields, flag bits, the three operation lists with their strict values), response files read
// through the prompts, and the warnings that let a run go on. Failures end the process, so they
// are shown through the real program in frontend_cli_test.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/run_settings.h"
#include "frontend/command_line.h"
#include "tests/message_texts.h"
#include "tests/operation_items.h"
#include "tests/test_files.h"

namespace {

class CommandParsing : public ::testing::Test {
 protected:
  void SetUp() override {
    run_settings_reset();
    // The echo of response-file lines goes through the stream; keep it in order with the prompts.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    write_file(dir.file("old.lib"), "");
  }
  void TearDown() override { run_settings_reset(); }

  // Parses the command with D standing for the scratch folder; returns whether it was ended by ';'.
  bool parse(const std::string& command) {
    text = replace_all(command, "D/", dir.path() + "/");
    bool ended = false;
    EXPECT_TRUE(parse_command_line(text.data(), &ended));
    return ended;
  }
  // The same on fresh settings with the logo taken as shown; returns what it printed on standard
  // error.
  std::string parse_warnings(const std::string& command) {
    run_settings_reset();
    run_settings.flags |= RUN_LOGO_DONE;
    ::testing::internal::CaptureStderr();
    parse(command);
    return ::testing::internal::GetCapturedStderr();
  }
  std::string in_dir(const std::string& name) const { return dir.path() + "/" + name; }

  ScratchDir dir;
  std::string text;
};

struct CommandCase {
  const char* command;
  const char* library;  // relative to the scratch folder
  std::uint16_t flags;
  std::vector<QueuedOperation> add, remove, extract;
  const char* list_file = "";
  const char* new_library = "";
};

TEST_F(CommandParsing, CommandLinesGiveTheirSettings) {
  const std::uint16_t FIELDS = RUN_LIST_FIELD_OPEN | RUN_NEW_LIBRARY_OPEN;
  const CommandCase cases[] = {
      {"\"D/old\" +a -b *c;",
       "old.lib",
       FIELDS | RUN_LIBRARY_CHANGED,
       {{"a.obj", 1}},
       {{"b.obj", 1}},
       {{"c.obj", 1}}},
      {"\"D/old\" -+a -*b;",
       "old.lib",
       FIELDS | RUN_LIBRARY_CHANGED,
       {{"a.obj", 1}},
       {{"a.obj", 0}, {"b.obj", 1}},
       {{"b.obj", 1}}},
      {"\"D/old\" +a-b*c;",
       "old.lib",
       FIELDS | RUN_LIBRARY_CHANGED,
       {{"a.obj", 1}},
       {{"b.obj", 1}},
       {{"c.obj", 1}}},
      {"\"D/old\" -  +  x.lib;",
       "old.lib",
       FIELDS | RUN_LIBRARY_CHANGED,
       {{"x.lib", 1}},
       {{"x.lib", 0}},
       {}},
      // Blanks after every prefix, and inside the two-character one.
      {"\"D/old\" + a - * b * c - d;",
       "old.lib",
       FIELDS | RUN_LIBRARY_CHANGED,
       {{"a.obj", 1}},
       {{"b.obj", 1}, {"d.obj", 1}},
       {{"b.obj", 1}, {"c.obj", 1}}},
      {"\"D/old\" \"a-b c.obj\" y.Obj z.o w.LiB v.s;",
       "old.lib",
       FIELDS | RUN_LIBRARY_CHANGED,
       {{"a-b c.obj", 1}, {"y.Obj", 1}, {"z.o", 1}, {"w.LiB", 1}, {"v.s.obj", 1}},
       {},
       {}},
      // A second name ends the library field and is added.
      {"\"D/old\" more;", "old.lib", FIELDS | RUN_LIBRARY_CHANGED, {{"more.obj", 1}}, {}, {}},
      {"/nologo /noi /pagesize : 512 /listlevel:3 /nob \"D/old\" *c;",
       "old.lib",
       FIELDS | RUN_LOGO_DONE | RUN_EXTDICT_GIVEN | RUN_CASE_SENSITIVE | RUN_CASE_GIVEN,
       {},
       {},
       {{"c.obj", 1}}},
      // Options after the name; no operations leave the operations field open.
      {"\"D/old\" /i /q;",
       "old.lib",
       RUN_FLAGS_DEFAULT | RUN_OPERATIONS_OPEN | RUN_CASE_GIVEN | RUN_LOGO_DONE,
       {},
       {},
       {}},
      {"\"D/new\";",
       "new.lib",
       RUN_FLAGS_DEFAULT | RUN_OPERATIONS_OPEN | RUN_LIBRARY_NEW | RUN_LIBRARY_CHANGED,
       {},
       {},
       {}},
      {"\"D/old\" +a, D/out.lst;",
       "old.lib",
       RUN_NEW_LIBRARY_OPEN | RUN_LIBRARY_CHANGED | RUN_LISTING_WANTED,
       {{"a.obj", 1}},
       {},
       {},
       "D/out.lst"},
      // Two commas in a row: no list file, a new library.
      {"\"D/old\" +a, , D/new.lib;",
       "old.lib",
       RUN_LIBRARY_CHANGED,
       {{"a.obj", 1}},
       {},
       {},
       "",
       "D/new.lib"},
      // A comma after the second one belongs to the new-library name.
      {"\"D/old\" +a,,D/x,y;",
       "old.lib",
       RUN_LIBRARY_CHANGED,
       {{"a.obj", 1}},
       {},
       {},
       "",
       "D/x,y.lib"},
      // Nothing changes the library: the new-library field is not taken.
      {"\"D/old\" *c,,D/new;", "old.lib", RUN_NEW_LIBRARY_OPEN, {}, {}, {{"c.obj", 1}}},
      // A ';' or a comma inside quotes neither ends the command nor splits a field.
      {"\"D/old\" \"a;b,c\", \"D/l;x,y\";",
       "old.lib",
       RUN_NEW_LIBRARY_OPEN | RUN_LIBRARY_CHANGED | RUN_LISTING_WANTED,
       {{"a;b,c.obj", 1}},
       {},
       {},
       "D/l;x,y"},
      {"\"D/old\", D/l.lst;",
       "old.lib",
       RUN_CREATE_QUESTION | RUN_LIBRARY_FIELD_OPEN | RUN_NEW_LIBRARY_OPEN | RUN_LISTING_WANTED,
       {},
       {},
       {},
       "D/l.lst"},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.command);
    run_settings_reset();
    EXPECT_TRUE(parse(c.command));
    EXPECT_EQ(run_settings.library_name, in_dir(c.library));
    EXPECT_EQ(run_settings.flags, c.flags) << std::hex << run_settings.flags;
    EXPECT_EQ(queued_operations(run_settings.add_list), c.add);
    EXPECT_EQ(queued_operations(run_settings.remove_list), c.remove);
    EXPECT_EQ(queued_operations(run_settings.extract_list), c.extract);
    EXPECT_EQ(run_settings.list_file_name, replace_all(c.list_file, "D/", dir.path() + "/"));
    EXPECT_EQ(run_settings.new_library_name, replace_all(c.new_library, "D/", dir.path() + "/"));
  }
}

struct OptionCase {
  const char* options;
  std::uint16_t flags;  // besides the defaults
  int make_backup = 1;
  int list_level = 1;
  int page_size = 0;
};

TEST_F(CommandParsing, OptionsAndTheirShortestForms) {
  const std::uint16_t EXTDICT_OFF = RUN_EXTDICT_GIVEN;
  const OptionCase cases[] = {
      {"/nob", 0, 0},
      {"/NOBACKUP", 0, 0},
      {"/nol", RUN_LOGO_DONE | EXTDICT_OFF},
      {"/noextdictionary", EXTDICT_OFF},
      {"/noe", EXTDICT_OFF},
      {"/noi", RUN_CASE_SENSITIVE | RUN_CASE_GIVEN | EXTDICT_OFF},
      {"/I", RUN_CASE_GIVEN},
      // Opposite options: the last one wins in its own bits, the other bits stay set.
      {"/noignorecase /ignorecase", RUN_CASE_GIVEN | EXTDICT_OFF},
      {"/q", RUN_LOGO_DONE},
      {"/quietly", RUN_LOGO_DONE},
      {"/p:16", 0, 1, 1, 16},
      {"/PageSize: 32768", 0, 1, 1, 32768},
      {"/pa : 1024/l:2", 0, 1, 2, 1024},
      {"/listlevel:3", 0, 1, 3},
      {"/  l:2", 0, 1, 2},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.options);
    run_settings_reset();
    parse(std::string(c.options) + " ;");
    EXPECT_EQ(run_settings.flags, RUN_FLAGS_DEFAULT | c.flags) << std::hex << run_settings.flags;
    EXPECT_EQ(run_settings.make_backup, c.make_backup);
    EXPECT_EQ(run_settings.list_level, c.list_level);
    EXPECT_EQ(run_settings.page_size, c.page_size);
    EXPECT_EQ(run_settings.library_name[0], '\0');
  }
}

TEST_F(CommandParsing, RefusedOptionValuesWarnAndFallBack) {
  struct Case {
    const char* options;
    std::uint32_t message;
    int list_level;
  };
  const Case cases[] = {{"/pagesize:500", 43, 1},   {"/pagesize:8", 43, 1},
                        {"/pagesize:65536", 43, 1}, {"/pagesize:64/p:-16", 43, 1},
                        {"/listlevel:0", 45, 1},    {"/l:2 /listlevel:4", 45, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(parse_warnings(std::string(c.options) + ";"), console_text(message_text(c.message)));
    EXPECT_EQ(run_settings.page_size, 0);
    EXPECT_EQ(run_settings.list_level, c.list_level);
  }
}

TEST_F(CommandParsing, UnrecognisedOptionsAreReportedWithTheirValue) {
  struct Case {
    const char* options;
    const char* insertion;
  };
  const Case cases[] = {
      {"/n", "n"}, {"/no", "no"}, {"/hx", "hx"}, {"/xyz:abc", "xyz:abc"}, {"/x:1/q", "x:1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(parse_warnings(std::string(c.options) + ";"),
              console_text(message_text(46, c.insertion)));
  }
  // Parsing goes on after the value: the /q behind /x:1 took effect.
  EXPECT_EQ(run_settings.flags & RUN_LOGO_DONE, RUN_LOGO_DONE);
}

TEST_F(CommandParsing, IgnoredCommandLineTextIsReported) {
  EXPECT_EQ(parse_warnings("\"D/old\" +a & -b;"), console_text(message_text(39)));
  EXPECT_EQ(queued_operations(run_settings.add_list), (std::vector<QueuedOperation>{{"a.obj", 1}}));
  EXPECT_EQ(run_settings.remove_list.head, nullptr);

  // A bare '&' at the end skips nothing.
  EXPECT_EQ(parse_warnings("\"D/old\" +a &  ;"), "");
}

// Response files: each supplies the fields open when it is reached; the screen shows the prompts
// with the lines taken from the file.
TEST_F(CommandParsing, ResponseFilesAnswerTheOpenFieldsInTurn) {
  const std::string library_line = "\"" + in_dir("old") + "\" /q";
  write_file(in_dir("r1"), library_line + "\n+a &\n");
  write_file(in_dir("my resp"), "-b\nD/x.lst\n");
  ::testing::internal::CaptureStdout();
  parse("/nologo @\"D/r1\" @\"D/my resp\"");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, message_text(34) + library_line + "\n" + message_text(35) + "+a &\n" +
                     message_text(35) + "-b\n" + message_text(36) + "D/x.lst\n" + message_text(37));
  EXPECT_EQ(run_settings.library_name, in_dir("old.lib"));
  EXPECT_EQ(queued_operations(run_settings.add_list), (std::vector<QueuedOperation>{{"a.obj", 1}}));
  EXPECT_EQ(queued_operations(run_settings.remove_list),
            (std::vector<QueuedOperation>{{"b.obj", 1}}));
  EXPECT_EQ(run_settings.list_file_name, std::string("D/x.lst"));
  // The new-library prompt waits for its answer from the console, not printed again.
  EXPECT_EQ(run_settings.flags & (RUN_NEW_LIBRARY_OPEN | RUN_NEW_LIBRARY_PROMPTED),
            RUN_NEW_LIBRARY_OPEN | RUN_NEW_LIBRARY_PROMPTED);
  EXPECT_EQ(run_settings.response_file, nullptr);
}

TEST_F(CommandParsing, ResponseFileAfterTheLibraryName) {
  struct Case {
    const char* lines;
    std::string out;  // prompts and echoed lines
    std::vector<QueuedOperation> add;
    const char* list_file;
    const char* new_library;
    std::uint16_t open_fields;
  };
  const Case cases[] = {
      // A first line that begins with a comma: no operations, the rest is the list-file field.
      {", l.lst\n", message_text(36) + ", l.lst\n", {}, "l.lst", "", RUN_NEW_LIBRARY_OPEN},
      // A list-file answer with a comma answers the new-library field too.
      {"+a\nl.lst, n\n",
       message_text(35) + "+a\n" + message_text(36) + "l.lst, n\n",
       {{"a.obj", 1}},
       "l.lst",
       "n.lib",
       0},
      // A ';' closes every open field; the rest of the file is not read.
      {"+a;\nnot read\n", message_text(35) + "+a;\n", {{"a.obj", 1}}, "", "", 0},
      {"\n\n", message_text(35) + "\n" + message_text(36) + "\n", {}, "", "", RUN_NEW_LIBRARY_OPEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    run_settings_reset();
    run_settings.flags |= RUN_LOGO_DONE;
    write_file(in_dir("r"), c.lines);
    ::testing::internal::CaptureStdout();
    parse("\"D/old\" @\"D/r\"");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(queued_operations(run_settings.add_list), c.add);
    EXPECT_EQ(run_settings.list_file_name, std::string(c.list_file));
    EXPECT_EQ(run_settings.new_library_name, std::string(c.new_library));
    const std::uint16_t fields = RUN_OPERATIONS_OPEN | RUN_LIST_FIELD_OPEN | RUN_NEW_LIBRARY_OPEN;
    EXPECT_EQ(run_settings.flags & fields, c.open_fields) << std::hex << run_settings.flags;
    EXPECT_EQ(run_settings.response_file_seen, 0);
  }
}

TEST_F(CommandParsing, NewLibraryAcceptedThenGivenAgainIsDropped) {
  // The response file answered the new-library field; the command line's second answer drops
  // the accepted name with a warning, and its list-file field is ignored.
  run_settings.flags |= RUN_LOGO_DONE;
  write_file(in_dir("r"), "+a\n\nnew1\n");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  parse("\"D/old\" @\"D/r\" , x.lst, new2;");
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), console_text(message_text(48)));
  EXPECT_EQ(run_settings.new_library_name, std::string());
  EXPECT_EQ(run_settings.list_file_name, std::string());
  EXPECT_EQ(run_settings.flags & (RUN_NEW_LIBRARY_OPEN | RUN_LIST_FIELD_OPEN), 0);
}

TEST_F(CommandParsing, ResponseFileLinesEndingInCrLfLoseTheCr) {
  write_file(in_dir("r"), "+a\r\nl.lst\r\n\r\n");
  ::testing::internal::CaptureStdout();
  parse("/q \"D/old\" @\"D/r\"");
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(queued_operations(run_settings.add_list), (std::vector<QueuedOperation>{{"a.obj", 1}}));
  EXPECT_EQ(run_settings.list_file_name, std::string("l.lst"));
}

}  // namespace
