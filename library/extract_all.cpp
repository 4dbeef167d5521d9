// Every module of a library into a folder, in library order, each into an object file of its own
// that holds what `*NAME` writes for it, through the same copy and commit.
//
// A module's file is FOLDER/NAME.obj. Where that cannot be its name as it stands, it gets a made
// name, NAME~2.obj, NAME~3.obj and so on (the name cut where it must be, so that the file name
// fits), and one line on standard output tells which module went to which file: a name that
// repeats an earlier one or differs from it only in letter case (the file system of the
// original platform, which the host emulates, would take the two for one file), a name holding
// a byte no file name may hold (NUL, '/', or '\', which this host reads as '/'; each becomes
// '_'), and a name too long for a file name in that folder. So every module comes out and no
// file written by the run is replaced by a later one; nor is a file that was there before under
// a made name (in any letter case): that name is passed over for the next.
#include "library/extract_all.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/file_names.h"
#include "base/messages.h"
#include "base/run_settings.h"
#include "library/name_set.h"
#include "library/remove_extract.h"
#include "text/dbcs.h"

namespace {

constexpr std::size_t FILE_NAME_LIMIT = 255;  // bytes of one name in a folder
constexpr char OBJECT_EXTENSION[] = ".OBJ";   // in the letter case the name asks for
constexpr std::size_t EXTENSION_LENGTH = sizeof OBJECT_EXTENSION - 1;

// The folder's full name without a trailing separator, and the bytes a file name may have in it
// (within one name's limit and the longest full name).
struct Folder {
  char path[NAME_BUFFER_SIZE];
  std::size_t room;
  const char* typed;  // as the user gave it; empty for the current folder
};

bool find_folder(Folder& folder, const char* typed) {
  folder.typed = typed;
  if (make_full_path(folder.path, typed[0] != '\0' ? typed : ".") != HostError::OK) return false;
  std::size_t length = std::strlen(folder.path);
  if (typed[0] == '\0' && length >= 2 && std::strcmp(folder.path + length - 2, "/.") == 0)
    length -= 2;
  while (length > 1 && (folder.path[length - 1] == '/' || folder.path[length - 1] == '\\'))
    --length;
  folder.path[length] = '\0';
  if (!host_is_folder(folder.path)) return false;
  const std::size_t full_room = NAME_BUFFER_SIZE - 1 - length - 1;
  folder.room = std::min(FILE_NAME_LIMIT, full_room);
  return true;
}

// The file names written so far are found without regard to letter case, as the host finds
// files.
bool is_taken(const NameSet& taken, const char* name) { return name_set_has(taken, name, true); }

bool take_name(NameSet& taken, const char* name) { return name_set_add(&taken, name); }

// The module's name as a file name into `out` (room for 255 bytes): each byte that would end it
// or part a folder from it becomes '_' (a trail byte of a double-byte character is no
// separator). True when none had to.
bool copy_as_file_name(std::string_view name, char* out) {
  bool clean = true;
  std::size_t i = 0;
  for (; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (dbcs_active && dbcs_is_lead(c) && i + 1 < name.size() && name[i + 1] == '\\') {
      out[i] = name[i];
      out[i + 1] = name[i + 1];
      ++i;
    } else if (c == '\0' || c == '/' || c == '\\') {
      out[i] = '_';
      clean = false;
    } else {
      out[i] = name[i];
    }
  }
  out[i] = '\0';
  return clean;
}

// Shortens the name to at most `limit` bytes without parting a double-byte character. A lead
// byte left without its trail, by the cut or at the name's end, goes as well: the made part
// behind it would otherwise be read as its trail ("~" is one in Shift-JIS).
void cut_name(char* name, std::size_t limit) {
  if (std::strlen(name) > limit) name[limit] = '\0';
  dbcs_cut_dangling(name);
}

// `folder`, a separator where it does not end in one, and `name`, cut to `size` - 1 bytes.
void join_path(char* out, std::size_t size, const char* folder, const char* name) {
  std::size_t length = std::min(std::strlen(folder), size - 1);
  std::memcpy(out, folder, length);
  if (length > 0 && out[length - 1] != '/' && length + 1 < size) out[length++] = '/';
  const std::size_t name_length = std::min(std::strlen(name), size - 1 - length);
  std::memcpy(out + length, name, name_length);
  out[length + name_length] = '\0';
}

// A made name is one the user did not ask for: a file that holds it already (in any letter case,
// or where the system cannot tell) is the user's and stays; the next made name is taken instead.
bool in_folder(const Folder& folder, const char* component) {
  char path[NAME_BUFFER_SIZE];
  join_path(path, sizeof path, folder.path, component);
  return host_path_presence(path) != HostPresence::missing;
}

// The file name of one module into `component`; false when not even a made name fits the
// folder. `made` tells whether the module's name could not be used as it stands.
bool file_name_for(std::string_view name, const Folder& folder, const NameSet& taken,
                   char* component, bool* made) {
  char base[FILE_NAME_LIMIT + 1];
  const bool clean = copy_as_file_name(name.substr(0, FILE_NAME_LIMIT), base);
  std::strcpy(component, base);
  *made = !clean || name.empty() || name.size() + EXTENSION_LENGTH > folder.room ||
          !append_made_part(component, OBJECT_EXTENSION, FILE_NAME_LIMIT + 1) ||
          is_taken(taken, component);
  if (!*made) return true;
  for (std::uint32_t number = 2; number != 0; ++number) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "~%u", static_cast<unsigned>(number));
    const std::size_t suffix_length = std::strlen(suffix);
    if (folder.room < suffix_length + EXTENSION_LENGTH) return false;
    std::strcpy(component, base);
    cut_name(component, folder.room - suffix_length - EXTENSION_LENGTH);
    std::strcat(component, suffix);
    if (!append_made_part(component, OBJECT_EXTENSION, FILE_NAME_LIMIT + 1)) return false;
    if (!is_taken(taken, component) && !in_folder(folder, component)) return true;
  }
  return false;
}

// The folder's room keeps the result within the longest full name.
void make_path(char* path, const Folder& folder, const char* component) {
  join_path(path, NAME_BUFFER_SIZE, folder.path, component);
}

// The module's name for the line that tells where it went: a control byte shows as '?'.
void shown_name(std::string_view name, char* out) {
  std::size_t i = 0;
  for (; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    out[i] = c < 0x20 || c == 0x7F ? '?' : name[i];
  }
  out[i] = '\0';
}

// A module's file that is a link leads its copy to another file; when that file lies in the
// folder its name is the run's too, so that no later module's file replaces the copy.
void take_link_target(NameSet& taken, const Folder& folder, const char* path) {
  char target[NAME_BUFFER_SIZE];
  bool linked = false;
  if (host_link_target(path, target, sizeof target, &linked) != HostError::OK || !linked) return;
  char on_disk[NAME_BUFFER_SIZE];
  name_on_disk(target, on_disk, sizeof on_disk);
  char* last = std::strrchr(on_disk, '/');
  if (last == nullptr || last == on_disk) return;
  *last = '\0';
  if (host_same_file(on_disk, folder.path)) (void)take_name(taken, last + 1);
}

void report_made_name(std::uint32_t number, std::string_view name, const Folder& folder,
                      const char* component) {
  char listed[16];
  std::snprintf(listed, sizeof listed, "%05u", static_cast<unsigned>(number));
  char shown[FILE_NAME_LIMIT + 1];
  shown_name(name.substr(0, FILE_NAME_LIMIT), shown);
  char file[2 * NAME_BUFFER_SIZE];
  join_path(file, sizeof file, folder.typed, component);
  const char* insertions[3] = {listed, shown, file};
  print_message(MessageId::MODULE_WRITTEN_TO, 3, insertions, 1);
}

}  // namespace

bool extract_every_module(LibraryContext* context, const char* folder_name, bool* busy) {
  *busy = false;
  Folder folder;
  if (!find_folder(folder, folder_name)) {
    engine_message_named(context->message_sink, MessageId::CANNOT_OPEN,
                         folder_name[0] != '\0' ? folder_name : ".");
    return false;
  }
  NameSet taken{};
  bool all_written = true;
  // Busy only while every failure is another run's lock on a module's file.
  bool other_failure = false;
  auto failed = [&](bool refused) {
    all_written = false;
    other_failure = other_failure || !refused;
  };
  std::uint32_t number = 0;
  for (const ModuleEntry* module = context->first_module; module != nullptr;
       module = module->next, ++number) {
    const std::string_view name = module_shown_name(module);
    char component[FILE_NAME_LIMIT + 1];
    bool made = false;
    char path[NAME_BUFFER_SIZE];
    if (!file_name_for(name, folder, taken, component, &made)) {
      char shown[FILE_NAME_LIMIT + 1];
      shown_name(name.substr(0, FILE_NAME_LIMIT), shown);
      engine_message_named(context->message_sink, MessageId::CANNOT_OPEN, shown);
      failed(false);
      continue;
    }
    make_path(path, folder, component);
    // The library itself is never a module's file (NO_DEFAULT_EXT lets it be named a.obj).
    if (host_same_file(path, run_settings.library_name)) {
      if (!take_name(taken, component) ||
          !file_name_for(name, folder, taken, component, &made)) {
        engine_message_named(context->message_sink, MessageId::CANNOT_OPEN, component);
        failed(false);
        continue;
      }
      made = true;
      make_path(path, folder, component);
    }
    // A name is taken whether or not its file could be written, so that the names do not
    // depend on which writes failed.
    if (!take_name(taken, component)) {
      engine_message(context->message_sink, MessageId::OUT_OF_MEMORY, 0, nullptr);
      failed(false);
      break;
    }
    context->lock_refused = 0;
    if (result_failed(module_extract_to(context, module, path))) {
      failed(context->lock_refused != 0);
      continue;
    }
    take_link_target(taken, folder, path);
    if (made) {
      // The line names the file as it stands on disk.
      char written[NAME_BUFFER_SIZE];
      name_on_disk(path, written, sizeof written);
      const char* last = std::strrchr(written, '/');
      report_made_name(number, name, folder, last != nullptr ? last + 1 : written);
    }
  }
  name_set_free(&taken);
  *busy = !all_written && !other_failure;
  return all_written;
}
