// Names as the original file system saw them, turned into names Linux can open.
//
// Both '\' and '/' separate directories there, so a '\' that is a character of its own becomes
// '/'. In a double-byte code page a lead byte and the byte after it are one character, and many
// Shift-JIS characters end in 0x5C: such a trail byte is part of its character and stays.
//
// That file system also ignores letter case while preserving it. A component that does not exist
// exactly as written is therefore looked up among the entries of its directory, compared with
// ASCII letters folded and double-byte characters taken exactly; when several entries match, the
// first in byte order wins, so the choice does not depend on directory order. A component found
// neither way stays as written, which is how a created file gets its name as the user typed it.
//
// Reading a directory costs as much as its entries, and a run looks up thousands of operands in
// one folder, and the names it is about to create there. So the layer reads a directory once and
// keeps the listing until the directory changes. A listing is taken again when the directory's
// identity or its modification and change times are no longer those it was read with; the run's
// own creates, deletes and renames are entered into the listing when it was current just before
// the change (host_listing_prepare, host_listing_note), so a run that creates its temporary file
// and renames it into place reads its folder once.
//
// A file replaced by renaming must be replaced where it really lies: a library name that is a
// symbolic link leads to the file it names, so that the link stays a link.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/host_internal.h"
#include "text/ascii.h"
#include "text/dbcs.h"

namespace {

// A hash of the name with the ASCII letters folded everywhere, trail bytes included: names that
// are equal without regard to case always share it, whatever the code page, so a listing need
// not know the code page.
std::uint64_t folded_hash(const char* name) {
  std::uint64_t h = 14695981039346656037u;
  for (const char* p = name; *p != '\0'; ++p) {
    const unsigned char c = ascii_lower(static_cast<unsigned char>(*p));
    h = (h ^ c) * 1099511628211u;
  }
  return h;
}

// One name of a listing: the low half of its folded_hash (candidates are compared by name
// anyway) and where its text starts in the listing's block of names.
struct ListedName {
  std::uint32_t hash;
  std::uint32_t offset;
  friend bool operator<(const ListedName& a, const ListedName& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.offset < b.offset;
  }
};

// A folder of the format's largest library holds tens of thousands of objects, and its listing
// is kept for the whole run: so the names lie in one block, each ended by a zero byte.
struct DirectoryListing {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  timespec changed{};
  std::string names;
  // Sorted: a lookup finds its candidates by binary search.
  std::vector<ListedName> by_hash;

  const char* name_at(const ListedName& entry) const { return names.data() + entry.offset; }
  void add(std::uint32_t hash, const char* name) {
    by_hash.push_back({hash, static_cast<std::uint32_t>(names.size())});
    names.append(name, std::strlen(name) + 1);
  }
};

std::uint32_t listed_hash(const char* name) {
  return static_cast<std::uint32_t>(folded_hash(name));
}

// The candidates of `name` in the sorted entries: the first whose hash is the name's.
std::vector<ListedName>::const_iterator first_candidate(const DirectoryListing& listing,
                                                        std::uint32_t hash) {
  return std::lower_bound(listing.by_hash.begin(), listing.by_hash.end(), ListedName{hash, 0});
}

// The run's own creates then add a name or two: room for them without doubling the listing.
inline constexpr std::size_t LISTING_ROOM_NAMES = 16;
inline constexpr std::size_t LISTING_ROOM_BYTES = 1024;
template <typename Container>
void keep_with_room(Container* kept, std::size_t room) {
  Container exact;
  exact.reserve(kept->size() + room);
  exact.assign(kept->begin(), kept->end());
  kept->swap(exact);
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool listing_is_current(const DirectoryListing& listing, const struct stat& info) {
  return listing.device == info.st_dev && listing.inode == info.st_ino &&
         same_time(listing.modified, info.st_mtim) && same_time(listing.changed, info.st_ctim);
}

// The directory's state the listing is now known to match.
void take_state(DirectoryListing* listing, const struct stat& info) {
  listing->device = info.st_dev;
  listing->inode = info.st_ino;
  listing->modified = info.st_mtim;
  listing->changed = info.st_ctim;
}

// The name to hand the system for a listing's key ("" is the current directory).
const char* directory_path(const std::string& directory) {
  return directory.empty() ? "." : directory.c_str();
}

struct ListingCache {
  // Keyed by the directory's text as the walk below builds it ("" for the current directory).
  std::unordered_map<std::string, DirectoryListing> kept;
  // The listing found current just before the change being made, and its key.
  DirectoryListing* checked = nullptr;
  std::string checked_directory;
};

ListingCache& listing_cache() {
  static ListingCache cache;
  return cache;
}

bool read_listing(const char* directory, DirectoryListing* listing) {
  int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  // The times are taken before the entries, so a change while they are read shows later.
  if (fstat(fd, &info) != 0) {
    close(fd);
    return false;
  }
  DIR* stream = fdopendir(fd);
  if (stream == nullptr) {
    close(fd);
    return false;
  }
  take_state(listing, info);
  listing->names.clear();
  listing->by_hash.clear();
  while (dirent* entry = readdir(stream)) listing->add(listed_hash(entry->d_name), entry->d_name);
  closedir(stream);
  // A large folder's listing is kept for the run: no room for names that never come.
  keep_with_room(&listing->names, LISTING_ROOM_BYTES);
  keep_with_room(&listing->by_hash, LISTING_ROOM_NAMES);
  std::sort(listing->by_hash.begin(), listing->by_hash.end());
  return true;
}

// The listing of `directory`, read again when it is missing or no longer current; null when the
// directory cannot be read.
const DirectoryListing* current_listing(const std::string& directory) {
  const char* path = directory_path(directory);
  ListingCache& cache = listing_cache();
  // A listing a prepare found current may be replaced below; the change it was for is over.
  cache.checked = nullptr;
  auto& kept = cache.kept;
  auto found = kept.find(directory);
  struct stat info;
  if (stat(path, &info) != 0) {
    if (found != kept.end()) kept.erase(found);
    return nullptr;
  }
  if (found != kept.end() && listing_is_current(found->second, info)) return &found->second;
  DirectoryListing listing;
  if (!read_listing(path, &listing)) {
    if (found != kept.end()) kept.erase(found);
    return nullptr;
  }
  return &kept.insert_or_assign(directory, std::move(listing)).first->second;
}

// The text of `path` up to its last '/' (the key of its directory's listing), and the rest.
std::pair<std::string, std::string> split_last(const char* path) {
  const char* slash = std::strrchr(path, '/');
  std::size_t last = slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
  return {std::string(path, last), std::string(path + last)};
}

// Enters one name into the listing or takes it out.
void listing_update(DirectoryListing* listing, const std::string& name, bool added) {
  auto& by_hash = listing->by_hash;
  std::uint32_t hash = listed_hash(name.c_str());
  auto at = first_candidate(*listing, hash);
  for (; at != by_hash.end() && at->hash == hash; ++at) {
    if (name != listing->name_at(*at)) continue;
    if (!added) by_hash.erase(at);
    return;
  }
  if (!added) return;
  // A new name's text lies after every other, so its entry goes after its hash's others.
  const auto place = at - by_hash.begin();
  listing->add(hash, name.c_str());
  std::rotate(by_hash.begin() + place, by_hash.end() - 1, by_hash.end());
}

// The entry of the listing that equals `component` ignoring case: the component itself when it
// is there as written (a link that leads nowhere is such an entry), otherwise the first in byte
// order; empty when there is none.
std::string find_ignoring_case(const DirectoryListing* listing, const std::string& component) {
  if (listing == nullptr) return {};
  std::uint32_t hash = listed_hash(component.c_str());
  const char* first = nullptr;
  for (auto at = first_candidate(*listing, hash); at != listing->by_hash.end() && at->hash == hash;
       ++at) {
    const char* name = listing->name_at(*at);
    if (component == name) return component;
    if (host_names_equal_ignoring_case(name, component.c_str()) &&
        (first == nullptr || std::strcmp(name, first) < 0)) {
      first = name;
    }
  }
  return first == nullptr ? std::string() : std::string(first);
}

// Whether the entry exists as written: OK with *exists, or the error that leaves it unknown
// (which must not send the name to the letter-case search as if it were missing).
[[nodiscard]] HostError entry_exists(const std::string& path, bool* exists) {
  struct stat info;
  *exists = lstat(path.c_str(), &info) == 0;
  if (*exists || host_missing_errno(errno)) return HostError::OK;
  return host_error_from_errno(errno);
}

}  // namespace

void host_listing_prepare(const char* path) {
  ListingCache& cache = listing_cache();
  cache.checked = nullptr;
  auto [directory, name] = split_last(path);
  auto found = cache.kept.find(directory);
  if (found == cache.kept.end()) return;
  struct stat info;
  if (stat(directory_path(directory), &info) == 0 && listing_is_current(found->second, info)) {
    cache.checked = &found->second;
    cache.checked_directory = std::move(directory);
  }
}

void host_listing_note(const char* added, const char* removed) {
  ListingCache& cache = listing_cache();
  DirectoryListing* listing = cache.checked;
  cache.checked = nullptr;
  // Only a listing found current just before the change is known to be right but for it; when
  // the change reaches another directory, every listing is dropped.
  bool known = listing != nullptr;
  std::string names[2];
  const char* paths[2] = {added, removed};
  for (int i = 0; i < 2 && known; ++i) {
    if (paths[i] == nullptr) continue;
    auto [directory, name] = split_last(paths[i]);
    known = directory == cache.checked_directory && !name.empty() && name != "." && name != "..";
    names[i] = std::move(name);
  }
  struct stat info;
  const std::string& directory = cache.checked_directory;
  if (!known || stat(directory_path(directory), &info) != 0) {
    cache.kept.clear();
    return;
  }
  if (added != nullptr) listing_update(listing, names[0], true);
  if (removed != nullptr) listing_update(listing, names[1], false);
  take_state(listing, info);
  // Other spellings of this directory, if any, no longer tell its state.
  for (auto at = cache.kept.begin(); at != cache.kept.end();) {
    at = &at->second == listing ? std::next(at) : cache.kept.erase(at);
  }
}

bool host_names_equal_ignoring_case(const char* a, const char* b) {
  return dbcs_stricmp(a, b) == 0;
}

bool host_convert_separators(const char* name, char* out) {
  std::size_t i = 0;
  while (name[i] != '\0') {
    if (i >= HOST_NAME_MAX_LENGTH) return false;
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (dbcs_is_lead(c) && name[i + 1] != '\0') {
      if (i + 1 >= HOST_NAME_MAX_LENGTH) return false;
      out[i] = name[i];
      out[i + 1] = name[i + 1];
      i += 2;
      continue;
    }
    out[i] = (c == '\\') ? '/' : name[i];
    ++i;
  }
  out[i] = '\0';
  return true;
}

namespace {

[[nodiscard]] HostError resolve_name(const char* name, char* out, bool known_missing) {
  char converted[HOST_NAME_BUFFER_SIZE];
  if (!host_convert_separators(name, converted)) return HostError::NAME_TOO_LONG;
  std::size_t length = std::strlen(converted);
  if (converted[0] != '/') {
    // A relative name counts with the directory it is relative to.
    char cwd[HOST_NAME_BUFFER_SIZE];
    if (getcwd(cwd, sizeof cwd) == nullptr) return HostError::NAME_TOO_LONG;
    std::size_t cwd_length = std::strlen(cwd);
    if (cwd_length + (cwd_length > 1 ? 1 : 0) + length > HOST_NAME_MAX_LENGTH) {
      return HostError::NAME_TOO_LONG;
    }
  }
  std::memcpy(out, converted, length + 1);
  if (length == 0) return HostError::OK;
  if (!known_missing) {
    bool exists = false;
    if (HostError code = entry_exists(converted, &exists); code != HostError::OK) return code;
    if (exists) return HostError::OK;
  }

  // As a rule only the last component is missing (a file about to be created, an operand whose
  // extension is written in another case): when its directory reads as written, every component
  // before it stands as written too, and only the last one is looked up.
  const char* slash = std::strrchr(converted, '/');
  std::size_t last = slash == nullptr ? 0 : static_cast<std::size_t>(slash - converted) + 1;
  std::string last_component(converted + last);
  if (!last_component.empty() && last_component != "." && last_component != "..") {
    if (const DirectoryListing* listing = current_listing(std::string(converted, last))) {
      std::string found = find_ignoring_case(listing, last_component);
      if (!found.empty()) std::memcpy(out + last, found.data(), found.size());
      return HostError::OK;
    }
  }

  // Walk the components; separators, empty components and dot components pass unchanged.
  std::string prefix;
  std::size_t position = 0;
  while (position < length) {
    if (converted[position] == '/') {
      prefix.push_back('/');
      ++position;
      continue;
    }
    std::size_t end = position;
    while (end < length && converted[end] != '/') ++end;
    std::string component(converted + position, end - position);
    std::string candidate = prefix + component;
    bool exists = true;
    if (component != "." && component != "..") {
      if (HostError code = entry_exists(candidate, &exists); code != HostError::OK) return code;
    }
    if (!exists) {
      std::string found = find_ignoring_case(current_listing(prefix), component);
      if (found.empty()) break;  // nothing further down can exist; the rest stays as written
      std::memcpy(out + position, found.data(), found.size());  // same length: fold keeps it
      candidate = prefix + found;
    }
    prefix = std::move(candidate);
    position = end;
  }
  return HostError::OK;
}

}  // namespace

HostError host_resolve_name(const char* name, char* out) { return resolve_name(name, out, false); }

HostError host_resolve_missing_name(const char* name, char* out) {
  return resolve_name(name, out, true);
}

HostError host_link_target(const char* name, char* out, std::size_t size, bool* is_link) {
  *is_link = false;
  char path[HOST_NAME_BUFFER_SIZE];
  if (HostError code = host_resolve_name(name, path); code != HostError::OK) return code;
  // As many links as the kernel follows in one name.
  constexpr int MAX_LINKS = 40;
  std::string current = path;
  for (int links = 0;; ++links) {
    struct stat info;
    if (lstat(current.c_str(), &info) != 0) {
      // The end of the walk only where nothing is there; otherwise the file the name leads to
      // is not known, and a library taken for no link would be replaced by a plain file.
      if (host_missing_errno(errno)) break;
      *is_link = false;
      return host_error_from_errno(errno);
    }
    if (!S_ISLNK(info.st_mode)) break;
    if (links == MAX_LINKS) return host_error_from_errno(ELOOP);
    char target[4096];
    ssize_t length = readlink(current.c_str(), target, sizeof target - 1);
    if (length < 0) return host_error_from_errno(errno);
    target[length] = '\0';
    if (target[0] == '/') {
      current = target;
    } else {
      // A relative link counts from the folder that holds it.
      std::size_t slash = current.rfind('/');
      current =
          (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + target;
    }
    *is_link = true;
  }
  if (!*is_link) return HostError::OK;
  if (current.size() > HOST_NAME_MAX_LENGTH || current.size() >= size) {
    *is_link = false;
    return HostError::NAME_TOO_LONG;
  }
  std::memcpy(out, current.c_str(), current.size() + 1);
  return HostError::OK;
}

HostError host_resolve_folders(const char* name, char* out) {
  char path[HOST_NAME_BUFFER_SIZE];
  if (!host_convert_separators(name, path)) return HostError::NAME_TOO_LONG;
  char* slash = std::strrchr(path, '/');
  if (slash == nullptr || slash == path) {
    std::memcpy(out, path, std::strlen(path) + 1);
    return HostError::OK;
  }
  *slash = '\0';
  if (HostError code = host_resolve_name(path, out); code != HostError::OK) return code;
  const std::size_t folder = std::strlen(out);
  const std::size_t last = std::strlen(slash + 1);
  if (folder + 1 + last > HOST_NAME_MAX_LENGTH) return HostError::NAME_TOO_LONG;
  out[folder] = '/';
  std::memcpy(out + folder + 1, slash + 1, last + 1);
  return HostError::OK;
}
