/* uint32_t* call_checked(const void* fn, const uint32_t* args, uint32_t count, uint32_t out[8])
 *
 * Calls ketra_call_words the way compiled code does and records what the
 * caller relies on: out[0]/out[1] ESP before the call sequence and after its
 * clean-up, out[2..4] EBX, ESI, EDI (set to markers before the call), out[5]
 * the result, out[6]/out[7] EBP before and after.
 */
        .text
        .globl  call_checked
        .type   call_checked, @function
call_checked:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    20(%ebp), %ecx
        movl    %esp, 0(%ecx)
        movl    %ebp, 24(%ecx)
        pushl   16(%ebp)
        pushl   12(%ebp)
        pushl   8(%ebp)
        movl    $0x0B0B0B0B, %ebx
        movl    $0x05E5E5E5, %esi
        movl    $0x0D1D1D1D, %edi
        call    ketra_call_words
        addl    $12, %esp
        movl    20(%ebp), %ecx
        movl    %esp, 4(%ecx)
        movl    %ebx, 8(%ecx)
        movl    %esi, 12(%ecx)
        movl    %edi, 16(%ecx)
        movl    %eax, 20(%ecx)
        movl    %ebp, 28(%ecx)
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret
        .size   call_checked, .-call_checked

/* Callees that do not match how they are called: one removes 16 bytes whatever
 * was pushed and returns its first argument; one is called as stdcall but
 * removes nothing and returns 0xFFFFFFFF. */
        .globl  pops_16
        .type   pops_16, @function
pops_16:
        movl    4(%esp), %eax
        ret     $16
        .size   pops_16, .-pops_16

        .globl  pops_none
        .type   pops_none, @function
pops_none:
        movl    $0xFFFFFFFF, %eax
        ret
        .size   pops_none, .-pops_none

        .section .note.GNU-stack,"",@progbits
