// The process's side of the platform: the argument text, the environment, the standard handles,
// the interrupt signals and the exit.
//
// The command parsers work on one string, the text as typed after the program name. A POSIX
// shell has already split it into words and removed the quotes, so the string is rebuilt: the
// words joined with single blanks, and a word that is empty or holds a blank or a tab wrapped in
// double quotes so that it stays one field. A word that already holds a double quote is taken as
// it is: its quotes are the user's own (tarn '"out/my.lib"' ...).

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/host.h"

std::string host_argument_text(int argc, const char* const* argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (i > 1) text.push_back(' ');
    bool quote = word[0] == '\0' ||
                 (std::strpbrk(word, " \t") != nullptr && std::strchr(word, '"') == nullptr);
    if (quote) text.push_back('"');
    text.append(word);
    if (quote) text.push_back('"');
  }
  return text;
}

void host_fill_standard_handles() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one, since the lower ones are open by now.
    int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

bool host_env_defined(const char* name) { return std::getenv(name) != nullptr; }

void host_write_standard(int handle, const void* bytes, std::size_t size) {
  const char* next = static_cast<const char*>(bytes);
  while (size > 0) {
    ssize_t count = write(handle, next, size);
    if (count < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing standard handle
    }
    next += count;
    size -= static_cast<std::size_t>(count);
  }
}

namespace {
constexpr int stop_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

void set_stop_signals_blocked(bool blocked) {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : stop_signals) sigaddset(&set, signal_number);
  sigprocmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}
}  // namespace

void host_hold_interrupts() { set_stop_signals_blocked(true); }
void host_release_interrupts() { set_stop_signals_blocked(false); }

void host_install_interrupt_handler(void (*handler)(int)) {
  const auto& signals = stop_signals;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // While the handler runs, the other stop signals wait, so one stop is handled at a time.
  for (int signal_number : signals) sigaddset(&action.sa_mask, signal_number);
  // A handler that returns (a second interrupt) must not turn the interrupted read into a failure.
  action.sa_flags = SA_RESTART;
  for (int signal_number : signals) sigaction(signal_number, &action, nullptr);
  // A reader of the standard handles that has gone away, or a file-size limit, would end the run
  // at once, without the clean-up, leaving the temporary library behind. Ignored, they turn into
  // a failing write instead (EPIPE, which a message write passes over; EFBIG, a full disk).
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void host_exit(int code) { _exit(code); }
