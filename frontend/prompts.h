// The dialogue that asks for whatever fields of a command are still open, from a response file or
// the console.
#pragma once

// Asks for each open field in turn (library name, the create question, operations, list file,
// new library) and parses the answers. Returns early when the response file runs out; the field
// and prompt bits then tell the next call where to go on.
void read_remaining_fields();
