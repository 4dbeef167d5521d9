// The host's long command that unpacks a library: LIBRARY --extract-all [FOLDER].
#pragma once

// When the text is exactly that command (the three words, or the first two), takes the library
// field as the command line would, and the folder as typed, into the run settings, and returns
// true. Any other text is left alone for the ordinary parse.
bool parse_extract_all_command(char* text);
