// The demangler module's interface: a shared library, libkestral.so, loaded at run time by the
// listing writer. It exports three C entry points:
//   demangle(name, &text, options) -> handle, or null when the name has no readable form;
//   text(handle)                   -> the readable form, NUL-terminated;
//   erase(handle)                  -> releases the handle.
// The program never links against the module; it looks the entry points up by these names and
// calls them through the pointer types below, so the module may be missing without harm.
#pragma once

// Options of demangle. They shape the readable form of Microsoft-scheme names (the Itanium
// scheme carries no such parts); the listing asks for the full form.
inline constexpr unsigned KESTRAL_SHOW_ACCESS = 0x1;              // "public:", "private:", ...
inline constexpr unsigned KESTRAL_SHOW_CALLING_CONVENTION = 0x2;  // "__thiscall", "__cdecl", ...
inline constexpr unsigned KESTRAL_SHOW_RETURN_TYPE = 0x4;
inline constexpr unsigned KESTRAL_FULL_FORM = 0x7;

inline constexpr char KESTRAL_MODULE_NAME[] = "libkestral.so";
inline constexpr char KESTRAL_ENTRY_DEMANGLE[] = "demangle";
inline constexpr char KESTRAL_ENTRY_TEXT[] = "text";
inline constexpr char KESTRAL_ENTRY_ERASE[] = "erase";

extern "C" {
using KestralDemangle = void* (*)(const char* name, char** text, unsigned options);
using KestralText = const char* (*)(void* handle);
using KestralErase = void (*)(void* handle);
}
