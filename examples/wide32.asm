; A 32-bit module: its data segment is larger than 64 KB, so the publics behind the first 64 KB
; need 32-bit offsets and the assembler writes them in 32-bit public records.
segment table public use32 class=DATA
global table_start
global table_end
table_start:    dd 0
                resb 70000
table_end:      dd 0

segment code32 public use32 class=CODE
extern print_string
global table_length
table_length:
        mov eax, table_end
        sub eax, table_start
        ret
