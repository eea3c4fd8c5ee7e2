#pragma once
// The interactive install flow of the install window: the worker, the progress
// and carousel timers, completion and the launch of the product. The window
// (CDlgInstall) starts it and passes it its timer and worker messages; the
// members that make it up are defined in install_flow.cpp.
#include <windows.h>

namespace ketra {

// Shows a window in front of every other, even from a background process.
void BringWindowToFront(HWND hwnd);

// The pace value published for the scripts: from the payload resource's size.
int InstallProgressElapse();

}  // namespace ketra
