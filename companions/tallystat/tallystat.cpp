// tallystat.dll: the statistics client the payload brings. Settings calls only
// store values; event calls queue a message that one thread of the library
// sends: install events, actions and on/offline notices as UDP datagrams, posts
// over HTTP(S) through libcurl. The wire format is described in README.md.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <delayimp.h>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>

#include "base/scoped_handle.h"
#include "stats/tallystat_api.h"

namespace {

// Every wait has an end; these are the bounds README.md documents.
constexpr long kConnectTimeoutMs = 5000;    // HTTP connection set-up
constexpr long kTransferTimeoutMs = 10000;  // a whole HTTP post
constexpr DWORD kPostWaitMs = 15000;        // a waiting stat_http_post gives up after this
constexpr DWORD kStopGraceMs = 250;         // stat_close: after its own wait, for the thread to end
constexpr int kPollSliceMs = 100;           // how often a transfer looks at the stop flag
constexpr int kIdsPerDatagram = 64;
constexpr int kMaxIds = 4096;

struct Address {
  std::string host;
  int port = 0;
  bool Set() const { return !host.empty() && port > 0 && port < 65536; }
};

struct Settings {
  std::string proxy;
  Address dispatch, online, action, install, loginout;
  int union_id = 0, app_id = 0, level = 0;
  std::string version = "0.0.0.0";
};

struct PostResult {
  ketra::UniqueHandle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  volatile LONG result = 0;
};

struct Message {
  Address to;                           // datagram destination
  std::string datagram;                 // or, when url is set, an HTTP post
  std::string url, body, proxy;
  std::shared_ptr<PostResult> result;  // set when a caller waits for the answer
};

class Sender {
 public:
  std::mutex lock;
  std::condition_variable changed;
  std::deque<Message> queue;
  bool busy = false;   // a message is being sent
  bool stop = false;   // leave now, drop what is left
  CURLM* multi = nullptr;
  ketra::UniqueHandle thread;
  HMODULE module_ref = nullptr;  // the thread's own reference, given back as it ends

  bool Stopping() {
    std::lock_guard<std::mutex> g(lock);
    return stop;
  }
};

std::mutex g_lock;  // guards g_settings, g_sender and g_seq
Settings g_settings;
std::shared_ptr<Sender> g_sender;
unsigned long g_seq = 0;

std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

void SetAddress(Address Settings::*which, const char* host, int port) {
  std::lock_guard<std::mutex> g(g_lock);
  (g_settings.*which).host = Text(host);
  (g_settings.*which).port = port;
}

// --- name lookups, bounded ---------------------------------------------------

// One lookup on a thread of its own. The waiter gives up after the time-out;
// the thread then finishes on its own: it holds its own reference to this DLL
// (so it never runs inside an unloaded library) and its own winsock start-up,
// and whichever of the two lets go last frees the record.
struct Lookup {
  std::string host, port;
  int socktype = 0;
  int rc = EAI_FAIL;
  addrinfo* result = nullptr;
  ketra::UniqueHandle done;
  HMODULE module_ref = nullptr;  // the thread's own reference, given back as it ends
  LONG refs = 2;  // the waiter and the thread
};

void Release(Lookup* l) {
  if (InterlockedDecrement(&l->refs) != 0) return;
  if (l->result) freeaddrinfo(l->result);
  delete l;
}

DWORD WINAPI LookupMain(void* param) {
  auto* l = static_cast<Lookup*>(param);
  HMODULE self = l->module_ref;
  WSADATA wsa;
  bool started = WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = l->socktype;
  l->rc = started ? getaddrinfo(l->host.c_str(), l->port.c_str(), &hints, &l->result) : EAI_FAIL;
  SetEvent(l->done.Get());
  Release(l);
  if (started) WSACleanup();
  FreeLibraryAndExitThread(self, 0);
  return 0;
}

// The addresses of host (free them with freeaddrinfo), or null when the lookup
// failed or took longer than the connection time-out: the system resolver
// alone has no bound a caller can set.
addrinfo* Resolve(const std::string& host, const std::string& port, int socktype) {
  auto* l = new Lookup;
  l->host = host;
  l->port = port;
  l->socktype = socktype;
  l->done.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!l->done || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                      reinterpret_cast<LPCWSTR>(&LookupMain), &l->module_ref)) {
    l->refs = 1;
    Release(l);
    return nullptr;
  }
  ketra::UniqueHandle thread(CreateThread(nullptr, 0, LookupMain, l, 0, nullptr));
  if (!thread) {
    // The reference was meant for the thread, which never ran to give it back.
    FreeLibrary(l->module_ref);
    l->refs = 1;
    Release(l);
    return nullptr;
  }
  thread.Reset();
  addrinfo* found = nullptr;
  if (WaitForSingleObject(l->done.Get(), static_cast<DWORD>(kConnectTimeoutMs)) == WAIT_OBJECT_0 && l->rc == 0) {
    found = l->result;
    l->result = nullptr;
  }
  Release(l);
  return found;
}

// An elevated process (or SYSTEM) does not take a proxy from the environment:
// those variables are the user's to set, and would route the administrator's
// traffic through a server of the user's choosing.
bool Elevated() {
  ketra::UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Put())) return true;
  TOKEN_ELEVATION e = {};
  DWORD size = 0;
  return !GetTokenInformation(token.Get(), TokenElevation, &e, sizeof e, &size) || e.TokenIsElevated != 0;
}

// --- sending, on the library's thread -------------------------------------

void SendDatagram(const Message& m) {
  char port[16];
  snprintf(port, sizeof port, "%d", m.to.port);
  addrinfo* found = Resolve(m.to.host, port, SOCK_DGRAM);
  if (!found) return;
  for (addrinfo* a = found; a; a = a->ai_next) {
    SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) continue;
    int sent = sendto(s, m.datagram.data(), static_cast<int>(m.datagram.size()), 0, a->ai_addr,
                      static_cast<int>(a->ai_addrlen));
    closesocket(s);
    if (sent == static_cast<int>(m.datagram.size())) break;
  }
  freeaddrinfo(found);
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// "host:port:addr[,addr...]" for CURLOPT_RESOLVE, from a bounded lookup, so
// that curl's own (synchronous, unbounded) resolver is never asked. Empty when
// the host is an address already; false when the lookup failed.
bool PreResolve(const std::string& url, bool guess_scheme, std::string* entry) {
  entry->clear();
  CURLU* u = curl_url();
  if (!u) return false;
  char *host = nullptr, *port = nullptr;
  unsigned flags = guess_scheme ? (CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) : 0;
  bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), flags) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK;
  // A proxy without a port is reached on 1080, a URL on its scheme's port.
  if (ok && curl_url_get(u, CURLUPART_PORT, &port, 0) != CURLUE_OK && !guess_scheme)
    ok = curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK;
  std::string h = host ? host : "", p = port ? port : "1080";
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  if (!ok || h.empty()) return false;
  if (h.front() == '[') return true;  // an IPv6 address
  in_addr v4;
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return true;
  addrinfo* found = Resolve(h, p, SOCK_STREAM);
  if (!found) return false;
  std::string list;
  for (addrinfo* a = found; a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* where = a->ai_family == AF_INET6
                            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr)
                            : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr);
    if (!inet_ntop(a->ai_family, const_cast<void*>(where), text, sizeof text)) continue;
    std::string one = a->ai_family == AF_INET6 ? "[" + std::string(text) + "]" : std::string(text);
    if (list.find(one) != std::string::npos) continue;
    list += (list.empty() ? "" : ",") + one;
  }
  freeaddrinfo(found);
  if (list.empty()) return false;
  *entry = h + ":" + p + ":" + list;
  return true;
}

// 1 for a 2xx answer, 0 for anything else.
int SendPost(Sender& s, const Message& m) {
  // Proxy: the settings' one, else (not elevated) the environment's.
  bool env_proxy = m.proxy.empty() && !Elevated();
  // The host curl connects to is looked up here, within the connection's
  // time-out: the settings' proxy, else the target. With an environment proxy
  // the target need not resolve here, and the proxy's host is curl's to look up.
  std::string target, proxy;
  if (!m.proxy.empty()) {
    if (!PreResolve(m.proxy, true, &proxy)) return 0;
  } else if (!PreResolve(m.url, false, &target) && !env_proxy) {
    return 0;
  }
  CURL* easy = curl_easy_init();
  if (!easy) return 0;
  curl_slist* resolve = nullptr;
  for (const std::string* e : {&target, &proxy})
    if (!e->empty()) resolve = curl_slist_append(resolve, e->c_str());
  curl_easy_setopt(easy, CURLOPT_URL, m.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(m.body.size()));
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, m.body.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, kTransferTimeoutMs);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "tallystat/1.0");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Discard);
  // Certificates are checked against the Windows store; an unreachable
  // revocation server does not fail the post.
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  if (!m.proxy.empty()) {
    curl_easy_setopt(easy, CURLOPT_PROXY, m.proxy.c_str());
  } else if (!env_proxy) {
    curl_easy_setopt(easy, CURLOPT_PROXY, "");  // "" also turns the environment's proxy off
  }
  if (resolve) curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve);

  CURLcode code = CURLE_FAILED_INIT;
  if (curl_multi_add_handle(s.multi, easy) == CURLM_OK) {
    for (;;) {
      int running = 0;
      if (curl_multi_perform(s.multi, &running) != CURLM_OK) break;
      int left = 0;
      if (CURLMsg* msg = curl_multi_info_read(s.multi, &left)) {
        if (msg->msg == CURLMSG_DONE) code = msg->data.result;
        break;
      }
      if (running == 0) break;
      if (s.Stopping()) {
        code = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      curl_multi_poll(s.multi, nullptr, 0, kPollSliceMs, nullptr);
    }
    curl_multi_remove_handle(s.multi, easy);
  }
  long status = 0;
  if (code == CURLE_OK) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  curl_slist_free_all(resolve);
  return code == CURLE_OK && status >= 200 && status < 300 ? 1 : 0;
}

void Run(Sender& s) {
  for (;;) {
    Message m;
    {
      std::unique_lock<std::mutex> g(s.lock);
      s.busy = false;
      s.changed.notify_all();
      s.changed.wait(g, [&] { return s.stop || !s.queue.empty(); });
      if (s.stop) break;
      m = std::move(s.queue.front());
      s.queue.pop_front();
      s.busy = true;
    }
    if (m.url.empty()) {
      SendDatagram(m);
    } else {
      int r = SendPost(s, m);
      if (m.result) {
        InterlockedExchange(&m.result->result, r);
        SetEvent(m.result->done.Get());
      }
    }
  }
  // Waiting posts that never went out learn it now rather than at their time-out.
  std::lock_guard<std::mutex> g(s.lock);
  for (auto& m : s.queue)
    if (m.result) SetEvent(m.result->done.Get());
  s.queue.clear();
  s.busy = false;
  s.changed.notify_all();
}

DWORD WINAPI ThreadMain(void* param) {
  auto* held = static_cast<std::shared_ptr<Sender>*>(param);
  std::shared_ptr<Sender> sender = *held;
  delete held;
  Run(*sender);
  {
    // Under the lock: stat_close may be waking this multi handle right now.
    std::lock_guard<std::mutex> g(sender->lock);
    curl_multi_cleanup(sender->multi);
    sender->multi = nullptr;
  }
  HMODULE self = sender->module_ref;
  sender.reset();
  curl_global_cleanup();
  WSACleanup();
  // The thread owns a reference to this DLL, so a caller that unloads it while
  // a send is still stuck (a slow name lookup, say) does not pull the code away.
  FreeLibraryAndExitThread(self, 0);
  return 0;
}

// --- queueing, on the caller's thread -------------------------------------

std::string Header(const char* event, const Settings& st) {
  char buf[256];
  snprintf(buf, sizeof buf, "TS1 %s app=%d union=%d ver=%s level=%d seq=%lu", event, st.app_id, st.union_id,
           st.version.c_str(), st.level, ++g_seq);
  return buf;
}

// Queues a datagram to the first address that is set; false when the library
// is not started or no address is known.
bool QueueEvent(const char* event, const std::string& fields, std::initializer_list<const Address*> route) {
  std::lock_guard<std::mutex> g(g_lock);
  if (!g_sender) return false;
  const Address* to = nullptr;
  for (const Address* a : route)
    if (a->Set()) {
      to = a;
      break;
    }
  if (!to) return false;
  Message m;
  m.to = *to;
  m.datagram = Header(event, g_settings) + fields;
  std::lock_guard<std::mutex> q(g_sender->lock);
  g_sender->queue.push_back(std::move(m));
  g_sender->changed.notify_all();
  return true;
}

bool ValidVersion(const std::string& v) {
  int dots = 0, digits = 0;
  for (char c : v) {
    if (c == '.') {
      if (digits == 0) return false;
      ++dots;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > 5) return false;
    } else {
      return false;
    }
  }
  return digits > 0 && dots <= 3;
}

// Schannel's DLLs (crypt32, bcrypt) are delay-loaded by bare name. The
// installer host keeps such a load in System32 only where Windows has
// SetDefaultDllDirectories, and the installed application not at all; a bare
// name would otherwise be searched in the program's folder first (a downloads
// folder, for the installer). So this DLL loads them from System32 by full path.
FARPROC WINAPI SystemDelayLoad(unsigned notify, PDelayLoadInfo info) {
  if (notify != dliNotePreLoadLibrary || !info || !info->szDll) return nullptr;
  wchar_t path[2 * MAX_PATH];
  UINT n = GetSystemDirectoryW(path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  if (path[n - 1] != L'\\') path[n++] = L'\\';
  if (MultiByteToWideChar(CP_ACP, 0, info->szDll, -1, path + n, MAX_PATH) <= 0) return nullptr;
  // Its own imports are then searched from System32 as well.
  return reinterpret_cast<FARPROC>(LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

}  // namespace

extern "C" {

// The hook delayimp calls before each delay-loaded DLL of this module.
PfnDliHook __pfnDliNotifyHook2 = SystemDelayLoad;

BOOL WINAPI stat_init() {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_sender) return TRUE;
  auto sender = std::make_shared<Sender>();
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return FALSE;
  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK || !(sender->multi = curl_multi_init()) ||
      !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&ThreadMain),
                          &sender->module_ref)) {
    if (sender->multi) {
      curl_multi_cleanup(sender->multi);
      sender->multi = nullptr;
    }
    curl_global_cleanup();
    WSACleanup();
    return FALSE;
  }
  auto* param = new std::shared_ptr<Sender>(sender);
  sender->thread.Reset(CreateThread(nullptr, 0, ThreadMain, param, 0, nullptr));
  if (!sender->thread) {
    delete param;
    // The reference was meant for the thread, which never ran to give it back.
    FreeLibrary(sender->module_ref);
    curl_multi_cleanup(sender->multi);
    sender->multi = nullptr;
    curl_global_cleanup();
    WSACleanup();
    return FALSE;
  }
  g_sender = sender;
  return TRUE;
}

void WINAPI stat_proxy(const char* proxy_url) {
  std::lock_guard<std::mutex> g(g_lock);
  g_settings.proxy = Text(proxy_url);
}
void WINAPI stat_dispatch_addr(const char* host, int port) { SetAddress(&Settings::dispatch, host, port); }
void WINAPI stat_online_addr(const char* host, int port) { SetAddress(&Settings::online, host, port); }
void WINAPI stat_action_addr(const char* host, int port) { SetAddress(&Settings::action, host, port); }
void WINAPI stat_install_addr(const char* host, int port) { SetAddress(&Settings::install, host, port); }
void WINAPI stat_loginout_addr(const char* host, int port) { SetAddress(&Settings::loginout, host, port); }

void WINAPI stat_unionid(int id) {
  std::lock_guard<std::mutex> g(g_lock);
  g_settings.union_id = id;
}
void WINAPI stat_appid(int id) {
  std::lock_guard<std::mutex> g(g_lock);
  g_settings.app_id = id;
}
void WINAPI stat_level(int level) {
  std::lock_guard<std::mutex> g(g_lock);
  g_settings.level = level;
}
void WINAPI stat_version(const char* text) {
  std::string v = Text(text);
  if (!ValidVersion(v)) return;
  std::lock_guard<std::mutex> g(g_lock);
  g_settings.version = v;
}
void WINAPI stat_version_ex(int major, int minor, int build, int revision) {
  char buf[64];
  snprintf(buf, sizeof buf, "%d.%d.%d.%d", major, minor, build, revision);
  std::lock_guard<std::mutex> g(g_lock);
  g_settings.version = buf;
}

void WINAPI stat_online() {
  const Settings& s = g_settings;  // addresses are read under g_lock in QueueEvent
  QueueEvent("online", "", {&s.online, &s.loginout, &s.dispatch});
}
void WINAPI stat_offline() {
  const Settings& s = g_settings;
  QueueEvent("offline", "", {&s.loginout, &s.online, &s.dispatch});
}
void WINAPI stat_action(int id) {
  const Settings& s = g_settings;
  QueueEvent("action", " ids=" + std::to_string(id) + " flag=0", {&s.action, &s.dispatch});
}
void WINAPI stat_mutilaction(const int* ids, int count, BOOL flag) {
  if (!ids || count <= 0) return;
  count = std::min(count, kMaxIds);
  const Settings& s = g_settings;
  for (int first = 0; first < count; first += kIdsPerDatagram) {
    std::string list;
    for (int i = first; i < std::min(count, first + kIdsPerDatagram); ++i)
      list += (i > first ? "," : "") + std::to_string(ids[i]);
    QueueEvent("action", " ids=" + list + " flag=" + (flag ? "1" : "0"), {&s.action, &s.dispatch});
  }
}
int WINAPI stat_install(int event_code) {
  const Settings& s = g_settings;
  return QueueEvent("install", " code=" + std::to_string(event_code), {&s.install, &s.dispatch}) ? 1 : 0;
}
int WINAPI stat_app_install(int app_id, int event_code) {
  const Settings& s = g_settings;
  return QueueEvent("install", " code=" + std::to_string(event_code) + " for_app=" + std::to_string(app_id),
                    {&s.install, &s.dispatch})
             ? 1
             : 0;
}

int WINAPI stat_http_post(const char* url, const char* body, int body_length, BOOL wait) {
  if (!url || !*url || body_length < 0 || (body_length > 0 && !body)) return 0;
  Message m;
  m.url = url;
  if (body_length > 0) m.body.assign(body, static_cast<size_t>(body_length));
  if (wait) m.result = std::make_shared<PostResult>();
  std::shared_ptr<PostResult> result = m.result;
  {
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_sender) return -1;
    m.proxy = g_settings.proxy;
    std::lock_guard<std::mutex> q(g_sender->lock);
    g_sender->queue.push_back(std::move(m));
    g_sender->changed.notify_all();
  }
  if (!result) return 2;  // queued
  if (!result->done || WaitForSingleObject(result->done.Get(), kPostWaitMs) != WAIT_OBJECT_0) return 0;
  return InterlockedCompareExchange(&result->result, 0, 0);
}

void WINAPI stat_close(int wait_ms) {
  std::shared_ptr<Sender> s;
  {
    std::lock_guard<std::mutex> g(g_lock);
    s.swap(g_sender);  // from here on events are refused
  }
  if (!s) return;
  {
    std::unique_lock<std::mutex> g(s->lock);
    s->changed.wait_for(g, std::chrono::milliseconds(std::max(wait_ms, 0)),
                        [&] { return s->queue.empty() && !s->busy; });
    s->stop = true;
    s->changed.notify_all();
    if (s->multi) curl_multi_wakeup(s->multi);  // cut a transfer's poll short
  }
  WaitForSingleObject(s->thread.Get(), kStopGraceMs);
}

}  // extern "C"
