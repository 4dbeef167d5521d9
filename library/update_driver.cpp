// The update driver: one run of the engine, from the parsed command to the library on disk.
//
// Order of a run: decide whether a new library must be written; open the context (on the
// temporary file beside the target when writing, else on the library itself); load the old
// library into the model; every extraction, then every removal, then every addition; write the
// new library with its dictionaries; close the source files, kept open since their scans so that
// every copy took the bytes scanned; the listing; sync the new library to disk; the renames (the
// old library's backup name, temporary file to the target name); and only then release the
// context, whose open file keeps other runs off the temporary name until it stands in place.
//
// The old library is never written to. Any failure before the renames ends the run through
// fatal_exit, which closes and deletes the temporary file, so the old library stays byte for
// byte as it was and nothing is left behind. Extractions alone do not touch the library at all.
// A run in which an operation fails still runs and reports every operation, but then discards
// the new library: a library that lacks a module its command named would look up to date to
// make. The extractions that succeeded stay, each a file of its own.
#include "library/update_driver.h"

#include <cstring>
#include <vector>

#include "base/file_names.h"
#include "base/messages.h"
#include "base/run_settings.h"
#include "library/add.h"
#include "library/dictionary_find.h"
#include "library/early_write.h"
#include "library/extract_all.h"
#include "library/fatal_exit.h"
#include "library/format.h"
#include "library/listing.h"
#include "library/open.h"
#include "library/remove_extract.h"
#include "library/writer.h"
#include "platform/host_temporary.h"

namespace {

// `replaces`: the file the new library will take the place of, whose permission bits it gets.
// Null after the open's message when the library cannot be opened.
LibraryContext* try_open_context(const char* name, std::uint32_t mode, const char* replaces,
                                 Result* result) {
  LibraryContext* context = nullptr;
  // The temporary library exists from the open on; an interrupt must find it in the context, so
  // the stop signals wait until the context is known.
  host_hold_interrupts();
  *result = library_open(name, &context, mode, nullptr, replaces);
  run_settings.open_library = context;
  host_release_interrupts();
  return context;
}

LibraryContext* open_context(const char* name, std::uint32_t mode, const char* replaces) {
  Result result = Result::OK;
  LibraryContext* context = try_open_context(name, mode, replaces, &result);
  if (result != Result::OK) open_failure_exit(result);
  return context;
}

// The interrupt handler must not find a context that is being taken apart: the driver, which made
// it the open library, clears that before the context is freed.
void close_context(LibraryContext** context) {
  if (run_settings.open_library == *context) run_settings.open_library = nullptr;
  library_close_at_run_end(context);
}

void check_status(LibraryContext* context) {
  if (context->status == ContextStatus::FAILED) fatal_exit();
}

// True when the listing would be the file `name` by its full name, however its letters are cased
// (for a file the renames at the end create or delete, which need not exist yet).
bool listing_is(const char* list_file_name, const char* name) {
  char full_name[NAME_BUFFER_SIZE];
  if (make_full_path(full_name, list_file_name) != HostError::OK) return false;
  return same_library_file(full_name, name);
}

bool holds_name(const OperationItem* items, const char* name) {
  for (; items; items = items->next) {
    if (std::strcmp(items->name(), name) == 0) return true;
  }
  return false;
}

// The removal half of a replace whose file is not there (or may not be: the system cannot tell):
// the addition will fail, and removing the module anyway would leave the library without either
// version.
bool replacement_missing(const OperationItem* item) {
  return !item->strict && holds_name(run_settings.add_list.head, item->name()) &&
         host_path_presence(item->name()) != HostPresence::present;
}

// The additions of replaces, staged before their old modules went: the file, scanned as the
// addition takes it, stays held until the addition commits it.
struct StagedReplace {
  const char* name;
  StagedAdd staged;
};
using StagedReplaces = std::vector<StagedReplace>;

// The removal half of a replace whose file exists but would not be taken (not an object, an
// invalid one, a library that does not read to its end, or an object whose name another module
// holds in another letter case): the stage reports why, the old module stays and the addition is
// not tried. A file that would be taken stays staged for the addition.
// Where no module of the name is present there is nothing to keep, and the removal and the
// addition run as usual.
bool replacement_unusable(LibraryContext* context, const OperationItem* item,
                          StagedReplaces& staged) {
  if (item->strict || !holds_name(run_settings.add_list.head, item->name())) return false;
  // The look-up only asks: a "not found" message belongs to the removal itself.
  const SymbolEntry* present = module_lookup(context, item->name());
  if (present == nullptr) return false;
  StagedReplace replace{item->name(), {}};
  if (module_stage(context, item->name(), present->module, &replace.staged) != Result::OK) {
    module_stage_discard(context, &replace.staged);
    return true;
  }
  staged.push_back(replace);
  return false;
}

// The addition of an operand: the replace's staged file when there is one, otherwise the file
// opened now.
Result addition(LibraryContext* context, const char* name, StagedReplaces& staged) {
  for (auto it = staged.begin(); it != staged.end(); ++it) {
    if (std::strcmp(it->name, name) != 0) continue;
    StagedAdd add = it->staged;
    staged.erase(it);
    return module_stage_commit(context, &add);
  }
  return module_add(context, name);
}

// The return code of a failure: 32 ("busy", worth a retry) when another run's lock refused it and
// nothing else failed before, else 8.
void note_failure(bool busy) {
  run_settings.return_code = busy && run_settings.return_code != 8 ? 32 : 8;
}

// An operation of the run failed: the return code says so, and no library is changed.
void operation_failed(bool& run_failed, bool busy = false) {
  note_failure(busy);
  run_failed = true;
}

// Walks a list, consuming it, and runs the operation on every item. An item named in
// `held_back` is not run: it is the removal of a module whose extraction failed, which must not
// drop a module that was not saved, or the addition of a replace whose file was found unusable.
// Nor is the removal half of a replace whose file is missing or unusable; with `refused` such
// an item is chained there, so that the addition can be held back too, and the file of a usable
// one is staged in `staged` for its addition. Every failure that counts (a strict item's, or a
// replace that cannot be made) sets `run_failed`.
// Returns the items whose operation failed, chained through
// `next`, which the consumed list no longer needs.
template <typename Operation>
OperationItem* run_list(LibraryContext* context, OperationList& list, Operation operation,
                        bool& run_failed, const OperationItem* held_back = nullptr,
                        OperationItem** refused = nullptr, StagedReplaces* staged = nullptr) {
  OperationItem* failed = nullptr;
  while (OperationItem* item = list.head) {
    list.head = item->next;
    if (!list.head) list.tail = nullptr;
    if (holds_name(held_back, item->name()) || replacement_missing(item)) {
      operation_failed(run_failed);
      continue;
    }
    if (refused != nullptr && replacement_unusable(context, item, *staged)) {
      operation_failed(run_failed);
      item->next = *refused;
      *refused = item;
      check_status(context);
      continue;
    }
    context->lock_refused = 0;
    Result result = operation(context, item->name());
    if (result_failed(result)) {
      if (item->strict) operation_failed(run_failed, context->lock_refused != 0);
      item->next = failed;
      failed = item;
    }
    check_status(context);
  }
  return failed;
}

// What the steps of one run share. `replaced` points into `linked_target` or at the target's
// name, so the record is never copied.
struct UpdateRun {
  const char* target = nullptr;    // the library's name as typed, which messages show
  const char* replaced = nullptr;  // the file the renames replace
  char linked_target[NAME_BUFFER_SIZE] = {};
  bool linked = false;
  bool separate_target = false;  // a new library of another name; the old one stays
  char new_library_path[NAME_BUFFER_SIZE] = {};
  const char* old_library_name = nullptr;
  bool base_exists = false;
  bool make_backup = true;  // in place, the old library is kept under the backup name
  // A new library is written (and renamed into place): decided from the command and the disk
  // here, not from the front end's RUN_LIBRARY_CHANGED, which says only what the command asked.
  bool create = false;
  bool library_exists = false;
  bool failed = false;  // an operation failed: the library stays as it was
  // The listing would destroy a file of the run's (an extraction kept, an object added): noted
  // before a failed run lets go of the model that knows them, and lists the old library afresh.
  bool listing_refused = false;
  LibraryContext* context = nullptr;
};

// A name whose temporary or backup name cannot be formed (or would be the library itself, or
// would lie in another folder) is refused before anything is opened.
void refuse_names(Result derived, const char* base) {
  if (derived == Result::OK) return;
  engine_message_named(nullptr, MessageId::CANNOT_OPEN, base);
  if (derived == Result::OPEN_FAILED) open_failure_exit(Result::OPEN_FAILED);
  fatal_exit();
}

// The name as the directory spells it, in `spelt_on_disk`; true when that differs from
// `full_name`.
bool spelt_otherwise_on_disk(const char* full_name, char* spelt_on_disk) {
  name_on_disk(full_name, spelt_on_disk, NAME_BUFFER_SIZE);
  return std::strcmp(spelt_on_disk, full_name) != 0;
}

// Runs that name one library in different letter cases must meet at one temporary file, whose
// lock lets one of them write at a time; so an existing library's temporary name follows its
// spelling on disk. The same name in other letters was derived already: it cannot fail now.
void temporary_name_from_spelling(const char* spelt_on_disk, NameBuffer& temporary) {
  (void)derive_made_names(spelt_on_disk, &temporary, nullptr);
}

void derive_names(UpdateRun& run) {
  RunSettings& settings = run_settings;
  const char* base =
      settings.new_library_name[0] ? settings.new_library_name : settings.library_name;
  refuse_names(derive_library_names(base, settings.operand_name, &settings.temp_library_name,
                                    &settings.backup_library_name),
               base);
  // An existing library's full name takes its spelling on disk as well.
  char spelt_on_disk[NAME_BUFFER_SIZE];
  if (spelt_otherwise_on_disk(settings.operand_name, spelt_on_disk)) {
    temporary_name_from_spelling(spelt_on_disk, settings.temp_library_name);
    std::memcpy(settings.operand_name, spelt_on_disk, std::strlen(spelt_on_disk) + 1);
  }
  run.target = settings.operand_name;
  // A library reached through a symbolic link is replaced where it lies, with its temporary and
  // backup files beside it, so that the link stays a link. `replaced` names the file the renames
  // replace; the target's name as typed is the one the messages and the listing show.
  const HostError followed =
      host_link_target(run.target, run.linked_target, sizeof run.linked_target, &run.linked);
  if (followed == HostError::NAME_TOO_LONG) refuse_names(Result::OPEN_FAILED, base);
  if (followed != HostError::OK) {
    // Where the library lies cannot be told: a guess could replace a link by a plain file.
    engine_message_named(nullptr, MessageId::CANNOT_READ, run.target);
    fatal_exit();
  }
  if (run.linked) {
    refuse_names(derive_made_names(run.linked_target, &settings.temp_library_name,
                                   &settings.backup_library_name),
                 base);
    // So too through a link that names the library in another letter case.
    char linked_on_disk[NAME_BUFFER_SIZE];
    if (spelt_otherwise_on_disk(run.linked_target, linked_on_disk))
      temporary_name_from_spelling(linked_on_disk, settings.temp_library_name);
  }
  run.replaced = run.linked ? run.linked_target : run.target;
  // A new-library name that is the library spelt another way (./lib, ../dir/lib, a link to it)
  // updates it in place, backup and all: the names are compared as files as well as by text.
  run.separate_target = settings.new_library_name[0] &&
                        !same_library_file(run.target, settings.library_name) &&
                        !host_same_file(run.target, settings.library_name);
  // The typed new-library name as a full name, for its file operations (the current directory
  // is taken once per run); as typed when it cannot be made one.
  if (make_full_path(run.new_library_path, settings.new_library_name) != HostError::OK)
    std::memcpy(run.new_library_path, settings.new_library_name, sizeof run.new_library_path);
  // The old library is read from the file the renames replace. Through the link the system
  // takes the link's text exactly, while the renames find a file that differs from it only in
  // letter case: read through the link, such a library would count as missing and be replaced
  // by one without its modules. Otherwise (a link that leads to the file as written, or to
  // nothing at all) the library is read as typed, so that messages name it so.
  run.old_library_name = settings.library_name;
  if (run.linked && !run.separate_target && !file_exists_or_stop(settings.library_name) &&
      file_exists_or_stop(run.replaced))
    run.old_library_name = run.replaced;
  run.base_exists = file_exists_or_stop(settings.new_library_name[0] ? run.new_library_path
                                                                     : run.old_library_name);
}

// A new library is written when the command changes the library, names a new one, or names a
// library that does not exist yet and extracts nothing.
void decide_whether_to_write(UpdateRun& run) {
  const RunSettings& settings = run_settings;
  run.create = settings.add_list.head || settings.remove_list.head ||
               settings.new_library_name[0] ||
               (!settings.extract_list.head && !settings.extract_all && !run.base_exists);
}

// On the temporary file when a new library is written, otherwise on the library itself; a page
// size other than the library's makes a run that only reads write after all.
void open_library_context(UpdateRun& run) {
  const RunSettings& settings = run_settings;
  // A command that queued operations (extractions too) or named a new library, or one that
  // writes the library: a leftover temporary file goes.
  if (run.create || (settings.flags & RUN_LIBRARY_CHANGED))
    host_delete_made_quietly(settings.temp_library_name);
  // Reading is always from the library itself: a library missing when the command was read
  // leaves nothing under the temporary name, and the failed open names the library asked for.
  run.context = open_context(run.create ? settings.temp_library_name : run.old_library_name,
                             run.create ? LIBRARY_OPEN_WRITE : LIBRARY_OPEN_READ, run.replaced);

  if (settings.page_size != 0 && settings.page_size != run.context->page_size) {
    if (!run.create) {
      close_context(&run.context);
      run.create = true;
      host_delete_made_quietly(settings.temp_library_name);
      run.context = open_context(settings.temp_library_name, LIBRARY_OPEN_WRITE, run.replaced);
    }
  }

  if ((settings.flags & RUN_CASE_GIVEN) && (settings.flags & RUN_CASE_SENSITIVE))
    run.context->header_flags |= LIBRARY_FLAG_CASE_SENSITIVE;
}

// The old library enters the model through the add path, with its page size adopted.
void load_old_library(UpdateRun& run) {
  run.library_exists = file_exists_or_stop(run.old_library_name);
  if (!run.library_exists) return;
  LibraryContext* context = run.context;
  context->status = ContextStatus::OPEN;
  context->lock_refused = 0;
  // The page size asked for, else the old library's: its modules can go into the new file as
  // they are read.
  if (run.create) {
    early_write_begin(context, run_settings.page_size);
    // The modules the removals take are left out, so that those behind them go where they stay.
    for (const OperationItem* item = run_settings.remove_list.head; item; item = item->next)
      early_write_expect_removal(context, item->name());
  }
  Result result = module_add(context, run.old_library_name);
  check_status(context);
  // Another run holds the library (it is committing its own version): busy, as when the open of
  // the library itself meets the lock.
  if (result_failed(result) && context->lock_refused) open_failure_exit(Result::SHARING);
  // A library that cannot be read completely is not rewritten from the part that was read;
  // a run that only lists or extracts goes on with what could be read, but does not end as
  // a success.
  if (result_failed(result)) {
    if (run.create) fatal_exit();
    run_settings.return_code = 8;
  }
}

// A run that only extracts (no library written, no listing) copies its modules from the pages
// the library's dictionary leads to, where that shows them to be the modules a scan of the
// whole library would take; otherwise it scans the library. False when it must scan.
bool extract_through_dictionary(UpdateRun& run) {
  RunSettings& settings = run_settings;
  if (run.create || (settings.flags & RUN_LISTING_WANTED) || settings.extract_all ||
      settings.extract_list.head == nullptr)
    return false;
  run.library_exists = file_exists_or_stop(run.old_library_name);
  if (!run.library_exists) return false;
  DictionaryFound found;
  if (!dictionary_find_modules(run.context, run.old_library_name, settings.extract_list.head,
                               &found))
    return false;
  std::size_t next = 0;
  run_list(
      run.context, settings.extract_list,
      [&found, &next](LibraryContext* context, const char* name) {
        while (found.items[next].operand != name) ++next;
        return module_extract_found(context, name, found.items[next].module);
      },
      run.failed);
  dictionary_found_release(run.context, &found);
  return true;
}

// Whether the extraction of `operand` would write into the file of one of the run's additions
// (compared as files; `output` receives its name). The extractions run first, so the file a
// makefile just built would be gone before it is read, and the addition would take the old
// module back in its place.
bool extraction_overwrites_addition(const char* operand, char* output) {
  // Full names, made from the current directory the run took once.
  char full_name[NAME_BUFFER_SIZE];
  HostFileIdentity written{};
  if (!module_extract_output_name(output, operand) ||
      make_full_path(full_name, output) != HostError::OK ||
      host_name_identity(full_name, &written) != HostError::OK)
    return false;
  for (const OperationItem* item = run_settings.add_list.head; item; item = item->next) {
    HostFileIdentity added{};
    if (make_full_path(full_name, item->name()) == HostError::OK &&
        host_name_identity(full_name, &added) == HostError::OK &&
        host_same_file_identity(written, added))
      return true;
  }
  return false;
}

// Such an extraction is refused as an output that cannot be created: the run fails and changes
// nothing, and the object stays.
Result extraction(LibraryContext* context, const char* operand) {
  char output[NAME_BUFFER_SIZE];
  if (extraction_overwrites_addition(operand, output)) {
    engine_message_named(context->message_sink, MessageId::CANNOT_OPEN, output);
    return Result::OPEN_FAILED;
  }
  return module_extract(context, operand);
}

// Returns the extractions that failed, whose removals are held back.
const OperationItem* run_extractions(UpdateRun& run) {
  bool busy = false;
  if (run_settings.extract_all &&
      !extract_every_module(run.context, run_settings.extract_all_folder, &busy))
    operation_failed(run.failed, busy);
  return run_list(run.context, run_settings.extract_list, extraction, run.failed);
}

// The removal that belongs to a replace is made only when its addition will succeed; otherwise
// the old module stays.
void run_removals_and_additions(UpdateRun& run, const OperationItem* failed_extractions) {
  OperationItem* unusable_replacements = nullptr;
  StagedReplaces staged;
  run_list(run.context, run_settings.remove_list, module_remove, run.failed, failed_extractions,
           &unusable_replacements, &staged);
  run_list(
      run.context, run_settings.add_list,
      [&staged](LibraryContext* context, const char* name) {
        return addition(context, name, staged);
      },
      run.failed, unusable_replacements);
  // Each staged file meets its addition; this only keeps none open should one not.
  for (StagedReplace& left : staged) module_stage_discard(run.context, &left.staged);
}

// The page size asked for, else the old library's, else as small as the modules allow; and the
// extended dictionary as asked for.
void settle_page_size_and_extended_dictionary(UpdateRun& run) {
  const RunSettings& settings = run_settings;
  LibraryContext* context = run.context;
  if (settings.page_size != 0 && settings.page_size != context->page_size)
    context->page_size = settings.page_size;
  else if (settings.page_size == 0 && !run.library_exists)
    context->page_size = page_size_needed(context);
  if (settings.flags & RUN_EXTDICT_GIVEN)
    context->ext_dictionary = (settings.flags & RUN_EXTDICT_ON) ? 1 : 0;
}

void write_new_library(UpdateRun& run) {
  run.context->lock_refused = 0;
  (void)library_write(run.context);  // a failure is in the status, checked next
  // A source closed after its scan that another run now holds locked: busy, as when its first
  // open meets the lock.
  if (run.context->status == ContextStatus::FAILED && run.context->lock_refused)
    open_failure_exit(Result::SHARING);
  check_status(run.context);
}

// Whether the listing would be written into a file this run reads, writes or replaces: the
// library being written, the library, the file its renames replace, its backup, an extracted
// object, an object or library it added. A listing there would destroy it, in place or through a
// rename (an object the makefile built would be gone). Such files are compared as files
// (the same one on disk, however the list file reaches it: another spelling, a link, a descriptor
// named /dev/fd/N) and, for a file the renames at the end create or delete, by full name.
bool listing_hits_written_file(const UpdateRun& run, bool renamed, bool backed_up) {
  const RunSettings& settings = run_settings;
  const char* list = settings.list_file_name;
  HostFileIdentity listing{};
  const bool listing_exists = host_output_identity(list, &listing) == HostError::OK;
  auto is_file = [&](const char* name) {
    HostFileIdentity file{};
    return listing_exists && host_name_identity(name, &file) == HostError::OK &&
           host_same_file_identity(listing, file);
  };
  const LibraryContext* context = run.context;
  if (listing_exists && context->file_handle != 0) {
    HostFileIdentity written{};
    if (host_file_identity(context->file_handle, &written) == HostError::OK &&
        host_same_file_identity(listing, written))
      return true;
  }
  if (is_file(settings.library_name) || is_file(run.old_library_name) || is_file(run.target) ||
      is_file(run.replaced))
    return true;
  if (renamed && listing_is(list, run.target)) return true;
  if (backed_up && (is_file(settings.backup_library_name) ||
                    listing_is(list, settings.backup_library_name)))
    return true;
  bool hits_extracted = false;
  name_set_each(context->extracted_files, [&](const char* name) {
    hits_extracted = hits_extracted || is_file(name) || listing_is(list, name);
  });
  if (hits_extracted) return true;
  for (const SourceFile* source = context->sources; source != nullptr;
       source = source->next_source) {
    if (is_file(SourcePath(source).text)) return true;
  }
  return false;
}

void write_listing(UpdateRun& run) {
  RunSettings& settings = run_settings;
  if (!(settings.flags & RUN_LISTING_WANTED)) return;
  clear_run_flags(RUN_LISTING_WANTED);
  // A failed run lists the library that stays, which a new library's name does not name.
  const char* listed = run.failed && run.separate_target ? settings.library_name : run.target;
  // Such a name is refused like a listing file that cannot be opened.
  const bool renamed = run.create;
  const bool backed_up = renamed && !run.separate_target && run.library_exists && run.make_backup;
  if (run.listing_refused || listing_hits_written_file(run, renamed, backed_up)) {
    engine_message_named(run.context->message_sink, MessageId::CANNOT_OPEN,
                         settings.list_file_name);
    settings.return_code = 8;
  } else {
    run.context->lock_refused = 0;
    if (listing_write(run.context, settings.list_file_name, settings.list_level, listed) !=
        Result::OK) {
      // The listing asked for is missing or incomplete; the library is still written.
      note_failure(run.context->lock_refused != 0);
    }
  }
}

// The temporary library is deleted while it is still open, and so still locked: another run may
// take the name over as soon as it is let go. The interrupt handler loses the context first, so
// that it never deletes that name once it may be another run's.
void discard_new_library(UpdateRun& run) {
  host_hold_interrupts();
  run_settings.open_library = nullptr;
  const HostHandle handle = run.context->file_handle;
  run.context->file_handle = 0;
  if (handle != 0) host_discard_open_file(handle);
  host_release_interrupts();
  library_free(&run.context);
}

// A run in which an operation failed leaves the library as it was: no new library, no backup.
// A listing asked for shows the library as the run leaves it, read again as a run that only
// lists reads it; where there is no library, there is nothing to list and no listing is written.
void keep_old_library(UpdateRun& run) {
  if (run_settings.flags & RUN_LISTING_WANTED)
    run.listing_refused = listing_hits_written_file(run, false, false);
  discard_new_library(run);
  run.create = false;
  if (!(run_settings.flags & RUN_LISTING_WANTED)) return;
  if (!run.library_exists) {
    clear_run_flags(RUN_LISTING_WANTED);
    return;
  }
  Result opened = Result::OK;
  run.context = try_open_context(run.old_library_name, LIBRARY_OPEN_READ, nullptr, &opened);
  if (run.context == nullptr) {
    clear_run_flags(RUN_LISTING_WANTED);  // the open has said why
    return;
  }
  load_old_library(run);
  source_files_close(run.context);
  write_listing(run);
  close_context(&run.context);
}

// The new library goes to disk before anything is renamed, and it stays open until it stands
// under its name: its lock keeps every other run off the temporary name meanwhile, so none can
// delete the finished file or write its own under that name before the renames. A failure
// until then ends the run through fatal_exit, which discards the still-open file.
void sync_new_library(UpdateRun& run, HostTemporaryFile& new_library) {
  const LibraryContext* context = run.context;
  if (context->file_handle == 0 || context->own_file.open_mode != OpenMode::WRITE) return;
  if (new_library.sync() != HostError::OK) {
    engine_message_named(context->message_sink, MessageId::FILE_WRITE_FAILED,
                         library_file_name(context));
    fatal_exit();
  }
  // The new library is complete on disk: from here the run commits, and an interrupt lets the
  // renames run to their end.
  run_settings.commit_under_way = 1;
}

// In place, the backup is made a second name of the old library and the new one then takes the
// library's name in a single rename, so a crash or a reader at any moment finds the old library
// or the new one under that name. Where the file system has no second names the old library is
// moved to the backup name first. Returns whether it was moved.
bool make_backup_of_old_library(UpdateRun& run, const char* target_on_disk,
                                const char* backup_on_disk) {
  RunSettings& settings = run_settings;
  host_delete_made_quietly(backup_on_disk);
  // The backup is the old library file itself, not a second name of the link to it.
  const char* old_library = run.linked ? target_on_disk : settings.library_name;
  if (host_link_exact(old_library, backup_on_disk) == HostError::OK) return false;
  if (host_move_exact(old_library, backup_on_disk) != HostError::OK) {
    settings.message_insertion = settings.backup_library_name;
    print_message(MessageId::CANNOT_WRITE, 1, &settings.message_insertion, 2);
    fatal_exit();
  }
  return true;
}

void put_new_library_in_place(UpdateRun& run) {
  RunSettings& settings = run_settings;
  HostTemporaryFile new_library(settings.temp_library_name, run.context->file_handle);
  sync_new_library(run, new_library);

  // The files the renames replace keep the spelling they have on disk: the names ignore letter
  // case, so MYLIB.LIB updated as mylib stays MYLIB.LIB for the makefiles that name it so.
  // The backup is a name made from the library's, looked for exactly as made: another library
  // beside it whose name differs only in letter case has a backup of its own.
  char target_on_disk[NAME_BUFFER_SIZE];
  const char* backup_on_disk = settings.backup_library_name;
  name_on_disk(run.replaced, target_on_disk, sizeof target_on_disk);

  bool old_library_moved = false;
  bool backup_linked = false;
  if (run.separate_target) {
    // An older file of the target name is replaced in the same rename, so a failure leaves it.
    // A link to the target is no such file: it stays, even where it leads nowhere yet.
    if (!run.linked && !host_same_file(run.new_library_path, target_on_disk))
      host_delete_quietly(run.new_library_path);
  } else if (run.library_exists && run.make_backup) {
    old_library_moved = make_backup_of_old_library(run, target_on_disk, backup_on_disk);
    backup_linked = !old_library_moved;
  }
  // The file then stands under the target name and the lock has done its work: it is released
  // at once, so a run that starts now can read the new library instead of finding it in use
  // while the model is taken apart.
  if (new_library.commit(target_on_disk) != HostError::OK) {
    // The old library goes back under its own name rather than stay under the backup name only.
    if (old_library_moved) (void)host_move(backup_on_disk, target_on_disk);
    // The old library still stands under its name; the second name just made for it goes.
    if (backup_linked) host_delete_made_quietly(backup_on_disk);
    settings.message_insertion = run.target;
    print_message(MessageId::CANNOT_WRITE, 1, &settings.message_insertion, 2);
    fatal_exit();
  }
}

}  // namespace

void update_library() {
  UpdateRun run;
  run.make_backup = run_settings.make_backup != 0;
  derive_names(run);
  decide_whether_to_write(run);
  open_library_context(run);
  const OperationItem* failed_extractions = nullptr;
  if (!extract_through_dictionary(run)) {
    load_old_library(run);
    failed_extractions = run_extractions(run);
  }
  if (run.create) {
    run_removals_and_additions(run, failed_extractions);
    // At the format's limit the items are a tenth of the run's memory; the write's buffer comes
    // next and must not add to what they leave.
    run_settings_release_operations();
    host_return_free_memory();
    if (!run.failed) {
      settle_page_size_and_extended_dictionary(run);
      write_new_library(run);
    }
  }
  // The last copy of any source's bytes is done: the files kept open since their scans go.
  source_files_close(run.context);
  if (run.create && run.failed) {
    keep_old_library(run);
    return;
  }
  write_listing(run);
  if (!run.create) {
    close_context(&run.context);
    host_delete_made_quietly(run_settings.temp_library_name);
    return;
  }
  put_new_library_in_place(run);
  close_context(&run.context);
}
