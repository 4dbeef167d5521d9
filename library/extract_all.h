// Unpacking a library: every module into an object file of its own.
#pragma once

#include "library/model.h"

// Writes every module of the model, in library order, into the folder (empty: the current one),
// under its name or a made one (a line on standard output says which). False, after the
// message, when the folder is not there or any module could not be written; *busy then tells
// whether every failure was another run holding a module's file.
[[nodiscard]] bool extract_every_module(LibraryContext* context, const char* folder, bool* busy);
