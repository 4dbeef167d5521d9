; Arithmetic for the example program. add_numbers reports overflow through the console module,
; so this module depends on console.asm as main.asm does.
segment code public class=CODE
extern print_newline
global add_numbers
global multiply_numbers
common scratch_word 2

add_numbers:                    ; ax = ax + bx
        add ax, bx
        jnc .done
        call far print_newline
.done:  retf

multiply_numbers:               ; dx:ax = ax * bx
        mul bx
        retf
