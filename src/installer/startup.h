#pragma once
#include <windows.h>

#include "base/scoped_handle.h"
#include "installer/command_line.h"

namespace ketra {

// Window messages and timers of the host.
constexpr UINT WM_INSTALL_FINISHED = 3014;
constexpr UINT WM_INSTALL_STARTING = 3023;
constexpr UINT WM_INSTALL_WORKER_DONE = 11032;
constexpr UINT_PTR TIMER_CAROUSEL = 1989;
constexpr UINT_PTR TIMER_PROGRESS = 1990;

// Process-wide values of the run.
struct InstallerRun {
  CommandLineParams params;
  HWND listen_window = nullptr;
  UniqueHandle other_instance;
};
InstallerRun& CurrentRun();

// The whole run from the entry point; returns the process exit code.
int RunInstaller(HINSTANCE instance);

}  // namespace ketra
