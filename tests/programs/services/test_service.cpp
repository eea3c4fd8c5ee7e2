// A real service program for the service-control tests: it reports running
// once started and stopped when asked to stop.
//   test_service.exe [START_DELAY_MS]  (as the service's command line)
//   test_service.exe hang              stays start-pending for ever
#include <windows.h>

#include <cwchar>

namespace {

wchar_t g_name[] = L"KetraTestService";
SERVICE_STATUS_HANDLE g_status_handle = nullptr;
SERVICE_STATUS g_status = {};
HANDLE g_stop = nullptr;
DWORD g_start_delay = 0;
bool g_hang = false;

void Report(DWORD state, DWORD wait_hint) {
  g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  g_status.dwCurrentState = state;
  g_status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  g_status.dwWin32ExitCode = NO_ERROR;
  g_status.dwWaitHint = wait_hint;
  SetServiceStatus(g_status_handle, &g_status);
}

DWORD WINAPI Handler(DWORD control, DWORD, LPVOID, LPVOID) {
  if (control == SERVICE_CONTROL_STOP) {
    Report(SERVICE_STOP_PENDING, 500);
    SetEvent(g_stop);
  }
  return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  g_status_handle = RegisterServiceCtrlHandlerExW(g_name, Handler, nullptr);
  if (!g_status_handle) return;
  g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A slow start shows the caller polling through the pending state.
  Report(SERVICE_START_PENDING, g_start_delay + 200);
  if (g_hang) {
    for (DWORD checkpoint = 1;; ++checkpoint) {
      g_status.dwCheckPoint = checkpoint;
      Report(SERVICE_START_PENDING, 1000);
      Sleep(1000);
    }
  }
  Sleep(g_start_delay);
  Report(SERVICE_RUNNING, 0);
  WaitForSingleObject(g_stop, INFINITE);
  Report(SERVICE_STOPPED, 0);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 2) g_hang = wcscmp(argv[1], L"hang") == 0;
  if (argc >= 2 && !g_hang) g_start_delay = static_cast<DWORD>(_wtoi(argv[1]));
  SERVICE_TABLE_ENTRYW table[] = {{g_name, ServiceMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
