#pragma once
#include <windows.h>

#include "installer/startup.h"

namespace ketra {

// Builds the install window from the skin and runs its message loop; returns
// the exit code of the run.
int RunInteractive(HINSTANCE instance, InstallerRun& run);

}  // namespace ketra
