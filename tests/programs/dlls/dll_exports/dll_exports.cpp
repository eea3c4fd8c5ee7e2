// Exports that scripts call through DllManager in the tests: stdcall unless
// named otherwise, as the script callables expect by default.
#include <windows.h>

#include <cstdint>

#define EXPORT extern "C" __declspec(dllexport)

namespace {
const char kAnsiText[] = "ansi text";
const wchar_t kWideText[] = L"宽字符 wide";
// A block the scripts read through a returned pointer: 0x11223344, then "ok".
unsigned char g_block[16] = {0x44, 0x33, 0x22, 0x11, 'o', 'k', 0};
}  // namespace

EXPORT uint32_t WINAPI ReturnAllOnes() { return 0xFFFFFFFFu; }

// The argument word unchanged, all of it: shows how each value was passed.
EXPORT uintptr_t WINAPI EchoWord(uintptr_t word) { return word; }

// An int result whose upper half of RAX is not zero on win64.
EXPORT uintptr_t WINAPI DirtyHighHalf() {
  return static_cast<uintptr_t>(UINT64_C(0x1234567800000005) & UINTPTR_MAX);
}

// Writes two values into a caller's block (a RawBuffer of at least 8 bytes).
EXPORT BOOL WINAPI FillPair(uint32_t* out, uint32_t first) {
  if (!out) return FALSE;
  out[0] = first;
  out[1] = first + 1;
  return TRUE;
}

// Writes a path into a caller's UTF-16 block of `units` units; returns its length.
EXPORT uint32_t WINAPI WritePath(wchar_t* out, uint32_t units) {
  const wchar_t path[] = L"C:\\Program Files\\露莫\\app.exe";
  uint32_t n = sizeof(path) / sizeof(path[0]);
  if (!out || units < n) return 0;
  for (uint32_t i = 0; i < n; ++i) out[i] = path[i];
  return n - 1;
}

EXPORT const char* WINAPI AnsiText() { return kAnsiText; }
EXPORT const wchar_t* WINAPI WideText() { return kWideText; }
EXPORT void* WINAPI Block() { return g_block; }

// Lengths of the texts behind the argument addresses.
EXPORT uint32_t WINAPI LengthA(const char* s) { return s ? static_cast<uint32_t>(lstrlenA(s)) : 0xFFFFFFFFu; }
EXPORT uint32_t WINAPI LengthW(const wchar_t* s) { return s ? static_cast<uint32_t>(lstrlenW(s)) : 0xFFFFFFFFu; }

// True when `cell` is the address of a handle of this very module.
EXPORT BOOL WINAPI IsOwnHandleCell(HMODULE* cell) {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&IsOwnHandleCell), &self);
  return cell && *cell == self;
}

// Ten arguments: each position weighted differently, so an argument in the
// wrong place changes the result.
EXPORT int32_t WINAPI Weigh10(int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5, int32_t a6, int32_t a7,
                              int32_t a8, int32_t a9, int32_t a10) {
  return a1 * 1 + a2 * 2 + a3 * 4 + a4 * 8 + a5 * 16 + a6 * 32 + a7 * 64 + a8 * 128 + a9 * 256 + a10 * 512;
}

// cdecl: the caller removes the arguments.
EXPORT int32_t __cdecl CdeclDigits(int32_t a, int32_t b, int32_t c) { return a * 100 + b * 10 + c; }

EXPORT uint32_t WINAPI FailWith(uint32_t code) {
  SetLastError(code);
  return 0;
}

// cdecl with 0, 1, 4 and 10 arguments: the caller removes them, so a call
// made the stdcall way would leave them on the stack.
EXPORT int32_t __cdecl CdeclNone() { return 4711; }
EXPORT int32_t __cdecl CdeclNegate(int32_t a) { return -a; }
EXPORT int32_t __cdecl CdeclWeigh4(int32_t a1, int32_t a2, int32_t a3, int32_t a4) {
  return a1 * 1 + a2 * 10 + a3 * 100 + a4 * 1000;
}
EXPORT int32_t __cdecl CdeclWeigh10(int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5, int32_t a6,
                                    int32_t a7, int32_t a8, int32_t a9, int32_t a10) {
  return Weigh10(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10);
}
