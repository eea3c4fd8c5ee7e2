#pragma once
// Calls a DLL export with a run-time number of machine-word arguments.
#include <cstddef>
#include <cstdint>

namespace ketra {

// One argument word: 32 bits on win32, 64 bits on win64.
using CallWord = uintptr_t;

// Calls `fn` with `count` words, argument 1 first, and returns the integer
// result register (EAX on win32, RAX on win64).
//
// win32: the words go on the stack, argument 1 at the lowest address; the stack
// pointer is restored afterwards from a saved register, so a stdcall callee, a
// cdecl callee and a stdcall callee that removes the wrong number of bytes all
// leave the caller's frame intact. `caller_cleans` (cdecl) therefore needs no
// separate path.
// win64: the Windows x64 convention; the caller always cleans, so the flag
// changes nothing there either.
CallWord CallExport(const void* fn, const CallWord* args, size_t count, bool caller_cleans);

}  // namespace ketra

// The hand-written stubs (call_export_x86.S, call_export_x64.S).
extern "C" uintptr_t ketra_call_words(const void* fn, const uintptr_t* args, size_t count);
