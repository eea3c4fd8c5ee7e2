// dep_core.dll: the DLL that dep_user.dll imports. Built twice: the real one
// answers 42; the planted copy (KETRA_PLANTED) answers 666 and, when anything
// loads it, leaves "<its own path>.loaded" behind.
#include <windows.h>

#ifndef KETRA_CORE_VALUE
#define KETRA_CORE_VALUE 42
#endif

extern "C" __declspec(dllexport) int WINAPI CoreValue() { return KETRA_CORE_VALUE; }

#ifdef KETRA_PLANTED
// The planted copy records its loading the way every planted DLL of the tests does.
#include "../planted_dll.cpp"
#endif
