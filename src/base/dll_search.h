#pragma once
#include <windows.h>

#include <string>

namespace ketra {
// How bare-name DLL loads are kept out of the installer's folder.
enum class DllSearch {
  // SetDefaultDllDirectories is in force: System32 (plus directories added on
  // purpose) for every load without a path.
  kDefaultDirs,
  // Windows 7 without the update that brings SetDefaultDllDirectories: only
  // SetDllDirectoryW(L"") is in force, so every load names a full path.
  kFullPaths,
};

// Looks up a kernel32 export by name; injected by tests.
using KernelExportLookup = FARPROC (*)(const char* name);

// Restricts bare-name DLL loads to System32 (plus directories added on purpose);
// loads by full path keep working. Runs before any other static initialiser.
// SetDefaultDllDirectories is looked up at run time (a static import would stop
// the loader on a system without it). Returns, and remembers for PlanDllLoad
// and LoadSystemDll, the way it took.
DllSearch RestrictDllSearchPath();
DllSearch RestrictDllSearchPath(KernelExportLookup lookup);
DllSearch CurrentDllSearch();

// How LoadDll loads a name: the path handed to LoadLibraryExW and its flags.
struct DllLoadPlan {
  std::wstring path;
  DWORD flags = 0;
};

// A name with a folder part (absolute, or relative and then made absolute
// against the current folder) is loaded by that full path, and the DLLs it
// imports are searched in its own folder and in System32 only; a bare name
// keeps the process's default search (System32 only in the installer). Where
// that default could not be set, a bare name is loaded from System32 by full
// path, and a full path with LOAD_WITH_ALTERED_SEARCH_PATH (its imports are
// searched from its own folder, never from the program's).
DllLoadPlan PlanDllLoad(const std::wstring& name);
DllLoadPlan PlanDllLoad(const std::wstring& name, DllSearch search);

// Loads a DLL as PlanDllLoad says. On failure returns null with the last error
// set by the failing call.
HMODULE LoadDll(const std::wstring& name);

// The System32 path of a system DLL ("shcore.dll"); empty if the folder is
// unknown.
std::wstring SystemDllPath(const wchar_t* name);
// Loads a system DLL from System32 only, whichever way the search was set.
HMODULE LoadSystemDll(const wchar_t* name);
}  // namespace ketra
