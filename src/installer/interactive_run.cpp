#include "installer/interactive_run.h"

#include "base/trace.h"
#include "installer/exit_codes.h"

namespace ketra {

// This build has no install window yet: say so and end without claiming an install.
int RunInteractive(HINSTANCE, InstallerRun&) {
  DebugTrace(L"interactive run is not available in this build\r\n");
  return kExitNoInteractiveRun;
}

}  // namespace ketra
