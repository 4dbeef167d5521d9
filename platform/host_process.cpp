// The process's side of the platform: the argument text, the environment, the standard handles,
// the interrupt signals and the exit.
//
// Console text ends its lines as Linux text does: the catalogue's texts end in CR LF, and every
// CR LF written to a standard handle (or to the console named as a list file) goes out as LF
// alone. A lone CR or LF is written as it stands.
//
// The command parsers work on one string, the text as typed after the program name. A POSIX
// shell has already split it into words and removed the quotes, so the string is rebuilt: the
// words joined with single blanks, and a word that is empty or holds a blank or a tab wrapped in
// double quotes so that it stays one field. A word that already holds a double quote is taken as
// it is: its quotes are the user's own (tarn '"out/my.lib"' ...).

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/host_internal.h"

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

namespace {

bool write_whole(int fd, const char* next, std::size_t size) {
  while (size > 0) {
    ssize_t count = write(fd, next, size);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    next += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace

bool host_console_write(int fd, const void* bytes, std::size_t size) {
  // Translated through a stack buffer: the interrupt handler writes through here too. Every
  // piece the program writes holds its CR LF pairs whole, so a pair is never split across calls.
  const char* text = static_cast<const char*>(bytes);
  char buffer[512];
  std::size_t used = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (text[i] == '\r' && i + 1 < size && text[i + 1] == '\n') continue;
    buffer[used++] = text[i];
    if (used == sizeof buffer) {
      if (!write_whole(fd, buffer, used)) return false;
      used = 0;
    }
  }
  return write_whole(fd, buffer, used);
}

void host_write_standard(int handle, const void* bytes, std::size_t size) {
  // Nowhere is left to report a failing standard handle.
  host_console_write(handle, bytes, size);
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

namespace {
void (*exit_handler)(int) = nullptr;
}  // namespace

void host_set_exit_handler(void (*handler)(int)) { exit_handler = handler; }

void host_exit(int code) {
  if (exit_handler != nullptr) exit_handler(code);
  _exit(code);
}

void host_return_free_memory() { (void)malloc_trim(0); }
