#pragma once
// Signatures of the statistics library's exports (tallystat.dll). Every export
// is stdcall: it removes its own arguments from the stack. Integers are 32-bit.
#include <windows.h>

namespace ketra {
namespace tallystat {

using InitFn = BOOL(WINAPI*)();
using ProxyFn = void(WINAPI*)(const char* proxy_url);
using AddrFn = void(WINAPI*)(const char* host, int port);
using IntFn = void(WINAPI*)(int value);
using VersionFn = void(WINAPI*)(const char* version_text);
using VersionExFn = void(WINAPI*)(int major, int minor, int build, int revision);
using VoidFn = void(WINAPI*)();
using ActionFn = void(WINAPI*)(int action_id);
using MultiActionFn = void(WINAPI*)(const int* action_ids, int count, BOOL flag);
using InstallFn = int(WINAPI*)(int event_code);
using CloseFn = void(WINAPI*)(int wait_ms);
using AppInstallFn = int(WINAPI*)(int app_id, int event_code);
using HttpPostFn = int(WINAPI*)(const char* url, const char* body, int body_length, BOOL wait);

}  // namespace tallystat
}  // namespace ketra
