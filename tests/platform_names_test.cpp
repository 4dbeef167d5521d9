// Names as the original platform wrote them: backslashes as separators (but not the trail byte
// of a double-byte character), and components found without regard to letter case.
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/host_internal.h"
#include "tests/call_interposer.h"
#include "tests/test_files.h"
#include "text/dbcs.h"

namespace {

// Shift-JIS: 0x81-0x9F and 0xE0-0xFC lead a double-byte character. Cleared again afterwards, as
// the other tests expect a single-byte code page.
class ShiftJisLeadBytes {
 public:
  ShiftJisLeadBytes() {
    for (int b = 0x81; b <= 0x9F; ++b) dbcs_lead_table[b] = 1;
    for (int b = 0xE0; b <= 0xFC; ++b) dbcs_lead_table[b] = 1;
    dbcs_active = 1;
  }
  ~ShiftJisLeadBytes() {
    std::memset(dbcs_lead_table, 0, sizeof dbcs_lead_table);
    dbcs_active = 0;
  }
};

std::string resolve(const std::string& name) {
  char out[HOST_NAME_BUFFER_SIZE];
  EXPECT_EQ(host_resolve_name(name.c_str(), out), HostError::OK) << name;
  return out;
}

void touch(const std::string& path) { write_file(path, "x"); }

}  // namespace

TEST(HostNames, BackslashesSeparateDirectories) {
  ScratchDir dir;
  mkdir(dir.file("sub").c_str(), 0777);
  touch(dir.file("sub/a.obj"));
  EXPECT_EQ(resolve(dir.path() + "\\sub\\a.obj"), dir.file("sub/a.obj"));
  EXPECT_EQ(host_path_presence((dir.path() + "\\sub\\a.obj").c_str()), HostPresence::present);
  EXPECT_EQ(resolve("..\\lib\\graph.lib"), "../lib/graph.lib");
}

TEST(HostNames, ATrailByte5CIsPartOfItsCharacter) {
  ShiftJisLeadBytes sjis;
  // 0x83 0x5C is one character; the 0x5C after the plain 'x' is a separator.
  char out[HOST_NAME_BUFFER_SIZE];
  ASSERT_TRUE(host_convert_separators("d\\\x83\x5C\\x\\y", out));
  EXPECT_STREQ(out, "d/\x83\x5C/x/y");
  // A lead byte right before the end has no trail byte; a backslash there is not swallowed.
  ASSERT_TRUE(host_convert_separators("\x83", out));
  EXPECT_STREQ(out, "\x83");

  ScratchDir dir;
  std::string name = dir.path() + "\\\x83\x5C.obj";
  HostHandle handle = 0;
  ASSERT_EQ(host_open(name.c_str(), HOST_OPEN_CREATE_WRITE, &handle, nullptr), HostError::OK);
  host_close_quietly(handle);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"\x83\x5C.obj"});
}

TEST(HostNames, WithoutLeadBytesEveryBackslashSeparates) {
  char out[HOST_NAME_BUFFER_SIZE];
  ASSERT_TRUE(host_convert_separators("d\\\x83\x5C", out));
  EXPECT_STREQ(out, "d/\x83/");
}

TEST(HostNames, CaseFoldsAsciiLettersOnlyAndDoubleByteCharactersCompareExactly) {
  ShiftJisLeadBytes sjis;
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"A.OBJ", "a.obj", true},         {"a.obj", "a.ob", false},
      {"\xE4.obj", "\xC4.obj", false},   // single-byte letters beyond ASCII are not folded
      {"\x82\x61x", "\x82\x61X", true},  // a pair followed by a folded letter
      {"\x82\x61", "\x82\x41", false},   // the trail byte 'a' is not folded
      {"\x82\x61", "\x82\x61", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_names_equal_ignoring_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

TEST(HostNames, ComponentsAreFoundWithoutRegardToLetterCase) {
  ScratchDir dir;
  mkdir(dir.file("Work").c_str(), 0777);
  touch(dir.file("Work/a.obj"));
  EXPECT_EQ(resolve(dir.file("WORK/A.OBJ")), dir.file("Work/a.obj"));
  EXPECT_EQ(resolve(dir.path() + "\\work\\A.obj"), dir.file("Work/a.obj"));
  // A missing last component keeps its own spelling behind the found directory.
  EXPECT_EQ(resolve(dir.file("WORK/NEW.LIB")), dir.file("Work/NEW.LIB"));
  // Nothing below a missing directory can exist: the rest stays as written.
  EXPECT_EQ(resolve(dir.file("none/WORK/A.OBJ")), dir.file("none/WORK/A.OBJ"));

  HostHandle handle = 0;
  ASSERT_EQ(host_open(dir.file("WORK/A.OBJ").c_str(), HOST_OPEN_READ, &handle, nullptr),
            HostError::OK);
  host_close_quietly(handle);
}

TEST(HostNames, AnExactMatchWinsAndOtherwiseTheFirstInByteOrder) {
  ScratchDir dir;
  for (const char* name : {"ab.obj", "Ab.obj", "AB.obj"}) touch(dir.file(name));
  EXPECT_EQ(resolve(dir.file("ab.obj")), dir.file("ab.obj"));
  EXPECT_EQ(resolve(dir.file("Ab.obj")), dir.file("Ab.obj"));
  EXPECT_EQ(resolve(dir.file("aB.OBJ")), dir.file("AB.obj"));

  // A link that leads nowhere exists as written: opening it fails, whatever else equals it.
  touch(dir.file("A.LNK"));
  ASSERT_EQ(symlink("nowhere", dir.file("a.lnk").c_str()), 0);
  HostHandle handle = 0;
  EXPECT_EQ(host_open(dir.file("a.lnk").c_str(), HOST_OPEN_READ, &handle, nullptr),
            HostError::FILE_NOT_FOUND);
  EXPECT_EQ(handle, 0u);
}

TEST(HostNames, ACreatedFileKeepsItsNameAsWritten) {
  ScratchDir dir;
  HostHandle handle = 0;
  bool created = false;
  ASSERT_EQ(host_open(dir.file("MyLib.LIB").c_str(), HOST_OPEN_CREATE_WRITE, &handle, &created),
            HostError::OK);
  EXPECT_TRUE(created);
  host_close_quietly(handle);
  // Opened again under another spelling, it is the same file and keeps its first name.
  ASSERT_EQ(
      host_open(dir.file("MYLIB.lib").c_str(), HOST_OPEN_CREATE_READ_WRITE, &handle, &created),
      HostError::OK);
  EXPECT_FALSE(created);
  host_close_quietly(handle);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"MyLib.LIB"});
}

TEST(HostNames, MissingFilesAndDirectoriesAndOverlongNamesHaveTheirCodes) {
  ScratchDir dir;
  HostHandle handle = 0;
  EXPECT_EQ(host_open(dir.file("none.obj").c_str(), HOST_OPEN_READ, &handle, nullptr),
            HostError::FILE_NOT_FOUND);
  EXPECT_EQ(host_open(dir.file("none/a.obj").c_str(), HOST_OPEN_READ, &handle, nullptr),
            HostError::PATH_NOT_FOUND);
  touch(dir.file("plain"));
  EXPECT_EQ(host_open(dir.file("plain/a.obj").c_str(), HOST_OPEN_READ, &handle, nullptr),
            HostError::PATH_NOT_FOUND);
  EXPECT_EQ(host_open(dir.path().c_str(), HOST_OPEN_CREATE_WRITE, &handle, nullptr),
            HostError::ACCESS_DENIED);
  EXPECT_EQ(handle, 0u);

  std::string fits = "/" + std::string(258, 'a');
  std::string too_long = "/" + std::string(259, 'a');
  char out[HOST_NAME_BUFFER_SIZE];
  EXPECT_EQ(host_resolve_name(fits.c_str(), out), HostError::OK);
  EXPECT_EQ(host_resolve_name(too_long.c_str(), out), HostError::NAME_TOO_LONG);
  EXPECT_EQ(host_open(too_long.c_str(), HOST_OPEN_CREATE_WRITE, &handle, nullptr),
            HostError::NAME_TOO_LONG);
  EXPECT_EQ(host_delete(too_long.c_str()), HostError::NAME_TOO_LONG);
}

// A run looks up thousands of operands in one folder: the folder is read once, not per name. The
// layer's own changes enter the listing, so they cost no second read; after a rename into another
// folder both folders show their new state.
TEST(HostNames, AFolderIsReadOnceForManyNamesAndKeptAcrossTheLayersOwnChanges) {
  ScratchDir dir;
  for (int i = 0; i < 50; ++i) touch(dir.file("m" + std::to_string(i) + ".obj"));
  int before = directory_reads();
  for (int i = 0; i < 50; ++i) {
    std::string name = "m" + std::to_string(i);
    EXPECT_EQ(resolve(dir.file(name + ".OBJ")), dir.file(name + ".obj"));
  }
  EXPECT_EQ(resolve(dir.file("NEW.LIB")), dir.file("NEW.LIB"));
  EXPECT_EQ(directory_reads() - before, 1);

  // Each change the layer makes shows at the next lookup.
  HostHandle handle = 0;
  ASSERT_EQ(host_open(dir.file("new.lib").c_str(), HOST_OPEN_CREATE_WRITE, &handle, nullptr),
            HostError::OK);
  host_close_quietly(handle);
  EXPECT_EQ(resolve(dir.file("NEW.LIB")), dir.file("new.lib"));
  ASSERT_EQ(host_move(dir.file("NEW.LIB").c_str(), dir.file("moved.lib").c_str()), HostError::OK);
  EXPECT_EQ(resolve(dir.file("NEW.LIB")), dir.file("NEW.LIB"));
  EXPECT_EQ(resolve(dir.file("MOVED.LIB")), dir.file("moved.lib"));
  ASSERT_EQ(host_link(dir.file("MOVED.LIB").c_str(), dir.file("linked.lib").c_str()),
            HostError::OK);
  EXPECT_EQ(resolve(dir.file("LINKED.LIB")), dir.file("linked.lib"));
  ASSERT_EQ(host_delete(dir.file("M1.OBJ").c_str()), HostError::OK);
  EXPECT_EQ(resolve(dir.file("M1.OBJ")), dir.file("M1.OBJ"));
  EXPECT_EQ(directory_reads() - before, 1);

  ASSERT_EQ(host_replace(dir.file("LINKED.LIB").c_str(), dir.file("m0.obj").c_str()),
            HostError::OK);
  EXPECT_EQ(resolve(dir.file("LINKED.LIB")), dir.file("LINKED.LIB"));
  EXPECT_EQ(resolve(dir.file("M0.OBJ")), dir.file("m0.obj"));
  EXPECT_EQ(directory_reads() - before, 1);

  mkdir(dir.file("sub").c_str(), 0777);
  ASSERT_EQ(host_move(dir.file("M2.OBJ").c_str(), dir.file("sub/m2.obj").c_str()), HostError::OK);
  EXPECT_EQ(resolve(dir.file("M2.OBJ")), dir.file("M2.OBJ"));
  EXPECT_EQ(resolve(dir.file("SUB/M2.OBJ")), dir.file("sub/m2.obj"));
  EXPECT_EQ(resolve(dir.file("M3.OBJ")), dir.file("m3.obj"));
}

// A kept listing has room for a few of the run's own creates; many more still all show, in order
// among names of the same hash, without the folder being read again.
TEST(HostNames, ManyFilesTheLayerCreatesAreAllFoundInTheKeptListing) {
  ScratchDir dir;
  touch(dir.file("a.obj"));
  EXPECT_EQ(resolve(dir.file("A.OBJ")), dir.file("a.obj"));
  int before = directory_reads();
  for (int i = 0; i < 100; ++i) {
    HostHandle handle = 0;
    std::string name = dir.file("n" + std::to_string(i) + ".obj");
    ASSERT_EQ(host_open(name.c_str(), HOST_OPEN_CREATE_WRITE, &handle, nullptr), HostError::OK);
    host_close_quietly(handle);
  }
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(resolve(dir.file("N" + std::to_string(i) + ".OBJ")),
              dir.file("n" + std::to_string(i) + ".obj"));
  }
  EXPECT_EQ(resolve(dir.file("A.OBJ")), dir.file("a.obj"));
  EXPECT_EQ(directory_reads() - before, 0);
}

// Links of one file renamed one onto the other both stay: the listing keeps both names.
TEST(HostNames, ARenameBetweenTwoLinksOfOneFileLeavesBothNames) {
  ScratchDir dir;
  touch(dir.file("one.lib"));
  ASSERT_EQ(link(dir.file("one.lib").c_str(), dir.file("two.lib").c_str()), 0);
  EXPECT_EQ(resolve(dir.file("THREE.LIB")), dir.file("THREE.LIB"));
  ASSERT_EQ(host_replace(dir.file("ONE.LIB").c_str(), dir.file("TWO.LIB").c_str()), HostError::OK);
  EXPECT_EQ(resolve(dir.file("ONE.LIB")), dir.file("one.lib"));
  EXPECT_EQ(resolve(dir.file("TWO.LIB")), dir.file("two.lib"));
}

// A folder that another one replaced under the same name is another folder: its listing is its own.
TEST(HostNames, AFolderReplacedUnderItsNameIsReadAfresh) {
  ScratchDir dir;
  mkdir(dir.file("work").c_str(), 0777);
  touch(dir.file("work/old.obj"));
  EXPECT_EQ(resolve(dir.file("work/OLD.OBJ")), dir.file("work/old.obj"));
  ASSERT_EQ(rename(dir.file("work").c_str(), dir.file("gone").c_str()), 0);
  mkdir(dir.file("work").c_str(), 0777);
  touch(dir.file("work/new.obj"));
  EXPECT_EQ(resolve(dir.file("work/OLD.OBJ")), dir.file("work/OLD.OBJ"));
  EXPECT_EQ(resolve(dir.file("work/NEW.OBJ")), dir.file("work/new.obj"));
}
