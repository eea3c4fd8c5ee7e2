#include "base/dll_search.h"

#include <windows.h>

#include "base/trace.h"

namespace ketra {

void RestrictDllSearchPath() {
  // The installer runs elevated from a download folder: a DLL planted beside it
  // must never be picked up by a bare-name load.
  if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS))
    TraceFailedCall(L"SetDefaultDllDirectories", GetLastError(), L"%s", L"system32 and user folders");
  // Also drop the current directory from the legacy search.
  if (!SetDllDirectoryW(L"")) TraceFailedCall(L"SetDllDirectoryW", GetLastError(), L"%s", L"empty");
}

DllLoadPlan PlanDllLoad(const std::wstring& name) {
  DllLoadPlan plan;
  plan.path = name;
  if (name.find_first_of(L"\\/:") == std::wstring::npos) return plan;  // bare name
  // Not LOAD_LIBRARY_SEARCH_DEFAULT_DIRS: that includes the program's own
  // folder, where a copy of the imported DLL may have been planted.
  plan.flags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
  // The DLL_LOAD_DIR search needs a fully qualified path.
  DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (n == 0) return plan;
  std::wstring full(n, L'\0');
  DWORD got = GetFullPathNameW(name.c_str(), n, &full[0], nullptr);
  if (got == 0 || got >= n) return plan;
  full.resize(got);
  plan.path = full;
  return plan;
}

HMODULE LoadDll(const std::wstring& name) {
  DllLoadPlan plan = PlanDllLoad(name);
  return LoadLibraryExW(plan.path.c_str(), nullptr, plan.flags);
}

}  // namespace ketra
