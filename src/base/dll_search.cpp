#include "base/dll_search.h"

#include <windows.h>
#include <delayimp.h>

#include "base/trace.h"

namespace ketra {

namespace {

// Set once, by the first static initialiser, before any thread exists.
DllSearch g_search = DllSearch::kDefaultDirs;

FARPROC KernelExport(const char* name) { return GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name); }

bool IsBareName(const std::wstring& name) { return name.find_first_of(L"\\/:") == std::wstring::npos; }

std::wstring FullPath(const std::wstring& name) {
  DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (n == 0) return name;
  std::wstring full(n, L'\0');
  DWORD got = GetFullPathNameW(name.c_str(), n, &full[0], nullptr);
  if (got == 0 || got >= n) return name;
  full.resize(got);
  return full;
}

}  // namespace

DllSearch RestrictDllSearchPath() { return RestrictDllSearchPath(&KernelExport); }

DllSearch RestrictDllSearchPath(KernelExportLookup lookup) {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  auto set_default = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(lookup("SetDefaultDllDirectories")));
  g_search = DllSearch::kFullPaths;
  if (!set_default) {
    TraceFailedCall(L"SetDefaultDllDirectories", ERROR_PROC_NOT_FOUND, L"%s", L"loading by full path");
  } else if (!set_default(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS)) {
    TraceFailedCall(L"SetDefaultDllDirectories", GetLastError(), L"%s", L"system32 and user folders");
  } else {
    g_search = DllSearch::kDefaultDirs;
  }
  // Also drop the current directory from the legacy search.
  if (!SetDllDirectoryW(L"")) TraceFailedCall(L"SetDllDirectoryW", GetLastError(), L"%s", L"empty");
  return g_search;
}

DllSearch CurrentDllSearch() { return g_search; }

DllLoadPlan PlanDllLoad(const std::wstring& name) { return PlanDllLoad(name, g_search); }

DllLoadPlan PlanDllLoad(const std::wstring& name, DllSearch search) {
  DllLoadPlan plan;
  plan.path = name;
  if (search == DllSearch::kFullPaths) {
    // The LOAD_LIBRARY_SEARCH_* flags are refused there; the altered search
    // starts from the loaded DLL's own folder instead of the program's.
    plan.flags = LOAD_WITH_ALTERED_SEARCH_PATH;
    if (IsBareName(name)) {
      // Without System32's path a bare name is not loaded at all: the legacy
      // search would start in the program's folder.
      plan.path = SystemDllPath(name.c_str());
    } else {
      plan.path = FullPath(name);
    }
    return plan;
  }
  if (IsBareName(name)) return plan;
  // Not LOAD_LIBRARY_SEARCH_DEFAULT_DIRS: that includes the program's own
  // folder, where a copy of the imported DLL may have been planted.
  plan.flags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
  // The DLL_LOAD_DIR search needs a fully qualified path.
  plan.path = FullPath(name);
  return plan;
}

HMODULE LoadDll(const std::wstring& name) {
  DllLoadPlan plan = PlanDllLoad(name);
  return LoadLibraryExW(plan.path.c_str(), nullptr, plan.flags);
}

std::wstring SystemDllPath(const wchar_t* name) {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::wstring();
  std::wstring path(dir, n);
  if (path.back() != L'\\') path += L'\\';
  return path + name;
}

HMODULE LoadSystemDll(const wchar_t* name) {
  if (g_search == DllSearch::kDefaultDirs) return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  std::wstring path = SystemDllPath(name);
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

namespace {

// The delay-loaded DLLs (GDI+, oleacc, Schannel's) are system DLLs loaded by
// bare name; where the default directories could not be set that search would
// start in the program's folder, so they are always taken from System32 here.
FARPROC WINAPI DelayLoadNotify(unsigned notify, PDelayLoadInfo info) {
  if (notify != dliNotePreLoadLibrary || !info || !info->szDll) return nullptr;
  wchar_t name[MAX_PATH];
  int n = MultiByteToWideChar(CP_ACP, 0, info->szDll, -1, name, MAX_PATH);
  if (n <= 0) return nullptr;
  return reinterpret_cast<FARPROC>(LoadSystemDll(name));
}

}  // namespace

}  // namespace ketra

// Replaces the tool chain's empty hook (delayimp's default) in every program
// that links this file.
extern "C" {
PfnDliHook __pfnDliNotifyHook2 = ketra::DelayLoadNotify;
}
