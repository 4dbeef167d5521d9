// The installed layout: `cmake --install` into a scratch prefix puts the program and its demangler
// module, both stripped, the compressed man page and the licence where Debian packages put them,
// and the installed program finds its module from any working folder, also when it is started
// through a symbolic link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/omf_builder.h"
#include "tests/run_tarn.h"
#include "tests/test_files.h"
#include "tests/test_machine.h"

namespace {

// Installs this build into `prefix`; the install's own output goes to a log in the prefix.
::testing::AssertionResult install_into(const ScratchDir& prefix) {
  const std::string command = std::string("'") + TARN_CMAKE_COMMAND + "' --install '" +
                              TARN_BUILD_DIR + "' --prefix '" + prefix.path() + "' >'" +
                              prefix.file("install.log") + "' 2>&1";
  if (std::system(command.c_str()) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << read_file(prefix.file("install.log"));
}

TEST(InstalledLayout, FilesGoWhereLinuxPackagesPutThem) {
  ScratchDir prefix;
  ASSERT_TRUE(kestral_module_built());
  ASSERT_TRUE(install_into(prefix));
  const std::string root = prefix.path() + "/";
  // A file with its symbol table still in it names the table's section.
  for (const std::string& installed :
       {root + TARN_INSTALL_BINDIR + "/tarn", root + TARN_INSTALL_LIBDIR + "/tarn/libkestral.so"}) {
    SCOPED_TRACE(installed);
    ASSERT_TRUE(file_exists(installed));
    EXPECT_EQ(read_file(installed).find(".symtab"), std::string::npos) << "not stripped";
  }
  EXPECT_NE(read_file(tarn_binary()).find(".symtab"), std::string::npos);
  EXPECT_FALSE(file_exists(root + TARN_INSTALL_BINDIR + "/libkestral.so"));
  EXPECT_TRUE(file_exists(root + TARN_INSTALL_MANDIR + "/man1/tarn.1.gz"));
  EXPECT_FALSE(file_exists(root + TARN_INSTALL_MANDIR + "/man1/tarn.1"));
  EXPECT_EQ(read_file(root + TARN_INSTALL_DOCDIR + "/copyright"),
            read_file(source_dir() + "/LICENSE"));
}

// The version has one source, the project's in CMakeLists.txt, which the installed man page's
// title line takes as the banner does.
TEST(InstalledLayout, TheManPageNamesTheProjectVersion) {
  ScratchDir prefix;
  ASSERT_TRUE(install_into(prefix));
  const std::string command = "gzip -dc '" + prefix.path() + "/" + TARN_INSTALL_MANDIR +
                              "/man1/tarn.1.gz' >'" + prefix.file("tarn.1") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string page = read_file(prefix.file("tarn.1"));
  const std::string title = page.substr(0, page.find('\n'));
  EXPECT_NE(title.find("\"TARN " TARN_VERSION "\""), std::string::npos) << title;
}

TEST(InstalledLayout, TheProgramFindsItsModuleFromAnotherFolderAndThroughALink) {
  ScratchDir prefix;
  ASSERT_TRUE(kestral_module_built());
  ASSERT_TRUE(install_into(prefix));
  const std::string installed = prefix.path() + "/" + TARN_INSTALL_BINDIR + "/tarn";

  ScratchDir work;
  write_file(work.file("cpp.obj"), omf::object_module("cpp.cpp", {"_ZN3foo3barEv"}));
  ScratchDir links;
  ASSERT_EQ(symlink(installed.c_str(), links.file("tarn").c_str()), 0);

  for (const std::string& program : {installed, links.file("tarn")}) {
    SCOPED_TRACE(program);
    RunOptions options;
    options.program = program;
    options.unset_env = {"LD_LIBRARY_PATH"};
    unlink(work.file("lib.lib").c_str());
    RunResult r = run_tarn_in(work, {"/nologo", "lib", "+cpp", ",", "lib.lst;"}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(read_file(work.file("lib.lst")).find("[foo::bar()]"), std::string::npos);
  }
}

}  // namespace
