// Module loading for the optional demangler. The module is looked for beside the executable
// first (the build tree keeps it there), then in the install's module folder relative to the
// executable's folder (<prefix>/bin/tarn finds <prefix>/lib/tarn/, the Debian package's
// /usr/lib/<triplet>/tarn/: the build gives the path), so an installed program finds
// the copy that was built with it; and last by name on the ordinary library path. The executable
// is found through /proc/self/exe, so a symbolic link to the program finds the same module. A
// missing module is a normal case (the listing goes without readable names), so no failure is
// reported and no error text is left pending.

#include <dlfcn.h>
#include <unistd.h>
#include <climits>
#include <cstring>
#include <string>

#include "platform/host.h"

#ifndef TARN_MODULE_DIR_FROM_BIN
#define TARN_MODULE_DIR_FROM_BIN "../lib/tarn/"
#endif

namespace {

void* open_module(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

}  // namespace

void* host_load_module(const char* name) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  void* module = nullptr;
  char executable[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
  if (length > 0) {
    executable[length] = '\0';
    if (char* slash = std::strrchr(executable, '/')) {
      std::string folder(executable, static_cast<std::size_t>(slash - executable + 1));
      module = open_module(folder + name);
      if (module == nullptr) module = open_module(folder + TARN_MODULE_DIR_FROM_BIN + name);
    }
  }
  if (module == nullptr) module = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) dlerror();
  return module;
}

void* host_find_entry(void* module, const char* entry_name) {
  if (module == nullptr || entry_name == nullptr) return nullptr;
  void* entry = dlsym(module, entry_name);
  if (entry == nullptr) dlerror();
  return entry;
}

void host_free_module(void* module) {
  if (module != nullptr) dlclose(module);
}
