// Watcom C++ names, read by recursive descent. A name is "W?" (or "T?" and a four-character hash)
// and a body: the symbol's name with its enclosing scopes, innermost first, then its type, read
// left to right as modifiers and a core. Code letters are case-blind, identifiers are not. The
// first ten identifiers read with their "$" fill a table that single digits refer back to.
//
// The readable form is a C declarator: the name in the middle, modifiers and pointer marks in
// front of it in reverse of the mangled order, dimensions and parameter lists behind it, and the
// inner part in parentheses where a pointer is followed by an array or a function. The innermost
// type's word comes first in the form but last in the name, so each type level leaves what it
// wraps around the name in a Decl on the stack, and the core at the bottom prints the chain; parts
// that come out in another order than they stand (parameter lists, scopes) are read again where
// they are printed. Nothing but the result is allocated: a first pass checks that the whole name
// parses and fills the back-reference table, a second counts the form's bytes, a third writes them.
//
// Every read is checked against the end (at() gives '\0' past it), and every rule consumes a byte
// before it recurses, so the depth is bounded by the name's length. A rule returns the position
// behind what it read, or FAIL.
#include "kestral/watcom_names.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "kestral/import_prefix.h"

namespace {

constexpr std::size_t FAIL = SIZE_MAX;
constexpr std::size_t BACK_REFERENCES = 10;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool identifier_start(char c) { return is_letter(c) || c == '_' || c == '.'; }
bool identifier_char(char c) { return identifier_start(c) || is_digit(c); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_modifier(char code) {
  return code == 'n' || code == 'f' || code == 'g' || code == 'h' || code == 'x' || code == 'y' ||
         code == 'u' || code == 'j';
}
// Qualifiers of `this` after ".": no signedness, no __based.
bool is_this_modifier(char code) { return is_modifier(code) && code != 'u' && code != 'j'; }

std::string_view modifier_word(char code) {
  switch (code) {
    case 'n':
      return "near";
    case 'f':
      return "far";
    case 'g':
      return "far16";
    case 'h':
      return "huge";
    case 'x':
      return "const";
    case 'y':
      return "volatile";
    case 'u':
      return "unsigned";
    default:
      return "";
  }
}

// `c` is signed char, shown with the word signed unless its type is also unsigned.
std::string_view basic_word(char code, bool is_unsigned) {
  switch (code) {
    case 'a':
      return "char";
    case 'b':
      return "float";
    case 'c':
      return is_unsigned ? "char" : "char signed";
    case 'd':
      return "double";
    case 'e':
      return "...";
    case 'i':
      return "int";
    case 'l':
      return "long";
    case 'q':
      return "bool";
    case 's':
      return "short";
    case 't':
      return "long double";
    case 'v':
      return "void";
    case 'w':
      return "wchar_t";
    case 'z':
      return "__int64";
    default:
      return "";
  }
}

// Operator tokens by the second letter of their code: $oa.., $ra.., $aa.. .
constexpr std::string_view O_OPERATORS[] = {">>", "<<", "!", "[]", "->",  "*",  "++",
                                            "--", "-",  "+", "&",  "->*", "/",  "%",
                                            ",",  "()", "~", "^",  "|",   "&&", "||"};
constexpr std::string_view R_OPERATORS[] = {"==", "!=", "<", "<=", ">", ">="};
constexpr std::string_view A_OPERATORS[] = {
    "=", "*=", "+=", "-=", "/=", "%=", ">>=", "<<=", "&=", "|=", "^="};

// Compiler-generated names, by their two key letters.
struct GeneratedName {
  char key[3];
  std::string_view text;
};
constexpr GeneratedName GENERATED_NAMES[] = {
    {"bi", "__onceonly"},   {"da", "__arrdtorblk"},  {"df", "__defarg"},     {"di", "__debuginfo"},
    {"do", "__dtorobjblk"}, {"mp", "__mbrptrthunk"}, {"si", "__staticinit"}, {"th", "__throwblk"},
    {"ti", "__typeid"},     {"ts", "__typesig"},     {"st", "__typstattab"}, {"un", "<unique>"},
    {"va", "__rtti"},       {"vb", "__vbtbl"},       {"vf", "__vftbl"},      {"vm", "__vmtbl"},
    {"vt", "__vfthunk"},    {"cm", "__stattabcmd"}};

// The form being made: only counted while `bytes` is null, else also written there.
struct Output {
  char* bytes = nullptr;
  std::size_t capacity = 0;
  std::size_t length = 0;
  bool blank = false;  // a blank is due before the next text, if any text follows

  void put(std::string_view text) {
    if (blank && length > 0) add(" ");
    blank = false;
    add(text);
  }

 private:
  void add(std::string_view text) {
    if (bytes != nullptr && length <= capacity && text.size() <= capacity - length)
      std::memcpy(bytes + length, text.data(), text.size());
    length += text.size();
  }
};

// What one type level puts around the name; `next` is the level outside it.
struct Decl {
  enum Kind : unsigned char { EMPTY, SYMBOL, MODIFIERS, POINTER, MEMBER_POINTER, ARRAY, FUNCTION };
  Kind kind = EMPTY;
  bool wrapped = false;     // ARRAY, FUNCTION: what lies outside goes in parentheses
  bool plain_char = false;  // MODIFIERS: the level's core is plain char, whose unsigned is silent
  std::size_t at = 0;   // SYMBOL, MEMBER_POINTER: the names (FAIL: no class); others: their code
  std::size_t end = 0;  // MODIFIERS: behind the run of modifiers
  const Decl* next = nullptr;
};

const Decl NO_DECLARATOR{};

enum class Sym { IDENTIFIER, REFERENCE, SPECIAL, STRUCTOR, CONVERSION };

class Reader {
 public:
  Reader(const char* name, std::size_t length) : name_(name), length_(length) {}

  void stop_recording() { recording_ = false; }

  // body = names type
  std::size_t body(std::size_t p, Output* out) {
    bool conversion = false;
    std::size_t q = names(p, nullptr, &conversion);
    if (q == FAIL) return FAIL;
    Decl symbol;
    symbol.kind = Decl::SYMBOL;
    symbol.at = p;
    return type(q, &symbol, false, conversion, out, nullptr);
  }

 private:
  char at(std::size_t p) const { return p < length_ ? name_[p] : '\0'; }
  char code(std::size_t p) const { return lower(at(p)); }
  std::string_view text(std::size_t p, std::size_t n) const { return {name_ + p, n}; }

  void record(std::size_t p, std::size_t n) {
    if (recording_ && entries_ < BACK_REFERENCES) table_[entries_++] = text(p, n);
  }

  // names = sym { scope }. `conversion` is null where a conversion operator cannot stand (any
  // names but a symbol's own); otherwise it tells whether the symbol is one.
  std::size_t names(std::size_t p, Output* out, bool* conversion) {
    std::size_t q = part(p, true, nullptr, conversion, 0);
    while (q != FAIL && at(q) == ':') q = part(q, false, nullptr, nullptr, 0);
    if (q != FAIL && out != nullptr) show_parts(p, true, out);
    return q;
  }

  // Scopes print outermost first, the reverse of their order in the name.
  void show_parts(std::size_t p, bool first, Output* out) {
    bool conversion = false;
    std::size_t q = part(p, first, nullptr, first ? &conversion : nullptr, 0);
    if (at(q) == ':') {
      show_parts(q, false, out);
      out->put("::");
    }
    part(p, first, out, first ? &conversion : nullptr, q);
  }

  // The first name, or a scope: ":" sym, ":?" body; a sym may carry "::" template arguments.
  // `next` (when printing) is where the following part starts, whose identifier a constructor or
  // destructor takes.
  std::size_t part(std::size_t p, bool first, Output* out, bool* conversion, std::size_t next) {
    std::size_t q = p;
    if (!first) {
      ++q;
      if (at(q) == '?') {
        q = body(q + 1, out);
        if (q != FAIL && at(q) == ':' && at(q + 1) == ':') return FAIL;
        return q;
      }
    }
    Sym kind = Sym::IDENTIFIER;
    q = sym(q, out, &kind, next);
    if (q == FAIL) return FAIL;
    if (kind == Sym::CONVERSION && conversion == nullptr) return FAIL;
    if (conversion != nullptr) *conversion = kind == Sym::CONVERSION;
    if (at(q) == ':' && at(q + 1) == ':') {
      q = template_arguments(q + 2, out);
      if (q == FAIL || (at(q) == ':' && at(q + 1) == ':')) return FAIL;
    }
    if (kind == Sym::STRUCTOR &&
        !(at(q) == ':' && (identifier_start(at(q + 1)) || is_digit(at(q + 1)))))
      return FAIL;
    return q;
  }

  // sym = ident "$" | digit | "$" special
  std::size_t sym(std::size_t p, Output* out, Sym* kind, std::size_t next) {
    char c = at(p);
    if (identifier_start(c)) {
      std::size_t q = p;
      while (identifier_char(at(q))) ++q;
      if (at(q) != '$') return FAIL;
      record(p, q - p);
      *kind = Sym::IDENTIFIER;
      if (out != nullptr) out->put(text(p, q - p));
      return q + 1;
    }
    if (is_digit(c)) {
      std::size_t entry = static_cast<std::size_t>(c - '0');
      if (entry >= entries_) return FAIL;
      *kind = Sym::REFERENCE;
      if (out != nullptr) out->put(table_[entry]);
      return p + 1;
    }
    if (c == '$') return special(p + 1, out, kind, next);
    return FAIL;
  }

  // The identifier of the sym at p (an identifier or a back-reference), without its "$".
  std::string_view identifier_at(std::size_t p) const {
    if (is_digit(at(p))) return table_[static_cast<std::size_t>(at(p) - '0')];
    std::size_t q = p;
    while (identifier_char(at(q))) ++q;
    return text(p, q - p);
  }

  // special: operators, constructor, destructor, conversion, anonymous enum, generated names.
  std::size_t special(std::size_t p, Output* out, Sym* kind, std::size_t next) {
    *kind = Sym::SPECIAL;
    char c1 = code(p);
    char c2 = code(p + 1);
    auto show_operator = [&](std::string_view token) {
      if (out != nullptr) {
        out->put("operator ");
        out->put(token);
      }
      return p + 2;
    };
    if (c1 == 'o' && c2 >= 'a' && c2 <= 'u') return show_operator(O_OPERATORS[c2 - 'a']);
    if (c1 == 'r' && c2 >= 'a' && c2 <= 'f') return show_operator(R_OPERATORS[c2 - 'a']);
    if (c1 == 'a' && c2 >= 'a' && c2 <= 'k') return show_operator(A_OPERATORS[c2 - 'a']);
    if (c1 == 'n' && c2 == 'w') return show_operator("new");
    if (c1 == 'n' && c2 == 'a') return show_operator("new []");
    if (c1 == 'd' && c2 == 'l') return show_operator("delete");
    if (c1 == 'd' && c2 == 'a') return show_operator("delete []");
    if ((c1 == 'c' || c1 == 'd') && c2 == 't') {
      *kind = Sym::STRUCTOR;
      if (out != nullptr) {
        if (c1 == 'd') out->put("~");
        out->put(identifier_at(next + 1));
      }
      return p + 2;
    }
    if (c1 == 'c' && c2 == 'v') {
      *kind = Sym::CONVERSION;
      if (out != nullptr) out->put("operator");
      return p + 2;
    }
    if (c1 == 't' && c2 == 'e') {
      std::size_t q = p + 2;
      while (q < length_ && name_[q] != '$') ++q;
      if (q >= length_) return FAIL;
      if (out != nullptr) out->put("__anonymous_enum");
      return q + 1;
    }
    if (c1 == 'w') return generated(p + 1, out);
    return FAIL;
  }

  // "$W" k1 k2 len2, then len2 characters that are not shown, then "$".
  std::size_t generated(std::size_t p, Output* out) {
    if (p + 2 > length_) return FAIL;
    std::size_t skipped = length2(p + 2);
    if (skipped == FAIL) return FAIL;
    std::size_t q = p + 4;
    if (skipped >= length_ - q || name_[q + skipped] != '$') return FAIL;
    if (out != nullptr) {
      std::string_view shown = "__internal";
      char k1 = code(p);
      char k2 = code(p + 1);
      for (const GeneratedName& entry : GENERATED_NAMES)
        if (entry.key[0] == k1 && entry.key[1] == k2) shown = entry.text;
      out->put(shown);
    }
    return q + skipped + 1;
  }

  // Two characters d1 d2, each 0-9 or a letter (10-35): 62 * d1 + d2.
  std::size_t length2(std::size_t p) const {
    auto digit = [](char c) -> int {
      if (is_digit(c)) return c - '0';
      if (is_letter(c)) return lower(c) - 'a' + 10;
      return -1;
    };
    int d1 = digit(at(p));
    int d2 = digit(at(p + 1));
    if (d1 < 0 || d2 < 0) return FAIL;
    return static_cast<std::size_t>(62 * d1 + d2);
  }

  // { targ }, shown as <a,b,c>, with a blank before ">" only behind a type that ends open.
  std::size_t template_arguments(std::size_t p, Output* out) {
    if (out != nullptr) out->put("<");
    std::size_t q = p;
    bool last_open = false;
    for (bool first = true; at(q) == '0' || at(q) == '1' || at(q) == '?'; first = false) {
      if (out != nullptr && !first) out->put(",");
      bool open = false;
      q = template_argument(q, out, &open);
      if (q == FAIL) return FAIL;
      if (out != nullptr) out->blank = false;
      last_open = open;
    }
    if (out != nullptr) {
      out->blank = last_open;
      out->put(">");
    }
    return q;
  }

  // targ = "0" integer | "1" type | "?" body
  std::size_t template_argument(std::size_t p, Output* out, bool* open) {
    switch (at(p)) {
      case '0':
        return integer(p + 1, out);
      case '1': {
        bool closed = false;
        std::size_t q = type(p + 1, &NO_DECLARATOR, false, false, out, &closed);
        *open = !closed;
        return q;
      }
      default:
        return body(p + 1, out);
    }
  }

  // Base-32 digits 0-9 a-v (none is 0), then "z" positive or "y" negative; printed in decimal.
  std::size_t integer(std::size_t p, Output* out) {
    std::uint64_t value = 0;
    std::size_t q = p;
    for (;; ++q) {
      char c = code(q);
      int digit = is_digit(c) ? c - '0' : (c >= 'a' && c <= 'v') ? c - 'a' + 10 : -1;
      if (digit < 0) break;
      if (value > (UINT64_MAX >> 5)) return FAIL;
      value = value * 32 + static_cast<std::uint64_t>(digit);
    }
    char sign = code(q);
    if (sign != 'z' && sign != 'y') return FAIL;
    if (out != nullptr) {
      char digits[21];
      std::size_t first = sizeof digits;
      do {
        digits[--first] = static_cast<char>('0' + value % 10);
        value /= 10;
      } while (value != 0);
      std::string_view number(digits + first, sizeof digits - first);
      if (sign == 'y' && number != "0") out->put("-");
      out->put(number);
    }
    return q + 1;
  }

  // type = { mod } core. `d` is what the levels outside have put around the name; `wrapped`
  // tells that a pointer mark was the last thing put; `conversion` that this is the type of a
  // conversion operator. `closed` (if given) learns whether the text ends with something appended
  // (dimensions, a parameter list) rather than with a word.
  std::size_t type(std::size_t p, const Decl* d, bool wrapped, bool conversion, Output* out,
                   bool* closed) {
    std::size_t q = p;
    bool is_unsigned = false;
    while (is_modifier(code(q))) {
      if (code(q) == 'u') is_unsigned = true;
      q = modifier(q, nullptr);
      if (q == FAIL) return FAIL;
    }
    Decl modifiers;
    modifiers.kind = Decl::MODIFIERS;
    modifiers.at = p;
    modifiers.end = q;
    modifiers.plain_char = code(q) == 'a';
    modifiers.next = d;
    const Decl* outer = q > p ? &modifiers : d;
    if (closed != nullptr) *closed = false;

    char c = code(q);
    if (conversion && c != '(' && c != '.') return FAIL;
    if (std::string_view word = basic_word(c, is_unsigned); !word.empty()) {
      if (out != nullptr) show_word_before(word, outer, out);
      return q + 1;
    }
    switch (c) {
      case '_':
        if (out != nullptr) show(outer, out);
        return q + 1;
      case '$': {
        std::size_t r = names(q + 1, nullptr, nullptr);
        if (r == FAIL || at(r) != '$') return FAIL;
        if (out != nullptr) {
          names(q + 1, out, nullptr);
          out->blank = true;
          show(outer, out);
          out->blank = false;
        }
        return r + 1;
      }
      case 'p':
      case 'r': {
        Decl pointer;
        pointer.kind = Decl::POINTER;
        pointer.at = q;
        pointer.next = outer;
        return type(q + 1, &pointer, true, false, out, closed);
      }
      case 'm': {
        Decl member;
        member.kind = Decl::MEMBER_POINTER;
        member.at = FAIL;
        member.next = outer;
        std::size_t r = q + 1;
        if (at(r) == '$') {
          member.at = r + 1;
          r = names(r + 1, nullptr, nullptr);
          if (r == FAIL || at(r) != '$') return FAIL;
          ++r;
        }
        return type(r, &member, true, false, out, closed);
      }
      case '[': {
        std::size_t r = dimensions(q, nullptr);
        if (r == FAIL) return FAIL;
        if (closed != nullptr) *closed = true;
        Decl array;
        array.kind = Decl::ARRAY;
        array.wrapped = wrapped;
        array.at = q;
        array.next = outer;
        return type(r, &array, false, false, out, nullptr);
      }
      case '(':
      case '.':
        return function(q, outer, wrapped, conversion, out, closed);
      default:
        return FAIL;
    }
  }

  // "(" { type } ")" type, or "." { mod } "(" { type } ")" type: the return type comes last.
  std::size_t function(std::size_t q, const Decl* outer, bool wrapped, bool conversion, Output* out,
                       bool* closed) {
    std::size_t r = q;
    if (at(r) == '.') {
      ++r;
      while (is_this_modifier(code(r))) ++r;
    }
    std::size_t s = parameters(r, nullptr);
    if (s == FAIL) return FAIL;
    if (closed != nullptr) *closed = true;
    Decl function;
    function.kind = Decl::FUNCTION;
    function.wrapped = wrapped;
    function.at = q;
    function.next = outer;
    if (!conversion) return type(s, &function, false, false, out, nullptr);
    // A conversion puts its type behind the word operator, before the parameter list.
    if (out != nullptr) {
      show(outer, out);
      out->blank = true;
    }
    std::size_t e = type(s, &NO_DECLARATOR, false, false, out, nullptr);
    if (e != FAIL && out != nullptr) {
      out->blank = true;
      show_suffix(&function, out);
    }
    return e;
  }

  // "(" { type } ")": () when empty, else ( a, b ) with the last blank only behind a parameter
  // that ends open.
  std::size_t parameters(std::size_t p, Output* out) {
    if (at(p) != '(') return FAIL;
    if (out != nullptr) out->put("(");
    std::size_t q = p + 1;
    bool last_open = false;
    bool first = true;
    for (; at(q) != ')'; first = false) {
      if (out != nullptr) {
        if (!first) out->put(",");
        out->blank = true;
      }
      bool closed = false;
      q = type(q, &NO_DECLARATOR, false, false, out, &closed);
      if (q == FAIL) return FAIL;
      if (out != nullptr) out->blank = false;
      last_open = !closed;
    }
    if (out != nullptr) {
      out->blank = !first && last_open;
      out->put(")");
    }
    return q + 1;
  }

  // "[" decimal "]" { "[" decimal "]" }; a dimension of 0 or none shows as [].
  std::size_t dimensions(std::size_t p, Output* out) {
    std::size_t q = p;
    while (at(q) == '[') {
      std::size_t digits = ++q;
      while (is_digit(at(q))) ++q;
      if (at(q) != ']') return FAIL;
      if (out != nullptr) {
        while (digits < q && name_[digits] == '0') ++digits;
        out->put("[");
        out->put(text(digits, q - digits));
        out->put("]");
      }
      ++q;
    }
    return q;
  }

  // mod = n | f | g | h | x | y | u | "j" based
  std::size_t modifier(std::size_t p, Output* out) {
    char c = code(p);
    if (c == 'j') return based(p + 1, out);
    if (!is_modifier(c)) return FAIL;
    if (out != nullptr) out->put(modifier_word(c));
    return p + 1;
  }

  // based = "v" | "s" | "l" len2 text | ("a" | "f") "$" names, shown as __based(...).
  std::size_t based(std::size_t p, Output* out) {
    switch (code(p)) {
      case 'v':
        if (out != nullptr) out->put("__based(void)");
        return p + 1;
      case 's':
        if (out != nullptr) out->put("__based(__self)");
        return p + 1;
      case 'l': {
        std::size_t n = length2(p + 1);
        std::size_t t = p + 3;
        if (n == FAIL || n > length_ - t) return FAIL;
        if (out != nullptr) {
          out->put("__based(\"");
          out->put(text(t, n));
          out->put("\")");
        }
        return t + n;
      }
      case 'a':
      case 'f': {
        if (at(p + 1) != '$') return FAIL;
        if (out != nullptr) out->put("__based(");
        std::size_t q = names(p + 2, out, nullptr);
        if (q != FAIL && out != nullptr) out->put(")");
        return q;
      }
      default:
        return FAIL;
    }
  }

  // A word in front of what lies outside: "word D", or the word alone when D is empty.
  void show_word_before(std::string_view word, const Decl* d, Output* out) {
    out->put(word);
    out->blank = true;
    show(d, out);
    out->blank = false;
  }

  // Prints the declarator chain: what each level put around the name, outermost level last.
  void show(const Decl* d, Output* out) {
    switch (d->kind) {
      case Decl::EMPTY:
        return;
      case Decl::SYMBOL: {
        bool conversion = false;
        names(d->at, out, &conversion);
        return;
      }
      case Decl::MODIFIERS: {
        bool shown = show_modifiers(d->at, d->end, d->plain_char, out);
        show(d->next, out);
        if (shown) out->blank = false;
        return;
      }
      case Decl::POINTER:
        show_word_before(code(d->at) == 'p' ? "*" : "&", d->next, out);
        return;
      case Decl::MEMBER_POINTER:
        if (d->at != FAIL) names(d->at, out, nullptr);
        show_word_before("::*", d->next, out);
        return;
      case Decl::ARRAY:
      case Decl::FUNCTION:
        if (d->wrapped) {
          out->put("(");
          show(d->next, out);
          out->blank = false;
          out->put(")");
        } else {
          show(d->next, out);
        }
        show_suffix(d, out);
        return;
    }
  }

  // The modifiers in [p, end) in reverse order, each followed by a due blank; tells whether any
  // word was shown (unsigned on plain char is not).
  bool show_modifiers(std::size_t p, std::size_t end, bool plain_char, Output* out) {
    if (p >= end) return false;
    bool shown = show_modifiers(modifier(p, nullptr), end, plain_char, out);
    if (code(p) == 'u' && plain_char) return shown;
    modifier(p, out);
    out->blank = true;
    return true;
  }

  // What an array or a function appends: the dimensions, or the parameter list and the
  // qualifiers of `this` in their mangled order.
  void show_suffix(const Decl* d, Output* out) {
    if (d->kind == Decl::ARRAY) {
      dimensions(d->at, out);
      return;
    }
    std::size_t r = d->at;
    std::size_t qualifiers = r;
    if (at(r) == '.') {
      qualifiers = ++r;
      while (is_this_modifier(code(r))) ++r;
    }
    parameters(r, out);
    for (std::size_t q = qualifiers; q < r; ++q) {
      out->blank = true;
      out->put(modifier_word(code(q)));
    }
  }

  const char* name_;
  std::size_t length_;
  bool recording_ = true;
  std::string_view table_[BACK_REFERENCES];
  std::size_t entries_ = 0;
};

}  // namespace

char* watcom_form(const char* name, std::size_t length, std::size_t* form_length) {
  if (form_length != nullptr) *form_length = 0;
  if (name == nullptr) return nullptr;
  // An import reference shows the form of the name it refers to.
  std::size_t p = has_import_prefix(name, length) ? IMPORT_PREFIX.size() : 0;
  std::size_t rest = length - p;
  if (rest >= 2 && name[p] == 'W' && name[p + 1] == '?')
    p += 2;
  else if (rest >= 6 && name[p] == 'T' && name[p + 1] == '?')
    p += 6;  // the four characters behind "T?" are a hash of the full name
  else
    return nullptr;

  Reader reader(name, length);
  if (reader.body(p, nullptr) != length) return nullptr;
  reader.stop_recording();
  Output count;
  reader.body(p, &count);
  if (count.length == 0) return nullptr;
  char* form = static_cast<char*>(std::malloc(count.length + 1));
  if (form == nullptr) return nullptr;
  Output write;
  write.bytes = form;
  write.capacity = count.length;
  if (reader.body(p, &write) != length || write.length != count.length) {
    std::free(form);
    return nullptr;
  }
  form[write.length] = '\0';
  if (form_length != nullptr) *form_length = write.length;
  return form;
}
