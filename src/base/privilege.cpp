#include "base/privilege.h"

#include "base/scoped_handle.h"
#include "base/trace.h"

namespace ketra {

bool EnablePrivilege(const wchar_t* name, bool enable, bool* changed) {
  if (changed) *changed = false;
  UniqueHandle token;
  // The previous state can be read back only with query access.
  DWORD access = TOKEN_ADJUST_PRIVILEGES | (changed ? TOKEN_QUERY : 0);
  if (!OpenProcessToken(GetCurrentProcess(), access, token.Put())) {
    KETRA_TRACE_ERROR(L"OpenProcessToken failed!");
    return false;
  }
  TOKEN_PRIVILEGES privileges = {};
  privileges.PrivilegeCount = 1;
  if (!LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid)) {
    KETRA_TRACE_ERROR(L"LookupPrivilegeValue failed!");
    return false;
  }
  privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  // Windows returns a privilege in `previous` only when the call changed it,
  // Wine every one named: its old state tells.
  TOKEN_PRIVILEGES previous = {};
  DWORD previous_size = sizeof(previous);
  // ERROR_NOT_ALL_ASSIGNED (a privilege the token lacks) is not a failure of the call.
  if (!AdjustTokenPrivileges(token.Get(), FALSE, &privileges, changed ? sizeof(previous) : 0,
                             changed ? &previous : nullptr, changed ? &previous_size : nullptr)) {
    KETRA_TRACE_ERROR(L"AdjustTokenPrivileges failed!");
    return false;
  }
  if (changed && previous.PrivilegeCount == 1)
    *changed = ((previous.Privileges[0].Attributes & SE_PRIVILEGE_ENABLED) != 0) != enable;
  return true;
}

}  // namespace ketra
