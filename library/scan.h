// Classifying input files by their first bytes, and scanning one object module.
#pragma once

#include <cstdint>

#include "library/model.h"

FileKind file_classify(LibraryContext* context, const char* file_name);
std::uint32_t module_scan(LibraryContext* context, HostHandle handle, RecordReadBuffer* buffer,
                          ModuleEntry* module);
std::uint32_t name_records_add(LibraryContext* context, const std::uint8_t* record);
std::uint32_t communal_publics_add(LibraryContext* context, ModuleEntry* module,
                                   const std::uint8_t* record);
