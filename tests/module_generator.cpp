// Writes generated NASM sources and runs NASM on them, many at once. Every source is a function of
// its index and the module count, so the same call always gives the same objects.
#include "tests/module_generator.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/run_tarn.h"
#include "tests/test_files.h"

extern char** environ;

namespace {

// Raised whenever the sources change, so that a cached set made by an older pattern is not reused.
constexpr int GENERATOR_VERSION = 3;

// Names are varied letters around a fixed-width base-26 form of the index (which keeps them
// unique): names that differ only in a few digits hash into few dictionary blocks, which real
// libraries rarely show and which would make the dictionary, not the program, the subject.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}
std::string letters(std::uint64_t seed, std::size_t shortest, std::size_t longest) {
  std::uint64_t r = mix(seed);
  std::size_t length = shortest + r % (longest - shortest + 1);
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    r = mix(r);
    out += static_cast<char>('a' + r % 26);
  }
  return out;
}
std::string base26(std::size_t index) {
  std::string out(3, 'a');
  for (std::size_t i = 3; i-- > 0; index /= 26) out[i] = static_cast<char>('a' + index % 26);
  return out;
}
std::string public_name(std::size_t index, char which) {
  return generated_public_name(index, which);
}

// A name past 100 characters, as generated code and mangled C++ names produce.
std::string long_name(std::size_t index) {
  return "generated_configuration_table_entry_with_a_descriptive_name_that_runs_well_past_one_"
         "hundred_"
         "characters_" +
         generated_module_name(index);
}
bool has_long_name(std::size_t index) { return index % 20 == 3; }
bool has_import(std::size_t index) { return index % 50 == 7; }
bool has_communal(std::size_t index) { return index % 25 == 11; }
bool is_32bit(std::size_t index) { return index % 40 == 13; }
std::string import_name(std::size_t index) {
  return "Service" + letters(index * 16 + 15, 3, 8) + base26(index);
}

}  // namespace

std::string generated_module_name(std::size_t index) {
  return letters(index * 16, 2, 2) + base26(index) + letters(index * 16 + 1, 0, 3);
}

std::string generated_public_name(std::size_t index, char which) {
  return letters(index * 16 + 2 + static_cast<std::uint64_t>(which), 4, 9) + "_" + base26(index) +
         which;
}

std::string generated_source(std::size_t index, std::size_t count, unsigned variant,
                             std::size_t data_bytes) {
  std::ostringstream s;
  s << "; generated module " << index << " of " << count
    << (variant ? ", variant " + std::to_string(variant) : "") << "\n";
  if (has_import(index)) s << "import " << import_name(index) << " services.dll\n";
  s << "segment code public " << (is_32bit(index) ? "use32 " : "") << "class=CODE\n";

  std::vector<std::string> externals;
  if (count > 1) {
    for (std::size_t pick : {index + 1, index * 7 + 5, index * 13 + 2}) {
      std::size_t other = pick % count;
      if (other == index) continue;
      externals.push_back(public_name(other, "abc"[pick % 3]));
    }
    // Every ninth module uses the service that the nearest earlier import module brings in.
    if (index % 9 == 0 && index >= 7) {
      std::size_t importer = (index - 7) / 50 * 50 + 7;
      if (importer != index && importer < count) externals.push_back(import_name(importer));
    }
  }
  for (const std::string& e : externals) s << "extern " << e << "\n";

  std::vector<std::string> publics = {public_name(index, 'a'), public_name(index, 'b'),
                                      public_name(index, 'c')};
  if (has_long_name(index)) publics.push_back(long_name(index));
  if (variant) publics.push_back(public_name(index, 'v'));
  for (const std::string& p : publics) s << "global " << p << "\n";
  if (has_communal(index)) s << "common " << generated_module_name(index) << "_shared 4\n";

  const char* ret = is_32bit(index) ? "ret" : "retf";
  for (std::size_t i = 0; i < publics.size(); ++i) {
    s << publics[i] << ":\n";
    if (i < externals.size())
      s << "        call " << (is_32bit(index) ? "" : "far ") << externals[i] << "\n";
    s << "        mov ax, " << (index * 31 + i + variant * 1000) % 65536 << "\n        " << ret
      << "\n";
  }
  // A 32-bit module also has a table larger than 64 KB, whose end label needs a 32-bit offset, so
  // NASM writes it in a 32-bit public record.
  if (is_32bit(index)) {
    s << "global " << public_name(index, 't') << "\n";
    s << "segment table public use32 class=DATA\n        resb 70000\n"
      << public_name(index, 't') << ": dd 0\n";
  }
  // Initialised bytes that vary with the module, so that no two large modules are alike.
  if (data_bytes > 0) {
    s << "segment bulk public class=DATA\n        times "
      << std::min<std::size_t>(data_bytes, 65000) << " db " << (index * 37 + variant) % 251 << "\n";
  }
  return s.str();
}

bool nasm_available() {
  pid_t pid = 0;
  const char* argv[] = {"nasm", "-v", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawnp(&pid, "nasm", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string assemble_sources(const std::string& folder, const std::vector<std::string>& names) {
  if (!nasm_available()) return NASM_MISSING;
  std::size_t parallel = std::max(1u, std::thread::hardware_concurrency());
  std::map<pid_t, std::string> running;  // child -> module name
  std::string failure;
  std::size_t next = 0;
  auto reap_one = [&]() {
    int status = 0;
    pid_t done = wait(&status);
    auto it = running.find(done);
    if (it == running.end()) return;
    if (failure.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      failure = "nasm failed on " + folder + "/" + it->second + ".asm:\n" +
                read_file(folder + "/" + it->second + ".err");
    }
    running.erase(it);
  };
  while (next < names.size() || !running.empty()) {
    if (next < names.size() && running.size() < parallel && failure.empty()) {
      const std::string& name = names[next++];
      std::string source = name + ".asm", object = name + ".obj",
                  errors = folder + "/" + name + ".err";
      // NASM runs inside the folder, so the module header records hold the bare source names.
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
      posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
      const char* argv[] = {"nasm", "-f", "obj", source.c_str(), "-o", object.c_str(), nullptr};
      pid_t pid = 0;
      int rc = posix_spawnp(&pid, "nasm", &actions, nullptr, const_cast<char**>(argv), environ);
      posix_spawn_file_actions_destroy(&actions);
      if (rc != 0) {
        failure = "cannot start nasm: " + std::string(std::strerror(rc));
        continue;
      }
      running[pid] = name;
    } else {
      reap_one();
    }
  }
  if (!failure.empty()) return failure;
  for (const std::string& name : names) std::filesystem::remove(folder + "/" + name + ".err");
  return {};
}

std::string generate_modules(const std::string& folder, std::size_t count, std::size_t data_bytes) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    names.push_back(generated_module_name(i));
    write_file(folder + "/" + names.back() + ".asm", generated_source(i, count, 0, data_bytes));
  }
  return assemble_sources(folder, names);
}

std::string cached_generated_modules(std::size_t count, std::string* error) {
  namespace fs = std::filesystem;
  fs::path root = fs::path(tarn_binary()).parent_path() / "generated-modules";
  fs::path folder = root / (std::to_string(count) + "-v" + std::to_string(GENERATOR_VERSION));
  std::error_code ec;
  fs::create_directories(root, ec);
  std::string lock_path = (root / "lock").string();
  int lock = open(lock_path.c_str(), O_RDWR | O_CREAT, 0644);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    *error = "cannot lock " + lock_path;
    if (lock >= 0) close(lock);
    return {};
  }
  std::string stamp = (folder / "complete").string();
  std::string result = folder.string();
  if (!file_exists(stamp)) {
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    std::string failure = generate_modules(folder.string(), count);
    if (failure.empty()) {
      write_file(stamp, std::to_string(count) + "\n");
    } else {
      *error = failure;
      result.clear();
    }
  }
  close(lock);
  return result;
}
