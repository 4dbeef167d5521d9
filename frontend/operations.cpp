// The operations field. Each operation is an optional prefix and an operand name:
//   +name or name   add the object file, or every module of another library
//   -name           remove the module
//   -+name          replace it (remove, then add the file)
//   *name           extract a copy into an object file
//   -*name          extract it, then remove it
// Blanks may stand between a prefix and its name and inside a two-character prefix. An unquoted
// operand ends at '+', '-', '*', a blank, '&', ',', ';' or tab, so operations may follow each
// other without blanks and a name holding a hyphen must be double-quoted, unless it is a path:
// an operand whose text up to '+', '*', a blank, '&', ',', ';' or tab holds a '/' keeps its '-'
// (+../my-objs/a.obj), since Linux folders hold them. Each operand gets its default extension and
// is queued at once.
#include "frontend/operations.h"

#include "base/file_names.h"
#include "base/run_settings.h"
#include "frontend/name_scan.h"
#include "frontend/operation_queue.h"
#include "frontend/program_flow.h"

namespace {

constexpr char OPERAND_END[] = "+-* &,;\t";
constexpr char OPERAND_PATH_END[] = "+* &,;\t";

std::size_t operand_length(const char* text) {
  const std::size_t name_length = unquoted_name_length(text, OPERAND_END);
  if (name_length == 0) return 0;
  const std::size_t path_length = unquoted_name_length(text, OPERAND_PATH_END);
  return next_slash(text, 0, path_length) < path_length ? path_length : name_length;
}

}  // namespace

char* parse_operations(char* text) {
  // From here on no option or library name is parsed, and a missing library is created without
  // asking.
  clear_run_flags(RUN_LIBRARY_FIELD_OPEN | RUN_CREATE_QUESTION);
  char* p = skip_blanks(text);
  while (*p != '\0') {
    std::uint16_t code = OP_ADD;
    switch (*p) {
      case '&':
      case ',':
      case ';':
        return p;
      case '+':
        ++p;
        break;
      case '*':
        ++p;
        code = OP_EXTRACT;
        break;
      case '-':
        p = skip_blanks(p + 1);
        code = OP_REMOVE;
        if (*p == '+') {
          ++p;
          code |= OP_REPLACE;
        } else if (*p == '*') {
          ++p;
          code |= OP_EXTRACT;
        }
        break;
      default:
        break;
    }
    p = skip_blanks(p);
    NameToken name =
        *p == '"' ? take_field_name(p, OPERAND_END, MessageId::FILE_NAME_TOO_LONG)
                  : take_unquoted_field_name(p, operand_length(p), MessageId::FILE_NAME_TOO_LONG);
    if (name.length == 0) fatal_message(MessageId::INVALID_OPERATION);
    copy_name(run_settings.operand_name, name);
    if (!apply_operand_extension(run_settings.operand_name))
      fatal_message(MessageId::FILE_NAME_TOO_LONG);
    queue_operation(code);
    p = skip_blanks(name.next);
  }
  return p;
}
