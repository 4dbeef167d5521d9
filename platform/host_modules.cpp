// Module loading for the optional demangler. The module is looked for beside the executable
// first, so an installed program finds the copy that was built with it, and then by name on the
// ordinary library path. A missing module is a normal case (the listing goes without readable
// names), so no failure is reported and no error text is left pending.

#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

#include "platform/host.h"

void* host_load_module(const char* name) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  void* module = nullptr;
  char executable[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
  if (length > 0) {
    executable[length] = '\0';
    if (char* slash = std::strrchr(executable, '/')) {
      std::string beside(executable, static_cast<std::size_t>(slash - executable + 1));
      beside += name;
      module = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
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
