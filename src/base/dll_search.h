#pragma once
#include <windows.h>

#include <string>

namespace ketra {
// Restricts bare-name DLL loads to System32 (plus directories added on purpose);
// loads by full path keep working. Runs before any other static initialiser.
void RestrictDllSearchPath();

// How LoadDll loads a name: the path handed to LoadLibraryExW and its flags.
struct DllLoadPlan {
  std::wstring path;
  DWORD flags = 0;
};

// A name with a folder part (absolute, or relative and then made absolute
// against the current folder) is loaded by that full path, and the DLLs it
// imports are searched in its own folder and in System32 only; a bare name
// keeps the process's default search (System32 only in the installer).
DllLoadPlan PlanDllLoad(const std::wstring& name);

// Loads a DLL as PlanDllLoad says. On failure returns null with the last error
// set by the failing call.
HMODULE LoadDll(const std::wstring& name);
}  // namespace ketra
