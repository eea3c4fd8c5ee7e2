#pragma once
#include <windows.h>

#include <string>

#include "base/window_classes.h"

namespace ketra {

constexpr wchar_t kDefaultInstanceName[] = L"Global\\{A043B702-166A-4FB8-9733-E2BC4713F36F}";

// The single-instance object. Returns the handle of an existing object that an
// installer made (another installer runs; its window is brought forward) or
// null. An object of that name owned by anyone but Administrators or SYSTEM
// was made by another program to block installs: it is ignored.
HANDLE CreateAppInstance(const std::wstring& name, int id);

// Whether an instance object with this owner is an installer's.
bool IsInstallerInstanceOwner(PSID owner);

}  // namespace ketra
