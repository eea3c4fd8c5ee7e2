/* Native i386 proof of the win32 DLL-call stub (src/engine/call_export_x86.S):
 * stdcall and cdecl callees with 0 to 12 arguments, callees that remove the
 * wrong number of bytes, and 0xFFFFFFFF results. Linux i386 stdcall and cdecl
 * use the stack exactly as their Windows counterparts do. Exit code 0: all
 * cases passed. */
#include <stdint.h>
#include <stdio.h>

/* Calls known callees through the stub and checks both what they return and what state the call
   leaves behind. main builds arguments and an expected result for each count, and expect_call runs
   each case through call_checked, which fills an eight-word report on the result, stack pointer
   and registers. Mismatches add to a shared failure counter, so one bad case does not stop the
   rest. A last loop calls ketra_call_words directly, many times, to show that stack errors do not
   build up. */
uint32_t ketra_call_words(const void* fn, const uint32_t* args, uint32_t count);
/* As expect_call reads it, out holds the stack pointer before and after in 0 and 1, callee-saved
   registers in 2 to 4, the result in 5, and EBP before and after in 6 and 7. The order must stay
   in step with the checks there. */
void call_checked(const void* fn, const uint32_t* args, uint32_t count, uint32_t out[8]);
/* Returns its first argument, as the cases below expect, and removes 16 bytes however many were
   passed. */
uint32_t pops_16(void);
/* Leaves its arguments on the stack and is expected to return 0xFFFFFFFF. */
uint32_t pops_none(void);

/* A stdcall callee removes its own arguments from the stack; with cdecl that is left to the
   caller. The stub is given no hint which kind it is calling. */
#define CONV_STDCALL __attribute__((stdcall))
#define CONV_CDECL __attribute__((cdecl))

/* Callee n returns 0x(n+10)0000 plus each argument weighted by its position,
 * so a missing, extra or misplaced argument changes the result. */
static uint32_t CONV_STDCALL stdcall_0(void) { return 0xA0000u + 0u; }
static uint32_t CONV_STDCALL stdcall_1(uint32_t a1) { return 0xB0000u + a1 * 2u; }
/* The weight of argument i is i * i + 1. With main's values 0x1007 and 0x2007 this gives 0xC0000 +
   0x200E + 0xA023 = 0xCC031; with the two swapped it would be 0xC9031. */
static uint32_t CONV_STDCALL stdcall_2(uint32_t a1, uint32_t a2) { return 0xC0000u + a1 * 2u + a2 * 5u; }
static uint32_t CONV_STDCALL stdcall_3(uint32_t a1, uint32_t a2, uint32_t a3) { return 0xD0000u + a1 * 2u + a2 * 5u + a3 * 10u; }
static uint32_t CONV_STDCALL stdcall_4(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) { return 0xE0000u + a1 * 2u + a2 * 5u + a3 * 10u + a4 * 17u; }
static uint32_t CONV_STDCALL stdcall_5(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5) { return 0xF0000u + a1 * 2u + a2 * 5u + a3 * 10u + a4 * 17u + a5 * 26u; }
static uint32_t CONV_STDCALL stdcall_6(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6) { return 0x100000u + a1 * 2u + a2 * 5u + a3 * 10u + a4 * 17u + a5 * 26u + a6 * 37u; }
static uint32_t CONV_STDCALL stdcall_7(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6, uint32_t a7) { return 0x110000u + a1 * 2u + a2 * 5u + a3 * 10u + a4 * 17u + a5 * 26u + a6 * 37u + a7 * 50u; }
static uint32_t CONV_STDCALL stdcall_8(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6, uint32_t a7, uint32_t a8) { return 0x120000u + a1 * 2u + a2 * 5u + a3 * 10u + a4 * 17u + a5 * 26u + a6 * 37u + a7 * 50u + a8 * 65u; }
static uint32_t CONV_STDCALL stdcall_9(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6, uint32_t a7, uint32_t a8, uint32_t a9) { return 0x130000u + a1 * 2u + a2 * 5u + a3 * 10u + a4 * 17u + a5 * 26u + a6 * 37u + a7 * 50u + a8 * 65u + a9 * 82u; }
static uint32_t CONV_STDCALL stdcall_10(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6, uint32_t a7, uint32_t a8, uint32_t a9, uint32_t a10) { return 0x140000u + a1 * 2u + a2 * 5u + a3 * 10u + a4 * 17u + a5 * 26u + a6 * 37u + a7 * 50u + a8 * 65u + a9 * 82u + a10 * 101u; }
static uint32_t CONV_STDCALL stdcall_11(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6, uint32_t a7, uint32_t a8, uint32_t a9, uint32_t a10, uint32_t a11) { return 0x150000u + a1 * 2u + a2 * 5u + a3 * 10u + a4 * 17u + a5 * 26u + a6 * 37u + a7 * 50u + a8 * 65u + a9 * 82u + a10 * 101u + a11 * 122u; }
static uint32_t CONV_STDCALL stdcall_12(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6, uint32_t a7, uint32_t a8, uint32_t a9, uint32_t a10, uint32_t a11, uint32_t a12) { return 0x160000u + a1 * 2u + a2 * 5u + a3 * 10u + a4 * 17u + a5 * 26u + a6 * 37u + a7 * 50u + a8 * 65u + a9 * 82u + a10 * 101u + a11 * 122u + a12 * 145u; }
/* The cdecl callees compute the same values as their stdcall namesakes, so one expected result
   serves both and only the stack cleanup differs. */
static uint32_t CONV_CDECL cdecl_0(void) { return 0xA0000u + 0u; }
static uint32_t CONV_CDECL cdecl_1(uint32_t a1) { return 0xB0000u + a1 * 2u; }
static uint32_t CONV_CDECL cdecl_2(uint32_t a1, uint32_t a2) { return 0xC0000u + a1 * 2u + a2 * 5u; }
static uint32_t CONV_CDECL cdecl_3(uint32_t a1, uint32_t a2, uint32_t a3) { return 0xD0000u + a1 * 2u + a2 * 5u + a3 * 10u; }
static uint32_t CONV_CDECL cdecl_4(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) { return 0xE0000u + a1 * 2u + a2 * 5u + a3 * 10u + a4 * 17u; }
static uint32_t CONV_CDECL cdecl_5(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5) { return 0xF0000u + a1 * 2u + a2 * 5u + a3 * 10u + a4 * 17u + a5 * 26u; }
static uint32_t CONV_CDECL cdecl_6(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6) { return 0x100000u + a1 * 2u + a2 * 5u + a3 * 10u + a4 * 17u + a5 * 26u + a6 * 37u; }
static uint32_t CONV_CDECL cdecl_7(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6, uint32_t a7) { return 0x110000u + a1 * 2u + a2 * 5u + a3 * 10u + a4 * 17u + a5 * 26u + a6 * 37u + a7 * 50u; }
static uint32_t CONV_CDECL cdecl_8(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6, uint32_t a7, uint32_t a8) { return 0x120000u + a1 * 2u + a2 * 5u + a3 * 10u + a4 * 17u + a5 * 26u + a6 * 37u + a7 * 50u + a8 * 65u; }
static uint32_t CONV_CDECL cdecl_9(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6, uint32_t a7, uint32_t a8, uint32_t a9) { return 0x130000u + a1 * 2u + a2 * 5u + a3 * 10u + a4 * 17u + a5 * 26u + a6 * 37u + a7 * 50u + a8 * 65u + a9 * 82u; }
static uint32_t CONV_CDECL cdecl_10(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6, uint32_t a7, uint32_t a8, uint32_t a9, uint32_t a10) { return 0x140000u + a1 * 2u + a2 * 5u + a3 * 10u + a4 * 17u + a5 * 26u + a6 * 37u + a7 * 50u + a8 * 65u + a9 * 82u + a10 * 101u; }
static uint32_t CONV_CDECL cdecl_11(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6, uint32_t a7, uint32_t a8, uint32_t a9, uint32_t a10, uint32_t a11) { return 0x150000u + a1 * 2u + a2 * 5u + a3 * 10u + a4 * 17u + a5 * 26u + a6 * 37u + a7 * 50u + a8 * 65u + a9 * 82u + a10 * 101u + a11 * 122u; }
static uint32_t CONV_CDECL cdecl_12(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6, uint32_t a7, uint32_t a8, uint32_t a9, uint32_t a10, uint32_t a11, uint32_t a12) { return 0x160000u + a1 * 2u + a2 * 5u + a3 * 10u + a4 * 17u + a5 * 26u + a6 * 37u + a7 * 50u + a8 * 65u + a9 * 82u + a10 * 101u + a11 * 122u + a12 * 145u; }
/* The term masked with 0 adds nothing but uses every parameter, so the result is 0xFFFFFFFF for
   any arguments. */
static uint32_t CONV_STDCALL all_ones_stdcall(uint32_t a, uint32_t b, uint32_t c) { return 0xFFFFFFFFu + (a & b & c & 0); }
static uint32_t CONV_CDECL all_ones_cdecl(uint32_t a, uint32_t b, uint32_t c) { return 0xFFFFFFFFu + (a & b & c & 0); }

/* The index is the number of arguments the callee takes. main relies on this, so the order must be
   kept in both tables. */
static const void* const kStdcall[13] = {
    stdcall_0, stdcall_1, stdcall_2, stdcall_3, stdcall_4, stdcall_5, stdcall_6,
    stdcall_7, stdcall_8, stdcall_9, stdcall_10, stdcall_11, stdcall_12};
static const void* const kCdecl[13] = {
    cdecl_0, cdecl_1, cdecl_2, cdecl_3, cdecl_4, cdecl_5, cdecl_6,
    cdecl_7, cdecl_8, cdecl_9, cdecl_10, cdecl_11, cdecl_12};

/* Counts failed checks, not failed cases: one call can add up to four. */
static int failures;

/* Runs one case and makes four independent checks, so a single run shows whether the result, the
   stack pointer, the saved registers or EBP went wrong. */
static void expect_call(const char* what, const void* fn, const uint32_t* args, uint32_t n, uint32_t expected) {
  uint32_t out[8] = {0};
  call_checked(fn, args, n, out);
  if (out[5] != expected) { printf("FAIL %s: result %08x, expected %08x\n", what, out[5], expected); failures++; }
  /* The unsigned difference is cast to int so that a move downwards prints as a negative number. */
  if (out[0] != out[1]) { printf("FAIL %s: ESP moved by %d\n", what, (int)(out[1] - out[0])); failures++; }
  /* These patterns must match the values call_checked loads into the registers before the call. */
  if (out[2] != 0x0B0B0B0Bu || out[3] != 0x05E5E5E5u || out[4] != 0x0D1D1D1Du) {
    printf("FAIL %s: callee-saved registers changed\n", what);
    failures++;
  }
  /* EBP is compared with its own earlier value rather than with a fixed pattern. */
  if (out[6] != out[7]) { printf("FAIL %s: EBP changed\n", what); failures++; }
}

int main(void) {
  uint32_t args[13];
  char what[64];
  for (uint32_t n = 0; n <= 12; ++n) {
    /* Matches the callees' base values: 0 arguments give 0xA0000 and 6 give 0x100000. */
    uint32_t expected = (n + 10) << 16;
    for (uint32_t i = 1; i <= n; ++i) {
      /* Each argument has its own value, 0x1007, 0x2007 and so on, so that mixing up two of them
         shows in the weighted sum. */
      args[i - 1] = 0x1000u * i + 7u;
      /* i counts from 1 here, as the weights do: 2 for the first argument, 145 for the twelfth.
         The largest total still fits in 32 bits. */
      expected += args[i - 1] * (i * i + 1);
    }
    snprintf(what, sizeof what, "stdcall with %u arguments", n);
    expect_call(what, kStdcall[n], args, n, expected);
    snprintf(what, sizeof what, "cdecl with %u arguments", n);
    expect_call(what, kCdecl[n], args, n, expected);
  }

  uint32_t three[3] = {1, 2, 3};
  /* A result with all bits set must come back unchanged, under either convention. */
  expect_call("stdcall 0xFFFFFFFF", (const void*)all_ones_stdcall, three, 3, 0xFFFFFFFFu);
  expect_call("cdecl 0xFFFFFFFF", (const void*)all_ones_cdecl, three, 3, 0xFFFFFFFFu);

  /* The first word is the value pops_16 hands back; the others only take up stack space. */
  uint32_t seven[7] = {0x77, 1, 2, 3, 4, 5, 6};
  /* One argument is 4 bytes, so the callee removes 12 too many. */
  expect_call("callee removes 16 bytes of 4", (const void*)pops_16, seven, 1, 0x77);
  /* Seven arguments are 28 bytes, so the callee leaves 12 behind. Together with the case above,
     this tests errors in both directions. */
  expect_call("callee removes 16 bytes of 28", (const void*)pops_16, seven, 7, 0x77);
  /* Declared as a stdcall callee in the label, but all 28 bytes are still on the stack when it
     returns. */
  expect_call("stdcall callee that removes nothing", (const void*)pops_none, seven, 7, 0xFFFFFFFFu);

  /* Many calls in a row from compiled code: any drift of the stack pointer
   * would corrupt this frame long before the loop ends. */
  uint32_t sum = 0;
  /* Odd rounds call pops_16 with 12 bytes of arguments, 4 fewer than it removes; even rounds call
     a well-behaved cdecl callee. Uncorrected, the 50,000 odd rounds would shift the stack pointer
     by 200,000 bytes. */
  for (uint32_t i = 0; i < 100000; ++i) {
    uint32_t a[3] = {i, 1, 2};
    sum += ketra_call_words((const void*)(i & 1 ? (const void*)pops_16 : kCdecl[3]), a, 3);
  }
  uint32_t expected_sum = 0;
  /* An odd round returns its first argument, i. An even one returns what cdecl_3 makes of i, 1 and
     2: for i = 2 that is 0xD0000 + 4 + 5 + 20 = 0xD001D. Both sums wrap around modulo 2^32 in the
     same way, so they can still be compared. */
  for (uint32_t i = 0; i < 100000; ++i) expected_sum += i & 1 ? i : (13u << 16) + i * 2 + 1 * 5 + 2 * 10;
  if (sum != expected_sum) { printf("FAIL repeated calls: %08x, expected %08x\n", sum, expected_sum); failures++; }

  printf("%s: %d failure(s)\n", failures ? "FAILED" : "passed", failures);
  return failures ? 1 : 0;
}
