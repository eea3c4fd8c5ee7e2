/* uint64_t ketra_call_words(const void* fn, const uint64_t* args, size_t count)
 *
 * Windows x64 convention: the first four words go in RCX, RDX, R8 and R9, the
 * rest on the stack above the 32-byte shadow space; the stack is 16-byte
 * aligned at the call and the caller removes everything afterwards (RSP comes
 * back from RBP). Only integer registers are loaded: script arguments are
 * never floating point.
 */
        .text
        .globl  ketra_call_words
        .def    ketra_call_words; .scl 2; .type 32; .endef
        .seh_proc ketra_call_words
ketra_call_words:
        pushq   %rbp
        .seh_pushreg %rbp
        pushq   %rsi
        .seh_pushreg %rsi
        pushq   %rdi
        .seh_pushreg %rdi
        movq    %rsp, %rbp
        .seh_setframe %rbp, 0
        .seh_endprologue
        movq    %rcx, %r10              /* fn */
        movq    %r8, %rcx               /* words to copy */
        cmpq    $4, %r8                 /* at least the shadow space */
        jae     1f
        movq    $4, %r8
1:      leaq    0(,%r8,8), %rax
        subq    %rax, %rsp
        andq    $-16, %rsp
        movq    %rdx, %rsi
        movq    %rsp, %rdi
        cld
        rep movsq
        movq    0(%rsp), %rcx
        movq    8(%rsp), %rdx
        movq    16(%rsp), %r8
        movq    24(%rsp), %r9
        call    *%r10
        leaq    0(%rbp), %rsp           /* the epilogue form the x64 unwinder knows */
        popq    %rdi
        popq    %rsi
        popq    %rbp
        ret
        .seh_endproc
