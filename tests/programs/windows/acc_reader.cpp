// Reads the install window from outside its process, as a screen reader does.
//   tree            prints the window's client object, then one line per child
//                   (AccessibleChildren), each "role<TAB>name<TAB>states<TAB>
//                   value<TAB>default action<TAB>left,top,width,height"
//   events SECONDS  listens to the window's process (SetWinEventHook, out of
//                   context) for SECONDS and prints one line per event,
//                   "event<TAB>child id<TAB>role<TAB>name<TAB>states<TAB>value";
//                   prints "ready" once the hook is in place
//   tab             presses Tab in the window (WM_KEYDOWN to its focus window)
//   act NAME        does the default action of the child named NAME
// Output is UTF-8. Every command first waits (at most 60 s) for a visible
// window of class CDlgInstall. Exit codes: 0 done, 1 no window or no object,
// 2 bad arguments.
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
// The interface id as a GUID: the import library's IID_IAccessible is not one.
#include <initguid.h>
#include <oleacc.h>

#include <cwchar>
#include <string>
#include <vector>

#include "base/window_classes.h"
#include "find_window.h"
#include "print_utf8.h"

namespace {

using ketra_test::PrintUtf8;

std::wstring RoleName(LONG role) {
  switch (role) {
    case ROLE_SYSTEM_CLIENT: return L"client";
    case ROLE_SYSTEM_PUSHBUTTON: return L"pushbutton";
    case ROLE_SYSTEM_CHECKBUTTON: return L"checkbutton";
    case ROLE_SYSTEM_LINK: return L"link";
    case ROLE_SYSTEM_TEXT: return L"text";
    case ROLE_SYSTEM_STATICTEXT: return L"statictext";
    case ROLE_SYSTEM_PROGRESSBAR: return L"progressbar";
    case ROLE_SYSTEM_GRAPHIC: return L"graphic";
    default: return L"role" + std::to_wstring(role);
  }
}

std::wstring StateNames(LONG s) {
  static const struct {
    LONG bit;
    const wchar_t* name;
  } kBits[] = {{STATE_SYSTEM_UNAVAILABLE, L"unavailable"}, {STATE_SYSTEM_FOCUSED, L"focused"},
               {STATE_SYSTEM_PRESSED, L"pressed"},         {STATE_SYSTEM_CHECKED, L"checked"},
               {STATE_SYSTEM_READONLY, L"readonly"},       {STATE_SYSTEM_HOTTRACKED, L"hottracked"},
               {STATE_SYSTEM_INVISIBLE, L"invisible"},     {STATE_SYSTEM_FOCUSABLE, L"focusable"},
               {STATE_SYSTEM_LINKED, L"linked"}};
  std::wstring out;
  for (const auto& b : kBits) {
    if (!(s & b.bit)) continue;
    if (!out.empty()) out += L"|";
    out += b.name;
  }
  return out.empty() ? L"-" : out;
}

std::wstring Take(BSTR b) {
  std::wstring s = b ? std::wstring(b, SysStringLen(b)) : std::wstring();
  SysFreeString(b);
  for (wchar_t& c : s)
    if (c == L'\t' || c == L'\n') c = L' ';
  return s;
}

struct Facts {
  LONG role = 0, state = 0;
  std::wstring name, value, action;
  long x = 0, y = 0, cx = 0, cy = 0;
};

Facts Read(IAccessible* acc, LONG child) {
  Facts f;
  VARIANT id;
  VariantInit(&id);
  id.vt = VT_I4;
  id.lVal = child;
  VARIANT v;
  VariantInit(&v);
  if (SUCCEEDED(acc->get_accRole(id, &v)) && v.vt == VT_I4) f.role = v.lVal;
  VariantClear(&v);
  if (SUCCEEDED(acc->get_accState(id, &v)) && v.vt == VT_I4) f.state = v.lVal;
  VariantClear(&v);
  BSTR b = nullptr;
  if (SUCCEEDED(acc->get_accName(id, &b))) f.name = Take(b);
  b = nullptr;
  if (SUCCEEDED(acc->get_accValue(id, &b))) f.value = Take(b);
  b = nullptr;
  if (SUCCEEDED(acc->get_accDefaultAction(id, &b))) f.action = Take(b);
  acc->accLocation(&f.x, &f.y, &f.cx, &f.cy, id);
  return f;
}

std::wstring Line(const Facts& f) {
  return RoleName(f.role) + L"\t" + f.name + L"\t" + StateNames(f.state) + L"\t" + f.value + L"\t" + f.action + L"\t" +
         std::to_wstring(f.x) + L"," + std::to_wstring(f.y) + L"," + std::to_wstring(f.cx) + L"," +
         std::to_wstring(f.cy);
}

// Calls visit(object, child id) for each child of the window's client object;
// false when the object or its children cannot be had.
template <typename Visit>
bool ForChildren(HWND hwnd, Visit visit, bool print_root) {
  IAccessible* root = nullptr;
  HRESULT hr = AccessibleObjectFromWindow(hwnd, DWORD(OBJID_CLIENT), IID_IAccessible, reinterpret_cast<void**>(&root));
  if (FAILED(hr) || !root) {
    PrintUtf8(L"no object: " + std::to_wstring(hr));
    return false;
  }
  if (print_root) PrintUtf8(Line(Read(root, CHILDID_SELF)));
  LONG count = 0;
  root->get_accChildCount(&count);
  std::vector<VARIANT> kids(size_t(count > 0 ? count : 1));
  LONG got = 0;
  hr = AccessibleChildren(root, 0, count, kids.data(), &got);
  if (FAILED(hr)) {
    PrintUtf8(L"no children: " + std::to_wstring(hr));
    root->Release();
    return false;
  }
  for (LONG i = 0; i < got; ++i) {
    VARIANT& k = kids[size_t(i)];
    if (k.vt == VT_I4) {
      visit(root, k.lVal);
    } else if (k.vt == VT_DISPATCH && k.pdispVal) {
      IAccessible* child = nullptr;
      if (SUCCEEDED(k.pdispVal->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&child))) && child) {
        visit(child, LONG(CHILDID_SELF));
        child->Release();
      }
    }
    VariantClear(&k);
  }
  root->Release();
  return true;
}

int Tree(HWND hwnd) {
  return ForChildren(hwnd, [](IAccessible* acc, LONG id) { PrintUtf8(Line(Read(acc, id))); }, true) ? 0 : 1;
}

int Act(HWND hwnd, const std::wstring& name) {
  HRESULT done = E_INVALIDARG;
  bool ok = ForChildren(
      hwnd,
      [&](IAccessible* acc, LONG id) {
        if (done == E_INVALIDARG && Read(acc, id).name == name) {
          VARIANT child;
          VariantInit(&child);
          child.vt = VT_I4;
          child.lVal = id;
          done = acc->accDoDefaultAction(child);
        }
      },
      false);
  Sleep(300);
  return ok && done == S_OK ? 0 : 1;
}

std::wstring EventName(DWORD e) {
  switch (e) {
    case EVENT_OBJECT_FOCUS: return L"focus";
    case EVENT_OBJECT_STATECHANGE: return L"statechange";
    case EVENT_OBJECT_VALUECHANGE: return L"valuechange";
    case EVENT_OBJECT_NAMECHANGE: return L"namechange";
    case EVENT_OBJECT_SHOW: return L"show";
    default: return {};
  }
}

DWORD g_pid = 0;  // the window's process

void CALLBACK OnEvent(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object, LONG child, DWORD, DWORD) {
  std::wstring name = EventName(event);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (name.empty() || object != OBJID_CLIENT || pid != g_pid) return;
  IAccessible* acc = nullptr;
  VARIANT id;
  VariantInit(&id);
  Facts f;
  if (SUCCEEDED(AccessibleObjectFromEvent(hwnd, DWORD(object), DWORD(child), &acc, &id)) && acc) {
    f = Read(acc, id.vt == VT_I4 ? id.lVal : CHILDID_SELF);
    acc->Release();
  }
  wchar_t cls[64] = {};
  GetClassNameW(hwnd, cls, 64);
  PrintUtf8(name + L"\t" + std::to_wstring(child) + L"\t" + cls + L"\t" + RoleName(f.role) + L"\t" + f.name + L"\t" +
        StateNames(f.state) + L"\t" + f.value);
}

int Events(HWND hwnd, DWORD seconds) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  g_pid = pid;
  // Every process's events, sorted out by the window's process in the
  // callback: Wine delivers none to an out-of-context hook that names the
  // process (measured), Windows would.
  HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_SHOW, EVENT_OBJECT_VALUECHANGE, nullptr, &OnEvent, 0, 0,
                                       WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
  if (!hook) {
    PrintUtf8(L"no hook");
    return 1;
  }
  PrintUtf8(L"ready");
  DWORD end = GetTickCount() + seconds * 1000;
  for (;;) {
    DWORD now = GetTickCount();
    if (int(end - now) <= 0) break;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, end - now, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  UnhookWinEvent(hook);
  return 0;
}

int Tab(HWND hwnd) {
  GUITHREADINFO info{sizeof(info)};
  DWORD tid = GetWindowThreadProcessId(hwnd, nullptr);
  HWND target = GetGUIThreadInfo(tid, &info) && info.hwndFocus ? info.hwndFocus : hwnd;
  PostMessageW(target, WM_KEYDOWN, VK_TAB, 0x000F0001);
  PostMessageW(target, WM_KEYUP, VK_TAB, LPARAM(0xC00F0001));
  Sleep(300);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  std::wstring cmd = argv[1];
  HWND hwnd = ketra_test::WaitForWindowOfClass(ketra::kInstallWindowClass, 60000);
  if (!hwnd) return 1;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int rc = 2;
  if (cmd == L"tree" && argc == 2) rc = Tree(hwnd);
  else if (cmd == L"events" && argc == 3) rc = Events(hwnd, DWORD(_wtoi(argv[2])));
  else if (cmd == L"tab" && argc == 2) rc = Tab(hwnd);
  else if (cmd == L"act" && argc == 3) rc = Act(hwnd, argv[2]);
  CoUninitialize();
  return rc;
}
