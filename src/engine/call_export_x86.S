/* uint32_t ketra_call_words(const void* fn, const uint32_t* args, size_t count)
 *
 * cdecl. Pushes `count` 32-bit words (args[0] at the lowest address), calls fn
 * and returns its EAX. ESP is restored from ESI, which every i386 convention
 * preserves across a call, so it does not matter whether the callee removed
 * its arguments (stdcall), left them (cdecl) or removed a different number of
 * bytes than were pushed. The same source builds for Windows (leading
 * underscore) and for the native i386 test of this stub.
 */
#if defined(_WIN32)
#define SYM(name) _##name
#else
#define SYM(name) name
#endif

        .text
        .globl  SYM(ketra_call_words)
#if !defined(_WIN32)
        .type   ketra_call_words, @function
#endif
SYM(ketra_call_words):
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %esi
        pushl   %edi
        pushl   %ebx
        movl    %esp, %esi              /* the frame to come back to */
        movl    16(%ebp), %ecx          /* count */
        movl    12(%ebp), %edx          /* args */
        leal    0(,%ecx,4), %eax
        subl    %eax, %esp
        andl    $-16, %esp              /* callees built for i386 Linux expect 16-byte alignment */
        xorl    %eax, %eax
1:      cmpl    %ecx, %eax
        jae     2f
        movl    (%edx,%eax,4), %edi
        movl    %edi, (%esp,%eax,4)
        incl    %eax
        jmp     1b
2:      call    *8(%ebp)
        movl    %esi, %esp
        popl    %ebx
        popl    %edi
        popl    %esi
        popl    %ebp
        ret
#if !defined(_WIN32)
        .size   ketra_call_words, .-ketra_call_words
        .section .note.GNU-stack,"",@progbits
#endif
