; The program's entry module: prints a greeting and the sum of two numbers through the routines
; of console.asm and arith.asm. A 16-bit DOS program split over three modules that call each other.
segment code public class=CODE
extern print_string
extern print_number
extern add_numbers
global start
global main_counter

..start:
start:
        mov ax, data
        mov ds, ax
        mov dx, greeting
        call far print_string
        mov ax, 20
        mov bx, 22
        call far add_numbers
        mov [main_counter], ax
        call far print_number
        mov ax, 0x4c00
        int 0x21

segment data public class=DATA
greeting:     db 'Hello from TARN', 13, 10, '$'
main_counter: dw 0

segment stack stack class=STACK
        resb 256
