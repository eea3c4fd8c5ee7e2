// Entry point of the installer.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include "base/dll_search.h"
#include "base/trace.h"
#include "engine/script_engine.h"
#include "installer/startup.h"

namespace {

// Before any other static initialiser (GDI+ below loads its DLL on first use).
__attribute__((constructor(101))) void RestrictDllSearchEarly() { ketra::RestrictDllSearchPath(); }

// GDI+ is up before the entry point and shut down at process exit.
class GdiplusSession {
 public:
  GdiplusSession() {
    Gdiplus::GdiplusStartupInput input;  // version 1, no debug callback
    // The error is GDI+'s own status; a Win32Error status leaves the system's
    // code as the last error.
    Gdiplus::Status status = Gdiplus::GdiplusStartup(&token_, &input, nullptr);
    if (status != Gdiplus::Ok) {
      ketra::TraceFailedCall(L"GdiplusStartup", static_cast<unsigned long>(status), L"version 1, last error %lu",
                             GetLastError());
    }
  }
  ~GdiplusSession() {
    if (token_) Gdiplus::GdiplusShutdown(token_);
  }

 private:
  ULONG_PTR token_ = 0;
};

GdiplusSession g_gdiplus;
// The script state, with every registration, exists before the first step.
ketra::KetraScriptEngine& g_engine = ketra::KetraScriptEngine::Instance();

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) { return ketra::RunInstaller(instance); }
