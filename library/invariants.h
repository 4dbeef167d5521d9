// Checks of the model's invariants (library/README.md, "Invariants"), run at the ends of add,
// remove and write. TARN_ASSERTIONS_LEVEL chooses them: 0 none, 1 the constant-time ones (the
// optimised build), 2 also the walks over every module, symbol and source (the debug and
// sanitizer builds), which make a run that adds n modules one by one cost n squared. A failed
// check names itself on standard error and aborts, whatever NDEBUG says.
#pragma once

#ifndef TARN_ASSERTIONS_LEVEL
#define TARN_ASSERTIONS_LEVEL 0
#endif

struct LibraryContext;

[[noreturn]] void tarn_assert_failed(const char* condition, const char* file, int line);

#if TARN_ASSERTIONS_LEVEL > 0
#define TARN_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : tarn_assert_failed(#condition, __FILE__, __LINE__))
#else
// Unevaluated: no code, but what the check names still counts as used, so a value kept only for a
// check does not warn where the checks are off.
#define TARN_ASSERT(condition) static_cast<void>(sizeof((condition) ? 1 : 0))
#endif

#if TARN_ASSERTIONS_LEVEL > 0
void library_check_invariants(const LibraryContext* context);
#else
inline void library_check_invariants(const LibraryContext*) {}
#endif

// Runs the checks when the scope ends, on every return path of the function that holds it.
struct InvariantsCheckedOnReturn {
  const LibraryContext* context;
  ~InvariantsCheckedOnReturn() { library_check_invariants(context); }
};
