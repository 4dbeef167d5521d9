; A module of a protected-mode program with import and export definitions: two functions taken
; from system libraries by name and by ordinal, and two entry points offered to others.
import MessageBoxA user32.dll
import ExitProcess kernel32.dll ExitProcess
import GetTickCount kernel32.dll 37
export show_message
export quit_program QuitProgram 7 resident

segment code public use32 class=CODE
extern MessageBoxA
extern ExitProcess
global show_message
global quit_program

show_message:
        push dword 0
        push dword 0
        push dword 0
        push dword 0
        call [MessageBoxA]
        ret

quit_program:
        push dword 0
        call [ExitProcess]
