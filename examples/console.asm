; Console output for the example program: a '$'-terminated string and a number in decimal,
; both through DOS function calls.
segment code public class=CODE
global print_string
global print_number
global print_newline

print_string:                   ; ds:dx = '$'-terminated text
        mov ah, 9
        int 0x21
        retf

print_number:                   ; ax = unsigned number
        mov bx, 10
        xor cx, cx
.digit: xor dx, dx
        div bx
        push dx
        inc cx
        test ax, ax
        jnz .digit
.emit:  pop dx
        add dl, '0'
        mov ah, 2
        int 0x21
        loop .emit
        call far print_newline
        retf

print_newline:
        mov dl, 13
        mov ah, 2
        int 0x21
        mov dl, 10
        int 0x21
        retf
