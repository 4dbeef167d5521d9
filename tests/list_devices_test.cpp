// The list file naming a device: the console names CON and NUL of the original platform, and the
// character devices and named pipes of this host, which are written as they are.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/linker_check.h"
#include "tests/message_texts.h"
#include "tests/omf_builder.h"
#include "tests/run_tarn.h"
#include "tests/test_files.h"

namespace {

// A library lib.lib with one module "alpha" (public _alpha), and the listing a file gets of it.
struct ListedLibrary {
  ScratchDir dir;
  std::string listing;

  ListedLibrary() {
    write_file(dir.file("alpha.obj"), omf::object_module("alpha.asm", {"_alpha"}));
    RunResult made = run_tarn_in(dir, {"/nologo", "lib", "+alpha", ",", "lib.lst;"});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    listing = read_file(dir.file("lib.lst"));
    unlink(dir.file("lib.lst").c_str());
    EXPECT_NE(listing.find("_alpha"), std::string::npos);
    EXPECT_NE(listing.find("\r\n"), std::string::npos);
  }
};

TEST(ListDevices, ConInAnyCaseWritesTheListingToStandardOutputAsConsoleText) {
  ListedLibrary l;
  const std::vector<std::string> before = list_dir(l.dir.path());
  for (const char* name : {"CON", "con", "Con"}) {
    SCOPED_TRACE(name);
    RunResult r = run_tarn_in(l.dir, {"/nologo", "lib,", name, ";"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, console_text(l.listing));
    EXPECT_EQ(list_dir(l.dir.path()), before);
  }
  // A change goes on as with a listing file: the library is written, then listed.
  write_file(l.dir.file("beta.obj"), omf::object_module("beta.asm", {"_beta"}));
  RunResult r = run_tarn_in(l.dir, {"/nologo", "lib", "+beta", ",", "con;"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("_beta"), std::string::npos);
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
  EXPECT_FALSE(file_exists(l.dir.file("con")));
}

TEST(ListDevices, NulWritesNoFileAndTheRunGoesOn) {
  ListedLibrary l;
  const std::pair<std::string, std::string> runs[] = {{"NUL", "beta"}, {"nul", "gamma"}};
  for (const auto& [name, module] : runs) {
    SCOPED_TRACE(name);
    write_file(l.dir.file(module + ".obj"), omf::object_module(module, {"_" + module}));
    RunResult r = run_tarn_in(l.dir, {"/nologo", "lib", "+" + module, ",", name, ";"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(file_exists(l.dir.file(name)));
  }
  RunResult listed = run_tarn_in(l.dir, {"/nologo", "lib,", "lib.lst;"});
  EXPECT_NE(read_file(l.dir.file("lib.lst")).find("_gamma"), std::string::npos);
}

TEST(ListDevices, DeviceNodesAreWrittenAsTheyAreAsConsoleText) {
  ListedLibrary l;
  // Standard output is the test's pipe: the listing reaches it as console text, as through CON.
  RunResult r = run_tarn_in(l.dir, {"/nologo", "lib,", "/dev/stdout;"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, console_text(l.listing));

  r = run_tarn_in(l.dir, {"/nologo", "lib,", "/dev/null;"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  struct stat null_status {};
  ASSERT_EQ(stat("/dev/null", &null_status), 0);
  EXPECT_TRUE(S_ISCHR(null_status.st_mode));
}

TEST(ListDevices, TheProcesssOwnDescriptorsAreWrittenWhereverTheyLead) {
  ListedLibrary l;
  // Standard output sent to a file by the shell: /dev/stdout and /dev/fd/1 write into that file,
  // with the file's CR LF line ends.
  for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    SCOPED_TRACE(name);
    const std::string command = "cd '" + l.dir.path() + "' && '" + tarn_binary() +
                                "' /nologo lib, " + name + " ';' >out.txt 2>err.txt";
    EXPECT_EQ(std::system(command.c_str()), 0) << read_file(l.dir.file("err.txt"));
    EXPECT_EQ(read_file(l.dir.file("out.txt")), l.listing);
  }
  // A descriptor the process does not hold cannot be opened.
  RunResult r = run_tarn_in(l.dir, {"/nologo", "lib,", "/dev/fd/999;"});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.err, console_text(message_text(7, "/dev/fd/999")));
}

TEST(ListDevices, ANamedPipeIsOpenedAsItIsGetsConsoleTextAndStaysAPipe) {
  ListedLibrary l;
  const std::string fifo = l.dir.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] {
    int fd = open(fifo.c_str(), O_RDONLY);
    if (fd < 0) return;
    char chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) received.append(chunk, n);
    close(fd);
  });
  RunResult r = run_tarn_in(l.dir, {"/nologo", "lib,", "pipe;"});
  reader.join();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(received, console_text(l.listing));
  struct stat status {};
  ASSERT_EQ(lstat(fifo.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

}  // namespace

// A list file named by a symbolic link is written where the link leads, as a library or an
// extracted object is, and the link stays; a link to a device is that device.
TEST(ListDevices, AListFileNamedByALinkIsWrittenWhereTheLinkLeads) {
  ListedLibrary l;
  mkdir(l.dir.file("out").c_str(), 0777);
  for (bool older : {true, false}) {
    SCOPED_TRACE(older ? "a link to an older file" : "a link that leads nowhere");
    unlink(l.dir.file("out/lib.lst").c_str());
    unlink(l.dir.file("lib.lst").c_str());
    if (older) write_file(l.dir.file("out/lib.lst"), "an older listing, longer than the new one");
    ASSERT_EQ(symlink("out/lib.lst", l.dir.file("lib.lst").c_str()), 0);
    RunResult r = run_tarn_in(l.dir, {"/nologo", "lib,", "lib.lst;"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(is_symbolic_link(l.dir.file("lib.lst")));
    EXPECT_EQ(read_file(l.dir.file("out/lib.lst")), l.listing);
  }
  unlink(l.dir.file("lib.lst").c_str());
  ASSERT_EQ(symlink("/dev/null", l.dir.file("lib.lst").c_str()), 0);
  RunResult r = run_tarn_in(l.dir, {"/nologo", "lib,", "lib.lst;"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(is_symbolic_link(l.dir.file("lib.lst")));
}

namespace {

// The program run through the shell in `dir`, with descriptors 3 to 9 closed first and then
// `redirections` made, as a makefile's shell would start it.
int run_in_shell(const ScratchDir& dir, const std::string& words, const std::string& redirections) {
  const std::string command = "cd '" + dir.path() + "' && '" + tarn_binary() + "' " + words +
                              " 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- " + redirections +
                              " >out.txt 2>err.txt";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// A descriptor the run opened itself (the library being written, an input kept open) is no
// output: a listing through it would be written into that file.
TEST(ListDevices, ADescriptorTheRunOpenedItselfIsRefused) {
  ListedLibrary l;
  write_file(l.dir.file("beta.obj"), omf::object_module("beta.asm", {"_beta"}));
  ASSERT_EQ(run_tarn_in(l.dir, {"/nologo", "/nobackup", "lib", "+beta;"}).exit_code, 0);
  const std::string library = read_file(l.dir.file("lib.lib"));
  for (int fd = 3; fd <= 9; ++fd) {
    const std::string number = std::to_string(fd);
    for (const std::string& name :
         {"/dev/fd/" + number, "/proc/self/fd/" + number, std::string("lib.lst")}) {
      SCOPED_TRACE(name + " for descriptor " + number);
      unlink(l.dir.file("lib.lst").c_str());
      // A link planted under the list file's name leads to the descriptor through /dev/fd.
      if (name == "lib.lst") {
        ASSERT_EQ(symlink(("/dev/fd/" + number).c_str(), l.dir.file("lib.lst").c_str()), 0);
      }
      write_file(l.dir.file("lib.lib"), library);
      EXPECT_EQ(run_in_shell(l.dir, "/q /nob lib -+beta , " + name + " ';'", ""), 8);
      EXPECT_EQ(read_file(l.dir.file("err.txt")), console_text(message_text(7, name)));
      EXPECT_LIBRARY_OK(l.dir.file("lib.lib"));
      EXPECT_NE(read_file(l.dir.file("lib.lib")).find("_beta"), std::string::npos);
    }
  }
  unlink(l.dir.file("lib.lst").c_str());
  // One the shell opened is written through, whatever its number.
  EXPECT_EQ(run_in_shell(l.dir, "/q lib , /dev/fd/5 ';'", "5>listed.txt"), 0);
  EXPECT_NE(read_file(l.dir.file("listed.txt")).find("_alpha"), std::string::npos);
}

// A list file that is a file the run writes (the library, its backup, an extracted object), by
// name or through a descriptor the process was started with, is refused as the library's own
// name is.
TEST(ListDevices, ADescriptorThatIsAFileTheRunWritesIsRefused) {
  ListedLibrary l;
  write_file(l.dir.file("beta.obj"), omf::object_module("beta.asm", {"_beta"}));
  const std::string library = read_file(l.dir.file("lib.lib"));
  const std::string module = omf::object_module("alpha.asm", {"_alpha"});
  struct Case {
    const char* words;
    const char* redirection;
    const char* kept;  // the file that must keep its bytes
  };
  const Case cases[] = {
      {"/q lib +beta , /dev/fd/3 ';'", "3<>lib.lib", "lib.bak"},
      {"/q lib , /dev/fd/3 ';'", "3<>lib.lib", "lib.lib"},
      {"/q lib *alpha , alpha.obj ';'", "", "alpha.obj"},
      {"/q lib *alpha , ALPHA.OBJ ';'", "", "alpha.obj"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.words) + " " + c.redirection);
    write_file(l.dir.file("lib.lib"), library);
    write_file(l.dir.file("lib.bak"), library);
    write_file(l.dir.file("alpha.obj"), "older");
    EXPECT_EQ(run_in_shell(l.dir, c.words, c.redirection), 8);
    EXPECT_NE(read_file(l.dir.file("err.txt")).find(message_start(7)), std::string::npos)
        << read_file(l.dir.file("err.txt"));
    const std::string kept = read_file(l.dir.file(c.kept));
    EXPECT_TRUE(kept == (std::string(c.kept) == "alpha.obj" ? module : library));
  }
}
