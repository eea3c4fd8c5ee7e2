// Drives tallystat.dll for end-to-end tests: loads the DLL named first, then
// runs the commands that follow and prints "<command> result=<r> ms=<elapsed>"
// per command. Commands: appid N, unionid N, level N, version_ex A B C D,
// install_addr HOST PORT, dispatch_addr HOST PORT, init, install CODE,
// mutilaction ID[,ID...], offline, post URL BODY|- WAIT, close MS, sleep MS, unload,
// proxy URL, elevated (result 1 when this process's token is elevated).
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "stats/tallystat_api.h"

namespace ts = ketra::tallystat;

namespace {

std::string Narrow(const wchar_t* w) {
  std::string s;
  for (; *w; ++w) s += static_cast<char>(*w);  // tests pass ASCII only
  return s;
}

double NowMs() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return 1000.0 * c.QuadPart / f.QuadPart;
}

template <typename Fn>
Fn Get(HMODULE m, const char* name) {
  auto p = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name)));
  if (!p) {
    printf("missing export %s\n", name);
    fflush(stdout);
    ExitProcess(3);
  }
  return p;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  HMODULE m = LoadLibraryW(argv[1]);
  if (!m) {
    printf("load failed %lu\n", GetLastError());
    return 1;
  }
  std::vector<std::string> a;
  for (int i = 2; i < argc; ++i) a.push_back(Narrow(argv[i]));
  size_t i = 0;
  auto next = [&]() -> std::string { return i < a.size() ? a[i++] : std::string(); };
  auto num = [&]() { return atoi(next().c_str()); };
  while (i < a.size()) {
    std::string cmd = next();
    long long result = 0;
    double start = NowMs();
    if (cmd == "appid") {
      Get<ts::IntFn>(m, "stat_appid")(num());
    } else if (cmd == "unionid") {
      Get<ts::IntFn>(m, "stat_unionid")(num());
    } else if (cmd == "level") {
      Get<ts::IntFn>(m, "stat_level")(num());
    } else if (cmd == "version_ex") {
      int v[4];
      for (int& x : v) x = num();
      Get<ts::VersionExFn>(m, "stat_version_ex")(v[0], v[1], v[2], v[3]);
    } else if (cmd == "install_addr" || cmd == "dispatch_addr") {
      std::string host = next();
      int port = num();
      Get<ts::AddrFn>(m, ("stat_" + cmd).c_str())(host.c_str(), port);
    } else if (cmd == "init") {
      result = Get<ts::InitFn>(m, "stat_init")();
    } else if (cmd == "install") {
      result = Get<ts::InstallFn>(m, "stat_install")(num());
    } else if (cmd == "mutilaction") {
      std::vector<int> ids;
      std::string list = next();
      for (size_t p = 0; p < list.size();) {
        ids.push_back(atoi(list.c_str() + p));
        size_t comma = list.find(',', p);
        p = comma == std::string::npos ? list.size() : comma + 1;
      }
      Get<ts::MultiActionFn>(m, "stat_mutilaction")(ids.data(), static_cast<int>(ids.size()), FALSE);
    } else if (cmd == "offline") {
      Get<ts::VoidFn>(m, "stat_offline")();
    } else if (cmd == "post") {
      std::string url = next(), body = next();
      int wait = num();
      const char* data = body == "-" ? nullptr : body.c_str();
      start = NowMs();
      result = Get<ts::HttpPostFn>(m, "stat_http_post")(url.c_str(), data, data ? static_cast<int>(body.size()) : 0,
                                                         wait);
    } else if (cmd == "close") {
      Get<ts::CloseFn>(m, "stat_close")(num());
    } else if (cmd == "sleep") {
      Sleep(num());
    } else if (cmd == "unload") {
      result = FreeLibrary(m);
    } else if (cmd == "proxy") {
      std::string url = next();
      Get<ts::ProxyFn>(m, "stat_proxy")(url.c_str());
    } else if (cmd == "elevated") {
      HANDLE token = nullptr;
      TOKEN_ELEVATION e = {};
      DWORD size = 0;
      if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        result = GetTokenInformation(token, TokenElevation, &e, sizeof e, &size) && e.TokenIsElevated;
        CloseHandle(token);
      }
    } else {
      printf("unknown command %s\n", cmd.c_str());
      return 2;
    }
    printf("%s result=%lld ms=%.0f\n", cmd.c_str(), result, NowMs() - start);
    fflush(stdout);
  }
  return 0;
}
