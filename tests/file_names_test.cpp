// File-name rules: full paths, default extensions with and without NO_DEFAULT_EXT, the temporary
// and backup names, module names of files (with and without DBCS) and the same-file test.
#include "base/file_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/run_settings.h"
#include "platform/host.h"
#include "tests/test_files.h"
#include "text/dbcs.h"

namespace {

// Loading this table with dbcs_init_from_ranges turns double-byte mode on; the tests then write
// 0x95 or 0x81 as the first byte of a two-byte character.
constexpr std::uint8_t SHIFT_JIS[] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};
// Loading this one turns double-byte mode off again.
constexpr std::uint8_t NONE[] = {0, 0};

// Checks the file-name rules on plain strings, mostly through tables of cases. The rules depend on
// three things that outlive a test: the current directory, the NO_DEFAULT_EXT setting and the
// double-byte mode. SetUp and TearDown put all three into a known state. The free helpers between
// the tests copy a name into a fixed buffer, call one function and return a std::string, so that a
// refusal can be compared like any other result.
class FileNames : public ::testing::Test {
 protected:
  void SetUp() override {
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    previous_dir = here;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // The directory is asked of the host layer after the change, not taken from dir.path(),
    // because the two may spell one place differently, for example through a symbolic link.
    char cwd[NAME_BUFFER_SIZE];
    ASSERT_EQ(host_current_dir(cwd, sizeof cwd), HostError::OK);
    current = cwd;
    set_no_default_ext(false);
    dbcs_init_from_ranges(NONE, sizeof NONE);
  }
  void TearDown() override {
    set_no_default_ext(false);
    dbcs_init_from_ranges(NONE, sizeof NONE);
    // The old directory is restored here, while dir still exists, since members are destroyed only
    // after TearDown.
    EXPECT_EQ(chdir(previous_dir.c_str()), 0);
  }
  // As a run that starts with the variable defined or not.
  static void set_no_default_ext(bool on) {
    if (on) {
      setenv("NO_DEFAULT_EXT", "", 1);  // an empty value counts: only presence matters
    } else {
      unsetenv("NO_DEFAULT_EXT");
    }
    // Changing the environment is not enough: the rules use the value taken by this call.
    take_no_default_ext();
  }

  ScratchDir dir;
  std::string previous_dir;
  std::string current;
};

// A failure comes back as the host's error number in angle brackets, such as "<206>", so one
// comparison covers both the text and the outcome.
std::string full_path(const std::string& source, std::uint32_t* result = nullptr) {
  char destination[NAME_BUFFER_SIZE] = {};
  const std::uint32_t r = host_error_number(make_full_path(destination, source.c_str()));
  if (result != nullptr) *result = r;
  return r == 0 ? std::string(destination) : std::string("<") + std::to_string(r) + ">";
}

TEST_F(FileNames, FullPathPrefixesOnlyRelativeNames) {
  struct Case {
    std::string source, expected;
  };
  // A leading slash or backslash makes a name absolute and it passes unchanged; the others get the
  // current directory and one slash in front.
  const Case cases[] = {
      {"mylib", current + "/mylib"},
      {"/abs/x.lib", "/abs/x.lib"},
      {"\\abs\\x.lib", "\\abs\\x.lib"},
      {"//server/share/x", "//server/share/x"},
      {"\\\\server\\share\\x", "\\\\server\\share\\x"},
      {"D:mylib", current + "/D:mylib"},                        // no drives: an ordinary part
      {"..\\lib\\graph.lib", current + "/..\\lib\\graph.lib"},  // nothing is resolved
      {"./MyLib.Lib", current + "/./MyLib.Lib"},
  };
  for (const Case& c : cases) EXPECT_EQ(full_path(c.source), c.expected) << c.source;
}

TEST_F(FileNames, FullPathRefusesResultsOver259Bytes) {
  // What 259 bytes leave after the directory and the joining slash: with a directory of 20 bytes,
  // 238 fit (20 + 1 + 238 = 259) and 239 are refused.
  const std::size_t room = 259 - current.size() - 1;
  EXPECT_EQ(full_path(std::string(room, 'a')), current + "/" + std::string(room, 'a'));
  EXPECT_EQ(full_path(std::string(room + 1, 'a')), "<206>");
  // Absolute names have the same limit although nothing is added: 1 + 258 bytes pass, 1 + 259 do
  // not.
  EXPECT_EQ(full_path("/" + std::string(258, 'b')), "/" + std::string(258, 'b'));
  EXPECT_EQ(full_path("/" + std::string(259, 'b')), "<206>");
}

TEST_F(FileNames, FullPathInTheRootAddsNoSecondSlash) {
  ASSERT_EQ(chdir("/"), 0);
  // The current directory "/" already ends in a slash, so joining with another would give
  // "//x.lib".
  EXPECT_EQ(full_path("x.lib"), "/x.lib");
}

TEST_F(FileNames, FullPathMayWorkInPlace) {
  char name[NAME_BUFFER_SIZE] = "mylib";
  // Source and destination are the same buffer, so the directory must not overwrite the name
  // before it has been moved or copied.
  ASSERT_EQ(make_full_path(name, name), HostError::OK);
  EXPECT_EQ(std::string(name), current + "/mylib");
}

// Returns "<0>" when the extension is refused, and then sets length to 0. The real buffer is twice
// NAME_BUFFER_SIZE; buffer_size is only the size the function is told, which lets a test claim a
// small one.
std::string with_default(const std::string& name, std::size_t buffer_size = NAME_BUFFER_SIZE,
                         std::size_t* length = nullptr) {
  char buffer[NAME_BUFFER_SIZE * 2] = {};
  std::strcpy(buffer, name.c_str());
  const bool added = add_default_extension(buffer, ".LIB", buffer_size);
  if (length != nullptr) *length = added ? std::strlen(buffer) : 0;
  return added ? std::string(buffer) : std::string("<0>");
}

TEST_F(FileNames, LibraryExtensionRule) {
  // plain is the result without NO_DEFAULT_EXT, relaxed the result with it. Without it only a
  // final .LIB, in any case, counts as present, so "mylib.a" becomes "mylib.a.lib"; with it any
  // extension in the last component is enough and "mylib.a" stays.
  struct Case {
    std::string name, plain, relaxed;
  };
  const Case cases[] = {
      {"mylib", "mylib.lib", "mylib.lib"},
      {"MYLIB.lib", "MYLIB.lib", "MYLIB.lib"},
      {"mylib.lib.bak", "mylib.lib.bak.lib", "mylib.lib.bak"},
      {"mylib.a", "mylib.a.lib", "mylib.a"},
      {".LIB", ".LIB.LIB", ".LIB"},  // the extension must be shorter than the name
      // The extension takes the case of the last component: one lower-case letter makes it
      // lower case; a directory's letters do not count.
      {"MYLIB", "MYLIB.LIB", "MYLIB.LIB"},
      {"MyLib", "MyLib.lib", "MyLib.lib"},
      {"/home/u/MY_LIB1", "/home/u/MY_LIB1.LIB", "/home/u/MY_LIB1.LIB"},
      // A dot in a directory is no extension, whichever separator comes after it.
      {"/home/u.v/mylib", "/home/u.v/mylib.lib", "/home/u.v/mylib.lib"},
      {"\\home\\u.v\\mylib", "\\home\\u.v\\mylib.lib", "\\home\\u.v\\mylib.lib"},
      {"/home/u.v/my.x", "/home/u.v/my.x.lib", "/home/u.v/my.x"},
  };
  for (const Case& c : cases) {
    set_no_default_ext(false);
    EXPECT_EQ(with_default(c.name), c.plain) << c.name;
    set_no_default_ext(true);
    EXPECT_EQ(with_default(c.name), c.relaxed) << c.name << " with NO_DEFAULT_EXT";
  }
}

TEST_F(FileNames, LibraryExtensionNeedsRoomForItAndTheTerminator) {
  std::size_t length = 0;
  // Four characters, four for the extension and the terminator make exactly 9; "abcde" would need
  // 10. "abcde.lib" needs 10 too, yet passes because nothing is written.
  EXPECT_EQ(with_default("abcd", 9, &length), "abcd.lib");
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(with_default("abcde", 9, &length), "<0>");
  EXPECT_EQ(with_default("abcde.lib", 9, &length), "abcde.lib") << "already there: no room needed";
}

TEST_F(FileNames, EndsWithExtensionCountsDbcsCharactersBack) {
  EXPECT_TRUE(ends_with_extension("a.lib", ".LIB", 5, 4));
  // A name that is nothing but the extension does not count as having one.
  EXPECT_FALSE(ends_with_extension(".lib", ".LIB", 4, 4));
  EXPECT_FALSE(ends_with_extension("a.lia", ".LIB", 5, 4));
  dbcs_init_from_ranges(SHIFT_JIS, sizeof SHIFT_JIS);
  // Four characters back from the end of "x<kanji>LIB" reach the kanji's lead byte.
  const std::string name = "x\x95\x2ELIB";
  // The last four bytes are 0x2E and "LIB", the same as ".LIB", so a plain byte comparison would
  // match; but 0x2E is the second half of a character here.
  EXPECT_FALSE(ends_with_extension(name.c_str(), ".LIB", name.size(), 4));
  // Here the dot is a character of its own after the two-byte one, and the match holds.
  EXPECT_TRUE(ends_with_extension("x\x95\x5C.lib", ".LIB", 7, 4));
}

// The buffer is returned even after a refusal, so that a test can see the name was left as it was;
// ok tells the two outcomes apart.
std::string operand(const std::string& name, bool* ok = nullptr) {
  char buffer[NAME_BUFFER_SIZE] = {};
  std::strcpy(buffer, name.c_str());
  const bool result = apply_operand_extension(buffer);
  if (ok != nullptr) *ok = result;
  return buffer;
}

TEST_F(FileNames, OperandExtensionRule) {
  struct Case {
    std::string name, plain, relaxed;
  };
  // Without NO_DEFAULT_EXT only .obj, .lib and .o are accepted, and another ending gets .obj
  // added: "x.a" gives "x.a.obj". With it, a dot anywhere or a separator after the first byte
  // leaves the name alone. The added extension takes its case from the last component, so "sub/A"
  // gives "sub/A.OBJ".
  const Case cases[] = {
      {"a", "a.obj", "a.obj"},
      {"A", "A.OBJ", "A.OBJ"},
      {"a.obj", "a.obj", "a.obj"},
      {"a.Lib", "a.Lib", "a.Lib"},
      {"x.o", "x.o", "x.o"},  // this host's object extension, in any case
      {"X.O", "X.O", "X.O"},
      {"strio.asm.o", "strio.asm.o", "strio.asm.o"},
      {"x.oo", "x.oo.obj", "x.oo"},
      {"x.a", "x.a.obj", "x.a"},
      {"a.objx", "a.objx.obj", "a.objx"},  // the whole extension must match
      {"sub/a", "sub/a.obj", "sub/a"},     // a directory part keeps it without extension
      {"sub\\a", "sub\\a.obj", "sub\\a"},
      {"dir.x/a", "dir.x/a.obj", "dir.x/a"},
      {"sub/A", "sub/A.OBJ", "sub/A"},
      {".obj", ".obj", ".obj"},    // a dot at the start still counts
      {"/a", "/a.obj", "/a.obj"},  // nothing after the first byte
  };
  for (const Case& c : cases) {
    set_no_default_ext(false);
    EXPECT_EQ(operand(c.name), c.plain) << c.name;
    set_no_default_ext(true);
    EXPECT_EQ(operand(c.name), c.relaxed) << c.name << " with NO_DEFAULT_EXT";
  }
}

TEST_F(FileNames, OperandAndNewLibraryRulesRefuseToLengthenLongNames) {
  bool ok = false;
  // 255 + 4 = 259 bytes still fit; 256 + 4 = 260 do not, and the name stays unextended. A name of
  // 256 bytes that already ends in .OBJ passes, since nothing is added.
  EXPECT_EQ(operand(std::string(255, 'a'), &ok), std::string(255, 'a') + ".obj");
  EXPECT_TRUE(ok);
  EXPECT_EQ(operand(std::string(256, 'a'), &ok), std::string(256, 'a'));
  EXPECT_FALSE(ok);
  EXPECT_EQ(operand(std::string(252, 'a') + ".OBJ", &ok), std::string(252, 'a') + ".OBJ");
  EXPECT_TRUE(ok);
  char name[NAME_BUFFER_SIZE] = {};
  // The buffer was zeroed, so the 256 letters are already terminated.
  std::memset(name, 'n', 256);
  EXPECT_FALSE(apply_new_library_extension(name));
  EXPECT_EQ(std::strlen(name), 256u);
}

TEST_F(FileNames, NewLibraryExtensionRule) {
  struct Case {
    std::string name, plain;
  };
  // Only .lib is accepted as present; even .obj gets .lib after it. There is no second result
  // column, because with NO_DEFAULT_EXT the name stays as given, even "out" without an extension.
  const Case cases[] = {
      {"out", "out.lib"},
      {"out.lib", "out.lib"},
      {"out.obj", "out.obj.lib"},
      {"d.x/out", "d.x/out.lib"},
      {"out.library", "out.library.lib"},
      {"OUT", "OUT.LIB"},
      {"d/OUT.OBJ", "d/OUT.OBJ.LIB"},
  };
  for (const Case& c : cases) {
    char buffer[NAME_BUFFER_SIZE] = {};
    std::strcpy(buffer, c.name.c_str());
    set_no_default_ext(false);
    EXPECT_TRUE(apply_new_library_extension(buffer));
    EXPECT_EQ(std::string(buffer), c.plain);
    // The first call may have lengthened the name, so the buffer is filled again before the second
    // rule is tried.
    std::strcpy(buffer, c.name.c_str());
    set_no_default_ext(true);
    EXPECT_TRUE(apply_new_library_extension(buffer));
    EXPECT_EQ(std::string(buffer), c.name) << "unchanged with NO_DEFAULT_EXT";
  }
}

TEST_F(FileNames, OperandRuleInDbcsModeIgnoresTrailBytes) {
  dbcs_init_from_ranges(SHIFT_JIS, sizeof SHIFT_JIS);
  // Only with NO_DEFAULT_EXT does a directory part keep the extension away, so only then does the
  // result show whether a backslash was taken for a separator.
  set_no_default_ext(true);
  // The only backslash is a trail byte: no directory part, so ".obj" is appended.
  EXPECT_EQ(operand("\x95\x5C"
                    "a"),
            "\x95\x5C"
            "a.obj");
  // A trail byte in the range of the lower-case letters is no letter.
  EXPECT_EQ(operand("A\x95\x61"), "A\x95\x61.OBJ");
  // The first backslash is a real separator and the second a trail byte, so this name has a
  // directory part and stays unchanged. The literal is split because the 'a' would otherwise be
  // read as a further digit of the hex escape.
  EXPECT_EQ(operand("d\\\x95\x5C"
                    "a"),
            "d\\\x95\x5C"
            "a");
}

// The setting is a snapshot: it follows the environment only when take_no_default_ext is called,
// so a change in between has no effect on the rules.
TEST_F(FileNames, NoDefaultExtIsTakenAsTheRunStarts) {
  EXPECT_FALSE(no_default_ext());
  for (const char* value : {"1", ""}) {
    setenv("NO_DEFAULT_EXT", value, 1);
    EXPECT_FALSE(no_default_ext()) << "consulted before the run took it";
    take_no_default_ext();
    EXPECT_TRUE(no_default_ext()) << "value \"" << value << "\"";
    unsetenv("NO_DEFAULT_EXT");
    EXPECT_TRUE(no_default_ext()) << "changed after the run took it";
    take_no_default_ext();
    EXPECT_FALSE(no_default_ext());
  }
}

TEST_F(FileNames, DerivedNamesLieBesideTheLibrary) {
  char full[NAME_BUFFER_SIZE], temp[NAME_BUFFER_SIZE], backup[NAME_BUFFER_SIZE];
  // The temporary and backup names go out through pointers to whole arrays; a caller that does not
  // want one passes nullptr, as the calls below do.
  ASSERT_EQ(derive_library_names("mylib", full, &temp, &backup), Result::OK);
  EXPECT_EQ(std::string(full), current + "/mylib.lib");
  EXPECT_EQ(std::string(temp), current + "/mylib.~~~");
  EXPECT_EQ(std::string(backup), current + "/mylib.bak");
  // The backup's name part takes the case of the library's last component.
  ASSERT_EQ(derive_library_names("/w/MYLIB", full, nullptr, &backup), Result::OK);
  EXPECT_STREQ(full, "/w/MYLIB.LIB");
  EXPECT_STREQ(backup, "/w/MYLIB.BAK");
  ASSERT_EQ(derive_library_names("/w/MYLIB.lib", full, nullptr, &backup), Result::OK);
  EXPECT_STREQ(full, "/w/MYLIB.lib");
  EXPECT_STREQ(backup, "/w/MYLIB.bak");
  // The last three characters are replaced whatever the extension is.
  set_no_default_ext(true);
  // The last three characters of "/w/x.a" are "x.a", so the name itself goes and only the
  // directory is left before the tildes.
  ASSERT_EQ(derive_library_names("/w/x.a", full, &temp, nullptr), Result::OK);
  EXPECT_STREQ(temp, "/w/~~~");
}

TEST_F(FileNames, DerivationFailsOnNamesThatCannotBeMade) {
  // temp starts with text in it, so finding it empty afterwards proves that the failure cleared
  // it.
  char full[NAME_BUFFER_SIZE], temp[NAME_BUFFER_SIZE] = "stale", backup[NAME_BUFFER_SIZE];
  // The slash and 259 letters make 260 bytes, one more than a full path may have, so this fails
  // before an extension matters.
  EXPECT_EQ(derive_library_names(("/" + std::string(259, 'x')).c_str(), full, &temp, &backup),
            Result::OPEN_FAILED);
  EXPECT_STREQ(temp, "");
  // Room for the name, none for ".LIB".
  EXPECT_EQ(derive_library_names(("/" + std::string(256, 'x')).c_str(), full, &temp, &backup),
            Result::OPEN_FAILED);
}

TEST_F(FileNames, LibraryNamedLikeItsTemporaryOrBackupIsRefused) {
  // Otherwise the update would delete the library as its own temporary or backup file.
  set_no_default_ext(true);
  char full[NAME_BUFFER_SIZE], temp[NAME_BUFFER_SIZE], backup[NAME_BUFFER_SIZE];
  // With NO_DEFAULT_EXT these names keep their endings, and replacing the last three characters
  // would give the library's own name again. The comparison ignores case: "x.Bak" is refused like
  // "x.BAK".
  for (const char* name : {"/w/mylib.lib.bak", "/w/x.BAK", "/w/x.~~~", "/w/x.Bak"}) {
    EXPECT_EQ(derive_library_names(name, full, &temp, &backup), Result::OPEN_FAILED) << name;
    EXPECT_STREQ(temp, "");
    EXPECT_STREQ(backup, "");
  }
  // When neither derived name is asked for there is nothing to collide with, and the same name is
  // accepted.
  EXPECT_EQ(derive_library_names("/w/x.BAK", full, nullptr, nullptr), Result::OK);
}

// Also checks on each call that the returned length agrees with the terminated text in the buffer.
std::string module_name(const std::string& file) {
  char buffer[NAME_BUFFER_SIZE] = {};
  const std::size_t length = module_name_of_file(buffer, file.c_str());
  EXPECT_EQ(length, std::strlen(buffer));
  return buffer;
}

TEST_F(FileNames, ModuleNameOfFile) {
  struct Case {
    std::string file, plain, relaxed, dbcs;
  };
  // plain drops the last extension, relaxed keeps the whole last component, and dbcs cuts at the
  // first dot: "A.B.OBJ" gives "A.B", "A.B.OBJ" and "A". A slash, a backslash or a drive colon
  // ends the directory part.
  const Case cases[] = {
      {"/src/A.B.OBJ", "A.B", "A.B.OBJ", "A"},
      {"C:\\SRC\\A.B.OBJ", "A.B", "A.B.OBJ", "A"},
      {"a.obj", "a", "a.obj", "a"},
      {"build/strio.asm.o", "strio.asm", "strio.asm.o", "strio"},
      {"D:x.obj", "x", "x.obj", "x"},
      {"noext", "noext", "noext", "noext"},
      {"/src/", "", "", ""},
      {"/src/.obj", "", ".obj", ""},
  };
  for (const Case& c : cases) {
    set_no_default_ext(false);
    EXPECT_EQ(module_name(c.file), c.plain) << c.file;
    set_no_default_ext(true);
    EXPECT_EQ(module_name(c.file), c.relaxed) << c.file << " with NO_DEFAULT_EXT";
    // NO_DEFAULT_EXT is still set here, so the dbcs column also shows that double-byte mode drops
    // the extension in spite of it.
    dbcs_init_from_ranges(SHIFT_JIS, sizeof SHIFT_JIS);
    EXPECT_EQ(module_name(c.file), c.dbcs) << c.file << " with DBCS";
    // Without this the next case would compute its first two columns in double-byte mode.
    dbcs_init_from_ranges(NONE, sizeof NONE);
  }
  // With DBCS a backslash or dot that is a trail byte belongs to the name.
  dbcs_init_from_ranges(SHIFT_JIS, sizeof SHIFT_JIS);
  // 0x5C and 0x2E are second bytes here, so the name starts after the real slash and ends at the
  // first real dot, the one before "obj".
  EXPECT_EQ(module_name("/src/\x95\x5C\x81\x2E"
                        "x.obj"),
            "\x95\x5C\x81\x2E"
            "x");
}

TEST_F(FileNames, SameLibraryFileComparesTextWithoutCase) {
  EXPECT_TRUE(same_library_file("/w/MyLib.LIB", "/W/mylib.lib"));
  // Both names lead to one file, but only the text is compared and "." is not resolved.
  EXPECT_FALSE(same_library_file("/w/./mylib.lib", "/w/mylib.lib"));
  dbcs_init_from_ranges(SHIFT_JIS, sizeof SHIFT_JIS);
  // The letters after 0x95 are trail bytes: they make two different characters, so case folding
  // must not bring them together.
  EXPECT_FALSE(
      same_library_file("/w/\x95"
                        "a.lib",
                        "/w/\x95"
                        "A.lib"));
}

TEST_F(FileNames, NameOnDiskKeepsTheDirectorysSpellingOrTheNameAsWritten) {
  ScratchDir folder;
  write_file(folder.file("MYLIB.LIB"), "");
  char out[260];
  // The directory is searched without regard to case and its own spelling wins; for "other.lib",
  // which it does not hold, the name comes back as written.
  name_on_disk(folder.file("mylib.lib").c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out), folder.file("MYLIB.LIB"));
  name_on_disk(folder.file("other.lib").c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out), folder.file("other.lib"));
  // A spelling that does not fit is cut to the buffer rather than written past it.
  char small[8];
  // Eight bytes hold seven characters and the terminator. Those seven come from the folder's path,
  // which is the same in both spellings, so the expected text does not depend on which one was
  // found.
  name_on_disk(folder.file("mylib.lib").c_str(), small, sizeof small);
  EXPECT_EQ(std::string(small), folder.file("mylib.lib").substr(0, 7));
}

}  // namespace
