// Double-byte character set text routines: scanning, copying and comparing text so that a
// double-byte character (a lead byte and the trail byte after it) is never split or taken for a
// separator. Each routine falls back to its plain byte-wise behaviour when the process code page
// has no lead bytes (dbcs_active is 0).
#pragma once

#include <cstddef>
#include <cstdint>

// One entry per byte value: 1 for a lead byte of the process code page. Set by
// dbcs_init_from_ranges only.
extern std::uint8_t dbcs_lead_table[256];
extern int dbcs_active;

// The double-byte blank, 0x81 0x40, as the front end lists it among its separators.
inline constexpr char DBCS_BLANK[] = "\x81\x40";
// Whether the text at p begins with that blank (p[1] is read only behind a first byte of 0x81).
inline bool dbcs_is_blank(const char* p) { return p[0] == DBCS_BLANK[0] && p[1] == DBCS_BLANK[1]; }

// Fills the table from (first, last) pairs ended by (0, 0). The routines know no host: the front
// end's start-up asks it for the code page's ranges and hands them over here.
int dbcs_init_from_ranges(const std::uint8_t* ranges, std::size_t size);

inline bool dbcs_is_lead(unsigned char c) { return dbcs_lead_table[c] != 0; }

char* dbcs_prev_char(char* start, char* pos);
const char* dbcs_prev_char(const char* start, const char* pos);
char* dbcs_find_last_of(char* str, const char* set);
void dbcs_cut_dangling(char* str);
std::int32_t dbcs_strtol(const char* str, char** end, int base);
void dbcs_copy(char* dst, const char* src, std::size_t n);
std::size_t dbcs_strcspn(const char* str, const char* set);
char* dbcs_strpbrk(char* str, const char* set);
int dbcs_memicmp(const void* a, const void* b, std::size_t n);
int dbcs_stricmp(const char* a, const char* b);
// ch: low byte the single-byte character or trail byte, bits 8 to 15 the lead byte (0 for none).
char* dbcs_strchr(char* str, unsigned ch);
const char* dbcs_strchr(const char* str, unsigned ch);
