// Many real object modules for large tests and the benchmark: NASM sources written from a
// pattern, each module with a few publics and external references to publics of other modules,
// assembled by NASM in parallel child processes.
//
// Module i of n defines three publics and refers to publics of three other modules picked from i.
// Some modules also carry the less common shapes a librarian meets: a public name of more than 100
// characters, an import definition that other modules refer to, a communal variable, 32-bit
// segments with a 32-bit public record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The module name (and object file name) of module `index`: a few letters of its own.
std::string generated_module_name(std::size_t index);
// Its public names: which = 'a', 'b', 'c'; variants add 'v', 32-bit modules 't'.
std::string generated_public_name(std::size_t index, char which);

// The NASM source of module `index` of `count`. Variant 0 is the standard form; another variant
// gives a different module of the same name (one more public, different code), for replacements.
std::string generated_source(std::size_t index, std::size_t count, unsigned variant = 0,
                             std::size_t data_bytes = 0);

// Assembles FOLDER/NAME.asm into FOLDER/NAME.obj for every name, running NASM in as many child
// processes at once as there are processors. Returns an empty string, or what went wrong (NASM
// missing, or which source it refused and what it said).
std::string assemble_sources(const std::string& folder, const std::vector<std::string>& names);

// Writes the sources of all `count` modules (variant 0) into `folder` and assembles them. With
// `data_bytes`, every module also holds a data segment of that many initialised bytes (at most
// 65,000), so that copying, not the per-file cost, dominates a run over them.
std::string generate_modules(const std::string& folder, std::size_t count,
                             std::size_t data_bytes = 0);

// A folder below the build folder holding the objects of all `count` modules, made once and
// reused by every later test process (a lock keeps concurrent test processes from racing).
// Returns the folder, or an empty string with *error set.
std::string cached_generated_modules(std::size_t count, std::string* error);

// Whether `nasm` can be run; tests that need it fail with this text when it cannot.
bool nasm_available();
inline constexpr const char* NASM_MISSING =
    "nasm is not installed: the tests assemble real objects with it (apt-get install nasm; .ci/run "
    "installs it)";
