#pragma once
// Privileges of the process's own token, the one place that adjusts them.
#include <windows.h>

namespace ketra {

// Enables (or disables) the named privilege (SE_SHUTDOWN_NAME, ...) on the
// process token. False, with the failed call's three-line report, for an
// unknown name or a token that cannot be opened or adjusted; a privilege the
// token does not hold is no failure (ERROR_NOT_ALL_ASSIGNED), and nothing
// changes. `changed`, when given, tells whether the call changed the
// privilege's state, so that a caller can put it back afterwards.
bool EnablePrivilege(const wchar_t* name, bool enable, bool* changed = nullptr);

}  // namespace ketra
