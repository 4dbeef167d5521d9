// The operations field: add, remove, replace, extract, and remove-and-extract.
#pragma once

// Queues every operation of the text; returns where it stopped: the end of the text, or an '&',
// ',' or ';' that stood where the next operation would begin.
char* parse_operations(char* text);
