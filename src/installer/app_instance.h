#pragma once
#include <windows.h>

#include <string>

#include "base/window_classes.h"

namespace ketra {

constexpr wchar_t kDefaultInstanceName[] = L"Global\\{A043B702-166A-4FB8-9733-E2BC4713F36F}";

// The single-instance object. Returns the handle of an existing object (another
// installer runs; its window is brought forward) or null.
HANDLE CreateAppInstance(const std::wstring& name, int id);

}  // namespace ketra
