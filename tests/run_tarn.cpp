// The test-side runner of the real program. It forks, sets up the child's folder, environment and
// limits, feeds standard input through a pipe and collects both output channels with poll, so a
// program that writes much to one channel while the test writes to its input cannot deadlock.
#include "tests/run_tarn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "tests/linker_check.h"

// Runs one program per call and returns its exit code and output. run_tarn_in sets the folder and
// passes on to run_tarn, which builds the argument and environment arrays, forks, and then serves
// the pipes until both outputs have closed; only then does it reap the child. The library check
// brackets the run: the state is taken before fork, and the comparison waits until the child has
// ended.
extern char** environ;

std::string tarn_binary() { return TARN_BINARY; }

RunResult run_tarn_in(const ScratchDir& dir, const std::vector<std::string>& words,
                      RunOptions options) {
  // The options are a copy, so this overrides a cwd set by the caller without touching the
  // caller's object.
  options.cwd = dir.path();
  return run_tarn(words, options);
}

RunResult run_tarn(const std::vector<std::string>& words, const RunOptions& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
    throw std::runtime_error("pipe");
  std::string program = options.program.empty() ? tarn_binary() : options.program;
  LibraryFilesSeen libraries_before;
  if (options.check_libraries) libraries_before = library_files_before_run(options.cwd, words);

  // Everything the child needs is prepared before fork, so the child only calls safe functions.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    // An inherited entry goes if its name is to be unset or is given anew; otherwise the child
    // could see two entries of one name. With env holding "A=2", an inherited "A=1" is dropped
    // here and "A=2" is appended below, even if unset_env names A too.
    bool drop = false;
    for (const auto& u : options.unset_env) drop = drop || u == name;
    for (const auto& x : options.env) drop = drop || x.substr(0, x.find('=')) == name;
    if (!drop) env_strings.push_back(entry);
  }
  for (const auto& x : options.env) env_strings.push_back(x);
  std::vector<char*> envp;
  // These pointers lead into env_strings, which must not change from here until execve.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings{program};
  arg_strings.insert(arg_strings.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // A write end of the input pipe left open in the child would keep its standard input from ever
    // reaching end of file.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      close(fd);
    // _exit skips the exit handlers and the stdio buffers that fork copied from the test process.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    // The program starts as a shell would start it, with these signals at their defaults; the
    // program itself must keep them from ending a run without its clean-up.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    if (options.file_size_limit >= 0) {
      struct rlimit limit {
        static_cast<rlim_t>(options.file_size_limit), static_cast<rlim_t>(options.file_size_limit)
      };
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.open_file_limit >= 0) {
      struct rlimit limit {
        static_cast<rlim_t>(options.open_file_limit), static_cast<rlim_t>(options.open_file_limit)
      };
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // While the parent still held a write end of an output pipe, its reads would never report end of
  // file and the loop below would not finish.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);

  RunResult result;
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  if (options.stdin_text.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
  fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
  if (in_fd >= 0) fcntl(in_fd, F_SETFL, O_NONBLOCK);
  // Writing to a child that has closed its input must fail with an error, not kill the test. The
  // setting outlasts this call and an ignored signal stays ignored through exec, hence the reset
  // to SIG_DFL in the child.
  signal(SIGPIPE, SIG_IGN);
  bool out_open = true, err_open = true;
  bool signal_sent = false;
  while (out_open || err_open) {
    struct pollfd fds[3];
    int n = 0;
    int out_index = -1, err_index = -1, in_index = -1;
    if (out_open) {
      out_index = n;
      fds[n++] = {out_pipe[0], POLLIN, 0};
    }
    if (err_open) {
      err_index = n;
      fds[n++] = {err_pipe[0], POLLIN, 0};
    }
    if (in_fd >= 0) {
      in_index = n;
      fds[n++] = {in_fd, POLLOUT, 0};
    }
    // Until the signal is sent, poll wakes at least every millisecond to look at the file;
    // otherwise it waits without limit.
    bool signal_pending =
        !signal_sent && !options.signal_when_written.empty() && options.signal_number != 0;
    if (poll(fds, n, signal_pending ? 1 : -1) < 0) continue;
    if (signal_pending) {
      struct stat seen {};
      if (stat(options.signal_when_written.c_str(), &seen) == 0 && seen.st_size > 0) {
        kill(pid, options.signal_number);
        signal_sent = true;
      }
    }
    char chunk[65536];
    // Reads at most one chunk per round. A hang-up can arrive with bytes still in the pipe, so the
    // channel closes only when read returns 0 or a real error, not on POLLHUP itself.
    auto drain = [&](int index, int fd, std::string& into, bool& open) {
      if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = read(fd, chunk, sizeof chunk);
      if (got > 0)
        into.append(chunk, static_cast<std::size_t>(got));
      else if (got == 0 || (errno != EAGAIN && errno != EINTR))
        open = false;
    };
    drain(out_index, out_pipe[0], result.out, out_open);
    drain(err_index, err_pipe[0], result.err, err_open);
    if (in_index >= 0 && (fds[in_index].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put =
          write(in_fd, options.stdin_text.data() + written, options.stdin_text.size() - written);
      // A pipe may take part of the text: after 65536 of 100000 bytes, the next write offers the
      // remaining 34464.
      if (put > 0) written += static_cast<std::size_t>(put);
      // An error other than a full pipe gives up the rest of the input, so that the descriptor is
      // closed below.
      if (put < 0 && errno != EAGAIN) written = options.stdin_text.size();
      if (written >= options.stdin_text.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A run ended by signal 15, for example, reports 143.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (options.check_libraries) expect_libraries_written_since(libraries_before);
  return result;
}
