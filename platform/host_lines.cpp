// Reading one line of a response file or of standard input.
//
// Response files are read as text files are on the original platform: a line ends at LF, a CR
// just before it belongs to the line end, and a Ctrl-Z byte ends the file (nothing after it is
// read; it is pushed back, so every later read finds the file ended). Standard input keeps the CR
// LF rule but knows no Ctrl-Z. A line is read only as far as the caller's buffer reaches: a
// source that sends no line end (a device, a binary file) is refused after that many bytes rather
// than read without bound. A NUL byte is kept in the buffer, so the line's text ends there, and
// the caller is told, since the rest of the line is then silently lost.
//
// When standard input is a terminal, the line is read through libedit's readline, which gives
// the line editing and a history of the run's answers. The caller has printed the prompt already;
// readline must still know it, since it redraws the whole line from its start while the answer
// is edited. So it is given the prompt and the cursor goes back to the line's start first: its
// own copy of the prompt covers the printed one exactly.
//
// libedit is loaded only then, at the first line read from a terminal: most runs read no
// terminal, and linking it would load it and the libraries it needs into every run. Where it
// cannot be loaded, the terminal is read as any standard input.

#if TARN_HAVE_LIBEDIT
#include <dlfcn.h>
#include <editline/readline.h>
#endif
#include <unistd.h>
#include <cstdlib>
#include <cstring>

#include "platform/host.h"

namespace {

constexpr int CONTROL_Z = 0x1A;

#if TARN_HAVE_LIBEDIT
constexpr char LIBEDIT_NAME[] = "libedit.so.2";

struct LineEditor {
  decltype(&::readline) readline = nullptr;
  decltype(&::add_history) add_history = nullptr;
};

// The library stays loaded to the end of the run, which keeps its history of the answers; a
// second load finds the loaded copy, so each line may look the entry points up again.
bool load_line_editor(LineEditor* editor) {
  void* library = dlopen(LIBEDIT_NAME, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    dlerror();
    return false;
  }
  editor->readline = reinterpret_cast<decltype(&::readline)>(dlsym(library, "readline"));
  editor->add_history = reinterpret_cast<decltype(&::add_history)>(dlsym(library, "add_history"));
  if (editor->readline == nullptr || editor->add_history == nullptr) {
    dlerror();
    return false;
  }
  return true;
}

HostLineStatus read_from_terminal(const LineEditor& editor, char* buffer, std::size_t size,
                                  HostLine* line, const char* prompt) {
  // Only a terminal shows the prompt's second copy over the first; in a file it would stand twice.
  if (prompt == nullptr || !isatty(STDOUT_FILENO)) prompt = "";
  if (prompt[0] != '\0') host_write_standard(STDOUT_FILENO, "\r", 1);
  char* text = editor.readline(prompt);
  if (text == nullptr) return HOST_LINE_END;
  std::size_t length = std::strlen(text);
  if (length >= size) {
    std::free(text);
    return HOST_LINE_TOO_LONG;
  }
  std::memcpy(buffer, text, length + 1);
  if (length > 0) editor.add_history(text);
  std::free(text);
  line->length = length;
  return HOST_LINE_READ;
}
#endif

}  // namespace

HostLineStatus host_read_line(std::FILE* source, char* buffer, std::size_t size, HostLine* line,
                              const char* prompt) {
  line->length = 0;
  line->holds_nul = false;
  if (size == 0) return HOST_LINE_TOO_LONG;
  buffer[0] = '\0';
  const bool from_file = source != nullptr;
  if (!from_file) {
#if TARN_HAVE_LIBEDIT
    LineEditor editor;
    if (isatty(STDIN_FILENO) && load_line_editor(&editor))
      return read_from_terminal(editor, buffer, size, line, prompt);
#else
    (void)prompt;
#endif
    source = stdin;
  }
  // One byte beyond the text's limit is kept, so that a CR before the LF still fits.
  std::size_t length = 0;
  bool any = false;
  for (;;) {
    int c = std::getc(source);
    if (c == EOF) break;
    if (from_file && c == CONTROL_Z) {
      std::ungetc(c, source);
      break;
    }
    any = true;
    if (c == '\n') break;
    if (length == size) return HOST_LINE_TOO_LONG;
    buffer[length++] = static_cast<char>(c);
  }
  if (!any) return HOST_LINE_END;
  if (length > 0 && buffer[length - 1] == '\r') --length;
  if (length >= size) return HOST_LINE_TOO_LONG;
  buffer[length] = '\0';
  line->holds_nul = std::memchr(buffer, '\0', length) != nullptr;
  line->length = length;
  return HOST_LINE_READ;
}
