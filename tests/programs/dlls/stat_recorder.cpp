// A stand-in statistics library for tests of the host side: every export
// appends one line "name args... tid=N" to the file named by the environment
// variable KETRA_STAT_RECORD. When KETRA_STAT_GATE names an event, each action
// call waits for it (at most 10 s) so that a test can hold the worker busy.
#include <windows.h>

#include <string>

namespace {

void Record(const std::string& line) {
  wchar_t path[MAX_PATH];
  if (!GetEnvironmentVariableW(L"KETRA_STAT_RECORD", path, MAX_PATH)) return;
  HANDLE h = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  std::string text = line + " tid=" + std::to_string(GetCurrentThreadId()) + "\n";
  DWORD written = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(h);
}

std::string N(int v) { return " " + std::to_string(v); }
std::string S(const char* s) { return s ? std::string(" ") + s : std::string(" (null)"); }

}  // namespace

extern "C" {

BOOL WINAPI stat_init() {
  Record("stat_init");
  return TRUE;
}
void WINAPI stat_proxy(const char* proxy) { Record("stat_proxy" + S(proxy)); }
void WINAPI stat_dispatch_addr(const char* host, int port) { Record("stat_dispatch_addr" + S(host) + N(port)); }
void WINAPI stat_online_addr(const char* host, int port) { Record("stat_online_addr" + S(host) + N(port)); }
void WINAPI stat_action_addr(const char* host, int port) { Record("stat_action_addr" + S(host) + N(port)); }
void WINAPI stat_install_addr(const char* host, int port) { Record("stat_install_addr" + S(host) + N(port)); }
void WINAPI stat_loginout_addr(const char* host, int port) { Record("stat_loginout_addr" + S(host) + N(port)); }
void WINAPI stat_unionid(int id) { Record("stat_unionid" + N(id)); }
void WINAPI stat_appid(int id) { Record("stat_appid" + N(id)); }
void WINAPI stat_level(int level) { Record("stat_level" + N(level)); }
void WINAPI stat_version(const char* text) { Record("stat_version" + S(text)); }
void WINAPI stat_version_ex(int a, int b, int c, int d) { Record("stat_version_ex" + N(a) + N(b) + N(c) + N(d)); }
void WINAPI stat_online() { Record("stat_online"); }
void WINAPI stat_offline() { Record("stat_offline"); }
void WINAPI stat_action(int id) { Record("stat_action" + N(id)); }
void WINAPI stat_mutilaction(const int* ids, int count, BOOL flag) {
  std::string list;
  for (int i = 0; i < count; ++i) list += (i ? "," : "") + std::to_string(ids[i]);
  Record("stat_mutilaction " + list + N(count) + N(flag));
  wchar_t gate[MAX_PATH];
  if (GetEnvironmentVariableW(L"KETRA_STAT_GATE", gate, MAX_PATH)) {
    HANDLE h = OpenEventW(SYNCHRONIZE, FALSE, gate);
    if (h) {
      WaitForSingleObject(h, 10000);
      CloseHandle(h);
    }
  }
  Record("stat_mutilaction_return");
}
int WINAPI stat_install(int code) {
  Record("stat_install" + N(code));
  return 1;
}
void WINAPI stat_close(int ms) { Record("stat_close" + N(ms)); }
int WINAPI stat_app_install(int app, int code) {
  Record("stat_app_install" + N(app) + N(code));
  return 1;
}
int WINAPI stat_http_post(const char* url, const char*, int len, BOOL wait) {
  Record("stat_http_post" + S(url) + N(len) + N(wait));
  return 1;
}

}  // extern "C"
