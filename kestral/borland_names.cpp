// Borland C++ names, read by recursive descent. A name is "@" and a body: the symbol's name, its
// components outermost first and separated by "@", then "$" and a function part (qualifiers of
// this, "q", a calling convention, the parameters and, for a template function, "$" and its return
// type). Besides: type descriptors ("$xt$" type), the tables the compiler makes for a function
// ("_$CH" ... "$@" name) and virtual tables (a name that ends in "@"). Types are read left to
// right, outermost first: pointer and reference codes, then what they point at, down to a built-in
// or a named type, whose decimal length says where its name ends. Code letters are case-sensitive.
//
// The readable form is a C declarator, which puts the innermost type's word first, then the marks
// of the levels around it, innermost first, then the name, then array bounds and parameter lists,
// outermost first. So each type level leaves a Decl on the stack, and the core at the bottom prints
// the chain; parts that stand in the name before the place they are printed (the symbol's name,
// parameter lists, the class of a member pointer) are read again there. Nothing but the result is
// allocated: a first pass checks that the whole name parses, a second counts the form's bytes, a
// third writes them.
//
// Every read is checked against the end (at() gives '\0' past the name and past the named type
// being read), and every rule consumes a byte before it recurses, so the depth is bounded by the
// name's length. A back-reference copies a whole parameter, so a form can grow far faster than its
// name: past LONGEST_FORM the reading stops and the name has no form. A rule returns the position
// behind what it read, or FAIL.
#include "kestral/borland_names.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "kestral/import_prefix.h"

namespace {

constexpr std::size_t FAIL = SIZE_MAX;
// The compiler cuts a longer name to its first 250 characters and 4 of a hash: such a name is not
// whole, even where it happens to parse.
constexpr std::size_t CUT_NAME_LENGTH = 254;
// "t" and "1".."9" or "a".."z" refer back to one of the first 35 parameters or arguments of a list.
constexpr std::size_t BACK_REFERENCES = 35;
// Far beyond any real form; only back-references nested on purpose come near it.
constexpr std::size_t LONGEST_FORM = 65536;

constexpr unsigned CONST = 1;
constexpr unsigned VOLATILE = 2;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool identifier_start(char c) { return is_letter(c) || c == '_'; }
bool identifier_char(char c) { return identifier_start(c) || is_digit(c); }
bool is_reference(char c) { return c == 'r' || c == 'm' || c == 'h'; }
// Codes of types that are made from another type: what qualifiers before an array may not reach.
bool is_compound(char c) { return std::string_view("pnrmhyaMq").find(c) != std::string_view::npos; }

// "1".."9" are 1-9, "a".."z" 10-35; 0 is no reference.
std::size_t reference_number(char c) {
  if (c >= '1' && c <= '9') return static_cast<std::size_t>(c - '0');
  if (c >= 'a' && c <= 'z') return static_cast<std::size_t>(c - 'a' + 10);
  return 0;
}

struct NamedCode {
  std::string_view code;
  std::string_view text;
};

// The text of `code` in `table`, or nothing.
template <std::size_t N>
std::string_view text_of(const NamedCode (&table)[N], std::string_view code) {
  for (const NamedCode& entry : table)
    if (entry.code == code) return entry.text;
  return {};
}

// After "qq"; a function without one has the default, which is not shown.
constexpr NamedCode CALLING_CONVENTIONS[] = {
    {"r", "__fastcall"}, {"s", "__stdcall"},  {"p", "__pascal"},    {"c", "__cdecl"},
    {"f", "__fortran"},  {"g", "__saveregs"}, {"i", "__interrupt"}, {"y", "__syscall"}};

std::string_view calling_convention(char code) {
  return text_of(CALLING_CONVENTIONS, std::string_view(&code, 1));
}

// "y" stands for "ynp", a closure.
constexpr NamedCode POINTER_MARKS[] = {{"p", "*"},     {"n", "far *"}, {"r", "&"},
                                       {"m", "far &"}, {"h", "&&"},    {"y", "__closure *"}};

// After "$b"; "ctr" and "dtr" are the constructor and destructor.
constexpr NamedCode OPERATORS[] = {
    {"add", "+"},   {"sub", "-"},     {"mul", "*"},       {"div", "/"},       {"mod", "%"},
    {"inc", "++"},  {"dec", "--"},    {"asg", "="},       {"eql", "=="},      {"neq", "!="},
    {"gtr", ">"},   {"lss", "<"},     {"geq", ">="},      {"leq", "<="},      {"not", "!"},
    {"land", "&&"}, {"lor", "||"},    {"cmp", "~"},       {"and", "&"},       {"or", "|"},
    {"xor", "^"},   {"lsh", "<<"},    {"rsh", ">>"},      {"rplu", "+="},     {"rmin", "-="},
    {"rmul", "*="}, {"rdiv", "/="},   {"rmod", "%="},     {"rand", "&="},     {"ror", "|="},
    {"rxor", "^="}, {"rlsh", "<<="},  {"rrsh", ">>="},    {"subs", "[]"},     {"call", "()"},
    {"arow", "->"}, {"arwm", "->*"},  {"coma", ","},      {"ind", "*"},       {"adr", "&"},
    {"new", "new"}, {"nwa", "new[]"}, {"dele", "delete"}, {"dla", "delete[]"}};

// "u" goes only before c s i l j, "z" only before c, "C" only before s i. In a parameter list "v"
// stands alone, and "e" (the ellipsis) is read there.
constexpr NamedCode BUILTINS[] = {{"v", "void"},         {"o", "bool"},
                                  {"c", "char"},         {"b", "wchar_t"},
                                  {"zc", "signed char"}, {"uc", "unsigned char"},
                                  {"s", "short"},        {"us", "unsigned short"},
                                  {"i", "int"},          {"ui", "unsigned int"},
                                  {"l", "long"},         {"ul", "unsigned long"},
                                  {"j", "long long"},    {"uj", "unsigned long long"},
                                  {"f", "float"},        {"d", "double"},
                                  {"g", "long double"},  {"Cs", "char16_t"},
                                  {"Ci", "char32_t"}};

// After "_$": the tables of a function, each shown as its keyword before the function's form.
constexpr NamedCode TABLES[] = {
    {"CH", "__chtbl__"}, {"DC", "__odtbl__"}, {"EC", "__ectbl__"}, {"TL", "__thrwl__"}};

// The form being made: only counted while `bytes` is null, else also written there.
struct Output {
  char* bytes = nullptr;
  std::size_t capacity = 0;
  std::size_t length = 0;
  char last = '\0';  // the last byte put, for the blank between two closing ">"

  void put(std::string_view text) {
    if (bytes != nullptr && length <= capacity && text.size() <= capacity - length)
      std::memcpy(bytes + length, text.data(), text.size());
    length += text.size();
    if (!text.empty()) last = text.back();
  }
  bool full() const { return length > LONGEST_FORM; }
};

// What one type level puts around the name; `next` is the level outside it.
struct Decl {
  enum Kind : unsigned char { EMPTY, SYMBOL, POINTER, MEMBER_POINTER, ARRAY, FUNCTION };
  Kind kind = EMPTY;
  bool wrapped = false;     // POINTER, MEMBER_POINTER: the level inside is a function or an array
  char code = '\0';         // POINTER: its code; FUNCTION: the calling convention's, or none
  unsigned qualifiers = 0;  // POINTER, MEMBER_POINTER: of the pointer; FUNCTION: of this
  std::size_t at = 0;   // SYMBOL: the name; MEMBER_POINTER: the class; ARRAY: the bound; FUNCTION:
                        // the parameters
  std::size_t end = 0;  // MEMBER_POINTER: behind the class; ARRAY: behind the bound
  const Decl* next = nullptr;
};

const Decl NO_DECLARATOR{};

// How a symbol's name ends, which decides what may follow it.
enum class Last { COMPONENT, OPERATOR, STRUCTOR, CONVERSION, LINKPROC, VDTHK, VTABLE };

class Reader {
 public:
  Reader(const char* name, std::size_t length) : name_(name), end_(length) {}

  // body = "$x" ( "t" | "p" ) "$" type | "_$" kind { "A".."Z" } "$" "@" plain | plain
  std::size_t body(std::size_t p, Output* out) {
    if (at(p) == '$' && at(p + 1) == 'x' && (at(p + 2) == 't' || at(p + 2) == 'p') &&
        at(p + 3) == '$') {
      if (out != nullptr) out->put("__tpdsc__ ");
      return type(p + 4, &NO_DECLARATOR, out);
    }
    if (at(p) == '_' && at(p + 1) == '$') {
      for (const NamedCode& table : TABLES) {
        if (at(p + 2) != table.code[0] || at(p + 3) != table.code[1]) continue;
        std::size_t q = p + 4;
        while (at(q) >= 'A' && at(q) <= 'Z') ++q;
        if (at(q) != '$' || at(q + 1) != '@') return FAIL;
        if (out != nullptr) {
          out->put(table.text);
          out->put(" ");
        }
        return plain(q + 2, out);
      }
    }
    return plain(p, out);
  }

 private:
  char at(std::size_t p) const { return p < end_ ? name_[p] : '\0'; }
  std::string_view text(std::size_t p, std::size_t n) const { return {name_ + p, n}; }

  // plain = name [ "$" function ]. Without a function part the name is data, which belongs to a
  // scope, or a virtual table.
  std::size_t plain(std::size_t p, Output* out) {
    Last last = Last::COMPONENT;
    bool scoped = false;
    std::size_t q = name(p, nullptr, &last, &scoped);
    if (q == FAIL) return FAIL;
    Decl symbol;
    symbol.kind = Decl::SYMBOL;
    symbol.at = p;
    if (at(q) == '$') return function(q + 1, &symbol, last, out);
    if (!scoped) return FAIL;
    if (out != nullptr) show(&symbol, out);
    return q;
  }

  // name = comp { "@" comp } "@" [ flag ]                        -- virtual table
  //      | [ comp { "@" comp } "@" [ flag ] ] ( comp | special | "@" ident )
  // A class flag (a digit 0-6, not shown) stands only before the last part. `scoped` tells
  // whether any component is a scope.
  std::size_t name(std::size_t p, Output* out, Last* last, bool* scoped) {
    std::size_t q = p;
    std::size_t previous = FAIL;  // the component before, whose identifier a constructor takes
    bool flagged = false;
    *scoped = false;
    for (;;) {
      if (at(q) == '$') return special(q, previous, out, last);
      std::size_t r = component(q, out);
      if (r == FAIL) return FAIL;
      previous = q;
      q = r;
      *last = Last::COMPONENT;
      if (at(q) != '@') return q;
      if (flagged) return FAIL;
      *scoped = true;
      if (out != nullptr) out->put("::");
      ++q;
      if (is_digit(at(q))) {
        if (at(q) > '6') return FAIL;
        flagged = true;
        ++q;
      }
      if (q == end_) {
        *last = Last::VTABLE;
        return q;
      }
      if (at(q) == '@') {
        // A routine of the Delphi compiler, whose own name starts with "@".
        if (flagged) return FAIL;
        if (out != nullptr) out->put("__linkproc__ ");
        *last = Last::LINKPROC;
        return identifier(q + 1, out);
      }
    }
  }

  // special = "$b" opcode | "$o" type | "$vsn". An operator code runs to the next "$", and an
  // operator, constructor, destructor or conversion is a function: a "$" must follow.
  std::size_t special(std::size_t p, std::size_t previous, Output* out, Last* last) {
    char c = at(p + 1);
    if (c == 'b') {
      std::size_t q = p + 2;
      while (at(q) != '$' && at(q) != '\0') ++q;
      if (at(q) != '$') return FAIL;
      std::string_view code = text(p + 2, q - (p + 2));
      if (code == "ctr" || code == "dtr") {
        if (previous == FAIL) return FAIL;
        *last = Last::STRUCTOR;
        if (out != nullptr) {
          if (code == "dtr") out->put("~");
          // The class's identifier alone: template arguments are not repeated.
          identifier(at(previous) == '%' ? previous + 1 : previous, out);
        }
        return q;
      }
      std::string_view token = text_of(OPERATORS, code);
      if (token.empty()) return FAIL;
      *last = Last::OPERATOR;
      if (out != nullptr) {
        out->put("operator ");
        out->put(token);
      }
      return q;
    }
    if (c == 'o') {
      if (out != nullptr) out->put("operator ");
      std::size_t q = type(p + 2, &NO_DECLARATOR, out);
      if (q == FAIL || at(q) != '$') return FAIL;
      *last = Last::CONVERSION;
      return q;
    }
    if (c == 'v' && at(p + 2) == 's' && at(p + 3) == 'n') {
      *last = Last::VDTHK;
      if (out != nullptr) out->put("__vdthk__");
      return p + 4;
    }
    return FAIL;
  }

  // comp = ident | template
  std::size_t component(std::size_t p, Output* out) {
    return at(p) == '%' ? template_instance(p, out) : identifier(p, out);
  }

  std::size_t identifier(std::size_t p, Output* out) {
    if (!identifier_start(at(p))) return FAIL;
    std::size_t q = p + 1;
    while (identifier_char(at(q))) ++q;
    if (out != nullptr) out->put(text(p, q - p));
    return q;
  }

  // qname = comp { "@" comp }, filling the named type's length exactly: the bytes from p to e.
  // The caller has checked that e lies within the current end.
  std::size_t qualified_name(std::size_t p, std::size_t e, Output* out) {
    std::size_t outer = end_;
    end_ = e;
    std::size_t q = component(p, out);
    while (q != FAIL && at(q) == '@') {
      if (out != nullptr) out->put("::");
      q = component(q + 1, out);
    }
    end_ = outer;
    return q == e ? e : FAIL;
  }

  // A decimal length that must fit in what is left of the current end; returns behind its digits.
  std::size_t length_of(std::size_t p, std::size_t* length) const {
    std::size_t q = number(p);
    if (q == FAIL) return FAIL;
    std::size_t value = 0;
    for (std::size_t i = p; i < q; ++i) {
      value = value * 10 + static_cast<std::size_t>(at(i) - '0');
      if (value > end_) return FAIL;
    }
    if (value > end_ - q) return FAIL;
    *length = value;
    return q;
  }

  // number = "0" | "1".."9" { digit }
  std::size_t number(std::size_t p) const {
    if (at(p) == '0') return p + 1;
    if (!is_digit(at(p))) return FAIL;
    std::size_t q = p + 1;
    while (is_digit(at(q))) ++q;
    return q;
  }

  // A template's value argument: [ "-" ] number, shown as it stands whatever its type.
  std::size_t value(std::size_t p, Output* out) {
    std::size_t q = number(at(p) == '-' ? p + 1 : p);
    if (q != FAIL && out != nullptr) out->put(text(p, q - p));
    return q;
  }

  // template = "%" ident "$" targs "%", shown name<a, b>, with a blank between two ">".
  std::size_t template_instance(std::size_t p, Output* out) {
    std::size_t q = identifier(p + 1, out);
    if (q == FAIL || at(q) != '$') return FAIL;
    if (out != nullptr) out->put("<");
    ++q;
    q = prefixed_style(q) ? prefixed_arguments(q, out) : plain_arguments(q, out);
    if (q == FAIL) return FAIL;
    if (out != nullptr) {
      if (out->last == '>') out->put(" ");
      out->put(">");
    }
    return q + 1;
  }

  // The older compilers start every argument with its kind: "t" for a type, "i" for a value. Told
  // from the newer style by the first argument: "t", or "i", an integral type, "$" and a number.
  bool prefixed_style(std::size_t p) const {
    if (at(p) == 't') return true;
    if (at(p) != 'i') return false;
    std::size_t q = p + 1;
    if (at(q) == 'u' || at(q) == 'z') ++q;
    if (std::string_view("csiljob").find(at(q)) == std::string_view::npos) return false;
    return at(q + 1) == '$' && (is_digit(at(q + 2)) || at(q + 2) == '-');
  }

  // targs = ( "t" type | "i" type "$" value ) { "$" ( "t" type | "i" type "$" value ) }; returns
  // the position of the closing "%".
  std::size_t prefixed_arguments(std::size_t p, Output* out) {
    std::size_t q = p;
    for (bool first = true;; first = false) {
      if (out != nullptr && !first) out->put(", ");
      if (at(q) == 't') {
        q = type(q + 1, &NO_DECLARATOR, out);
      } else if (at(q) == 'i') {
        q = type(q + 1, &NO_DECLARATOR, nullptr);
        if (q == FAIL || at(q) != '$') return FAIL;
        q = value(q + 1, out);
      } else {
        return FAIL;
      }
      if (q == FAIL) return FAIL;
      if (at(q) == '%') return q;
      if (at(q) != '$') return FAIL;
      ++q;
    }
  }

  // targs = targ { targ }, targ = type [ "$i" value "$" ] | "t" refchar; returns the position of
  // the closing "%". A back-reference repeats an earlier argument of the list.
  std::size_t plain_arguments(std::size_t p, Output* out) {
    std::size_t starts[BACK_REFERENCES];
    bool values[BACK_REFERENCES];
    std::size_t count = 0;
    std::size_t q = p;
    if (at(q) == '%') return FAIL;
    for (; at(q) != '%'; ++count) {
      if (out != nullptr && count > 0) out->put(", ");
      std::size_t start = q;
      bool is_value = false;
      if (at(q) == 't') {
        std::size_t k = reference_number(at(q + 1));
        if (k == 0 || k > count) return FAIL;
        start = starts[k - 1];
        is_value = values[k - 1];
        if (out != nullptr &&
            (is_value ? value(start, out) : type(start, &NO_DECLARATOR, out)) == FAIL)
          return FAIL;
        q += 2;
      } else {
        std::size_t r = type(q, &NO_DECLARATOR, nullptr);
        if (r == FAIL) return FAIL;
        if (at(r) == '$') {
          if (at(r + 1) != 'i') return FAIL;
          start = r + 2;
          is_value = true;
          r = value(start, out);
          if (r == FAIL || at(r) != '$') return FAIL;
          ++r;
        } else if (out != nullptr && type(q, &NO_DECLARATOR, out) == FAIL) {
          return FAIL;
        }
        q = r;
      }
      if (count < BACK_REFERENCES) {
        starts[count] = start;
        values[count] = is_value;
      }
    }
    return q;
  }

  // The symbol's function part: { "x" | "w" } "q" [ "q" cc ] params [ "$" type ].
  std::size_t function(std::size_t p, const Decl* symbol, Last last, Output* out) {
    Decl function;
    function.next = symbol;
    std::size_t q = qualifiers(p, &function.qualifiers);
    if (q == FAIL) return FAIL;
    q = function_head(q, &function);
    if (q == FAIL) return FAIL;
    std::size_t r = parameters(q, nullptr);
    if (r == FAIL) return FAIL;
    if (at(r) != '$') {
      if (out != nullptr) show(&function, out);
      return r;
    }
    // A return type is a template function's; never a constructor's, destructor's or conversion's.
    if (last == Last::STRUCTOR || last == Last::CONVERSION) return FAIL;
    return type(r + 1, &function, out);
  }

  // "q" [ "q" cc ]; returns where the parameters start.
  std::size_t function_head(std::size_t p, Decl* function) const {
    if (at(p) != 'q') return FAIL;
    function->kind = Decl::FUNCTION;
    std::size_t q = p + 1;
    if (at(q) == 'q') {
      if (calling_convention(at(q + 1)).empty()) return FAIL;
      function->code = at(q + 1);
      q += 2;
    }
    function->at = q;
    return q;
  }

  // params = "v" | { type | "t" refchar } [ "e" ], shown (a, b, ...). A back-reference repeats an
  // earlier parameter of the same list, whole.
  std::size_t parameters(std::size_t p, Output* out) {
    if (out != nullptr) out->put("(");
    std::size_t q = p;
    if (at(q) == 'v') {
      ++q;
    } else {
      std::size_t starts[BACK_REFERENCES];
      for (std::size_t count = 0; at(q) != '\0' && at(q) != '$'; ++count) {
        if (out != nullptr && count > 0) out->put(", ");
        if (at(q) == 'e') {
          if (out != nullptr) out->put("...");
          ++q;
          break;
        }
        std::size_t start = q;
        if (at(q) == 't') {
          std::size_t k = reference_number(at(q + 1));
          if (k == 0 || k > count) return FAIL;
          start = starts[k - 1];
          if (out != nullptr && type(start, &NO_DECLARATOR, out) == FAIL) return FAIL;
          q += 2;
        } else {
          // void is the whole list or not in it.
          if (at(q) == 'v') return FAIL;
          q = type(q, &NO_DECLARATOR, out);
          if (q == FAIL) return FAIL;
        }
        if (count < BACK_REFERENCES) starts[count] = start;
      }
    }
    if (out != nullptr) out->put(")");
    return q;
  }

  // { "x" | "w" }, each at most once.
  std::size_t qualifiers(std::size_t p, unsigned* found) const {
    std::size_t q = p;
    for (;; ++q) {
      unsigned bit = at(q) == 'x' ? CONST : at(q) == 'w' ? VOLATILE : 0;
      if (bit == 0) return q;
      if ((*found & bit) != 0) return FAIL;
      *found |= bit;
    }
  }

  // Whether the type at p, after its qualifiers, is a function or an array: a pointer to one puts
  // its mark in parentheses.
  char inner_code(std::size_t p) const {
    std::size_t q = p;
    while (at(q) == 'x' || at(q) == 'w') ++q;
    return at(q);
  }
  bool function_inside(std::size_t p) const { return inner_code(p) == 'q'; }
  bool compound_inside(std::size_t p) const { return function_inside(p) || inner_code(p) == 'a'; }

  // type = { "x" | "w" } core. `d` is what the levels outside have put around the name.
  std::size_t type(std::size_t p, const Decl* d, Output* out) {
    if (out != nullptr && out->full()) return FAIL;
    unsigned found = 0;
    std::size_t q = qualifiers(p, &found);
    if (q == FAIL) return FAIL;
    return core(q, found, d, out);
  }

  std::size_t core(std::size_t p, unsigned found, const Decl* d, Output* out) {
    char c = at(p);
    switch (c) {
      case 'p':
      case 'n':
        return pointer(p + 1, c, found, d, out);
      case 'r':
      case 'm':
      case 'h':
        if (found != 0 || is_reference(at(p + 1))) return FAIL;
        return pointer(p + 1, c, 0, d, out);
      case 'y':
        // A closure, a pointer to a member function bound to its object.
        if (at(p + 1) != 'n' || at(p + 2) != 'p' || !function_inside(p + 3)) return FAIL;
        return pointer(p + 3, c, found, d, out);
      case 'a':
        return array(p + 1, found, d, out);
      case 'M':
        if (found != 0) return FAIL;
        return member_pointer(p + 1, d, out);
      case 'q': {
        // A function type: its qualifiers are those of this.
        Decl function;
        function.qualifiers = found;
        function.next = d;
        std::size_t q = function_head(p, &function);
        if (q == FAIL) return FAIL;
        std::size_t r = parameters(q, nullptr);
        if (r == FAIL || at(r) != '$') return FAIL;
        return type(r + 1, &function, out);
      }
      default:
        break;
    }
    if (is_digit(c)) return named(p, found, d, out);
    std::string_view word;
    std::size_t q = builtin(p, &word);
    if (q == FAIL) return FAIL;
    if (out != nullptr) {
      show_qualifiers(found, out);
      out->put(word);
      show_after_word(d, out);
    }
    return q;
  }

  std::size_t pointer(std::size_t p, char code, unsigned found, const Decl* d, Output* out) {
    Decl pointer;
    pointer.kind = Decl::POINTER;
    pointer.code = code;
    pointer.qualifiers = found;
    pointer.wrapped = compound_inside(p);
    pointer.next = d;
    return type(p, &pointer, out);
  }

  // "a" number "$" type. Qualifiers before the "a" are the element's, which is then a built-in
  // or named type.
  std::size_t array(std::size_t p, unsigned found, const Decl* d, Output* out) {
    std::size_t q = number(p);
    if (q == FAIL || at(q) != '$') return FAIL;
    Decl array;
    array.kind = Decl::ARRAY;
    array.at = p;
    array.end = q;
    array.next = d;
    ++q;
    if (found == 0) return type(q, &array, out);
    unsigned own = 0;
    std::size_t r = qualifiers(q, &own);
    if (r == FAIL || (own & found) != 0 || is_compound(at(r))) return FAIL;
    return core(r, found | own, &array, out);
  }

  // "M" len qname type: a pointer to a member of class qname.
  std::size_t member_pointer(std::size_t p, const Decl* d, Output* out) {
    std::size_t length = 0;
    std::size_t q = length_of(p, &length);
    if (q == FAIL || qualified_name(q, q + length, nullptr) == FAIL) return FAIL;
    Decl member;
    member.kind = Decl::MEMBER_POINTER;
    member.at = q;
    member.end = q + length;
    member.wrapped = compound_inside(member.end);
    member.next = d;
    return type(member.end, &member, out);
  }

  // number qname: a class, enumeration or typedef.
  std::size_t named(std::size_t p, unsigned found, const Decl* d, Output* out) {
    std::size_t length = 0;
    std::size_t q = length_of(p, &length);
    if (q == FAIL) return FAIL;
    if (out != nullptr) show_qualifiers(found, out);
    q = qualified_name(q, q + length, out);
    if (q != FAIL && out != nullptr) show_after_word(d, out);
    return q;
  }

  std::size_t builtin(std::size_t p, std::string_view* word) const {
    for (const NamedCode& type : BUILTINS) {
      if (at(p) != type.code[0] || (type.code.size() == 2 && at(p + 1) != type.code[1])) continue;
      *word = type.text;
      return p + type.code.size();
    }
    return FAIL;
  }

  static void show_qualifiers(unsigned found, Output* out) {
    if ((found & CONST) != 0) out->put("const ");
    if ((found & VOLATILE) != 0) out->put("volatile ");
  }

  // What lies outside a type's word follows it after a blank, or directly when it is a bound.
  void show_after_word(const Decl* d, Output* out) {
    char f = first(d);
    if (f == '\0') return;
    if (f != '[') out->put(" ");
    show(d, out);
  }

  // How the text of d begins: '\0' when it is empty, '(' or '[' when it begins so, else 'a'.
  char first(const Decl* d) const {
    switch (d->kind) {
      case Decl::EMPTY:
        return '\0';
      case Decl::POINTER:
      case Decl::MEMBER_POINTER:
        return d->wrapped ? '(' : 'a';
      case Decl::ARRAY: {
        char f = first(d->next);
        return f == '\0' ? '[' : f;
      }
      case Decl::FUNCTION: {
        if (d->code != '\0') return 'a';
        char f = first(d->next);
        return f == '\0' ? '(' : f;
      }
      default:
        return 'a';
    }
  }

  // Prints the declarator chain: what each level puts around the name, outermost level last.
  void show(const Decl* d, Output* out) {
    switch (d->kind) {
      case Decl::EMPTY:
        return;
      case Decl::SYMBOL: {
        Last last = Last::COMPONENT;
        bool scoped = false;
        name(d->at, out, &last, &scoped);
        return;
      }
      case Decl::POINTER:
      case Decl::MEMBER_POINTER: {
        if (d->wrapped) out->put("(");
        if (d->kind == Decl::MEMBER_POINTER) {
          qualified_name(d->at, d->end, out);
          out->put("::*");
        } else {
          out->put(text_of(POINTER_MARKS, std::string_view(&d->code, 1)));
        }
        if ((d->qualifiers & CONST) != 0) out->put(" const");
        if ((d->qualifiers & VOLATILE) != 0) out->put(" volatile");
        char f = first(d->next);
        if (f != '\0' && f != '(' && f != '[') out->put(" ");
        show(d->next, out);
        if (d->wrapped) out->put(")");
        return;
      }
      case Decl::ARRAY:
        show(d->next, out);
        out->put("[");
        if (at(d->at) != '0') out->put(text(d->at, d->end - d->at));
        out->put("]");
        return;
      case Decl::FUNCTION:
        if (d->code != '\0') {
          out->put(calling_convention(d->code));
          out->put(" ");
        }
        show(d->next, out);
        parameters(d->at, out);
        if ((d->qualifiers & CONST) != 0) out->put(" const");
        if ((d->qualifiers & VOLATILE) != 0) out->put(" volatile");
        return;
    }
  }

  const char* name_;
  std::size_t end_;  // of the name, or of the named type being read
};

}  // namespace

char* borland_form(const char* name, std::size_t length, std::size_t* form_length) {
  if (form_length != nullptr) *form_length = 0;
  if (name == nullptr) return nullptr;
  // An import reference shows the form of the name it refers to.
  std::size_t p = has_import_prefix(name, length) ? IMPORT_PREFIX.size() : 0;
  if (p >= length || name[p] != '@' || length - p == CUT_NAME_LENGTH) return nullptr;

  Reader reader(name, length);
  if (reader.body(p + 1, nullptr) != length) return nullptr;
  Output count;
  if (reader.body(p + 1, &count) != length || count.full() || count.length == 0) return nullptr;
  char* form = static_cast<char*>(std::malloc(count.length + 1));
  if (form == nullptr) return nullptr;
  Output write;
  write.bytes = form;
  write.capacity = count.length;
  if (reader.body(p + 1, &write) != length || write.length != count.length) {
    std::free(form);
    return nullptr;
  }
  form[write.length] = '\0';
  if (form_length != nullptr) *form_length = write.length;
  return form;
}
