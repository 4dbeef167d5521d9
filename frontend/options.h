// The library field of a command: options ('/' words) and the library name, in any order.
#pragma once

// Parses options and the library name; returns where it stopped: the end of the text or the
// first character of the operations (also a ',', ';' or '&' standing there). Decides whether the
// library exists (RUN_LIBRARY_NEW) and opens the operations field once a library name is known.
char* parse_library_field(char* text);
