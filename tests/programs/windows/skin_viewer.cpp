// Shows the first view of a skin, for screenshots and window tests.
//
// usage: skin_viewer FILE [/dpi N] [/path TEXT] [/view N] [/lang TAGS] [/ready FILE]
//   FILE   a skin ZIP, or an installer whose resource ZIP/249 is the skin
//   /dpi   the toolkit's DPI (default: the screen's logical pixels per inch)
//   /path  fills the install-folder box's "$name$" placeholder with TEXT
//   /view  shows item N of the tab layout TabMain instead of the first
//   /lang  the language chain, comma-separated ("zh-TW,zh-CN"); without it
//          the skin's own string tables in their order
//   /ready written once the window is shown and painted: its screen rectangle
//          as "left top right bottom", the window handle and the pointer
//          position, then one line
//          "name left top right bottom" (client pixels) per visible named
//          control of the shown view and the caption
// Exit codes: 0 closed normally, 2 bad arguments or unreadable file, 3 no
// usable skin archive, 4 the window could not be made (no layout).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/resource_names.h"
#include "base/text.h"
#include "base/trace.h"
#include "ui/window.h"

namespace {

using namespace ketra::ui;

class CSkinViewer : public WindowImplBase {
 public:
  int dpi = 96;
  int view = 0;
  std::wstring path_text, ready_file;
  std::vector<std::wstring> languages;
  bool have_path = false;

 protected:
  const wchar_t* GetWindowClassName() const override { return L"KetraSkinViewer"; }
  std::wstring GetSkinFile() override { return L"Layout/Layout.xml"; }

  void InitWindow() override {
    CPaintManagerUI::SetAllDPI(dpi);
    if (have_path) {
      if (CControlUI* box = m_pm.FindControl(L"EditInstallPath")) {
        std::wstring text = box->GetText();
        size_t a = text.find(L'$'), b = a == std::wstring::npos ? a : text.find(L'$', a + 1);
        if (b != std::wstring::npos) box->SetText(text.substr(0, a) + path_text + text.substr(b + 1));
      }
    }
    if (view > 0)
      if (auto* tab = dynamic_cast<CTabLayoutUI*>(m_pm.FindControl(L"TabMain"))) tab->SelectItem(view, false);
    CenterWindow();
  }

  void OnDestroy() override { PostQuitMessage(0); }

  LRESULT HandleCustomMessage(UINT msg, WPARAM wp, LPARAM, BOOL& handled) override {
    if (msg == WM_TIMER && wp == 1) {
      KillTimer(m_hWnd, 1);
      WriteReady();
      handled = TRUE;
    }
    return 0;
  }

 public:
  void WriteReady() {
    if (ready_file.empty()) return;
    RECT rc;
    GetWindowRect(m_hWnd, &rc);
    std::wstring tmp = ready_file + L".tmp";
    FILE* f = _wfopen(tmp.c_str(), L"w");
    if (!f) return;
    POINT cur{};
    GetCursorPos(&cur);
    std::fprintf(f, "%ld %ld %ld %ld\n%llu cursor %ld %ld\n", rc.left, rc.top, rc.right, rc.bottom,
                 (unsigned long long)(UINT_PTR)m_hWnd, cur.x, cur.y);
    static const wchar_t* kNames[] = {L"VertInitView",  L"BtnInstall",         L"CheckLicence",     L"BtnLicenceLink",
                                      L"EditInstallPath", L"BtnSelectPath",    L"CheckDesktopLaunch", L"CheckAutoStartup1",
                                      L"minbtn",        L"BtnClose",           L"BtnStart",         L"ProgressInstall",
                                      L"LabelInstallValue"};
    for (const wchar_t* name : kNames) {
      CControlUI* c = m_pm.FindControl(name);
      if (!c || !c->IsVisible()) continue;
      const RECT& p = c->GetPos();
      std::fprintf(f, "%ls %ld %ld %ld %ld\n", name, p.left, p.top, p.right, p.bottom);
    }
    std::fclose(f);
    MoveFileExW(tmp.c_str(), ready_file.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
};

bool ReadFileBytes(const std::wstring& path, std::vector<char>& out) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  bool ok = GetFileSizeEx(h, &size) && size.QuadPart < (256 << 20);
  if (ok) {
    out.resize(size_t(size.QuadPart));
    DWORD got = 0;
    ok = out.empty() || (ReadFile(h, out.data(), DWORD(out.size()), &got, nullptr) && got == out.size());
  }
  CloseHandle(h);
  return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: skin_viewer FILE [/dpi N] [/path TEXT] [/view N] [/lang TAGS] [/ready FILE]\n");
    return 2;
  }
  SetProcessDPIAware();
  // The pointer goes to the screen's corner, away from the window, so that a
  // screenshot shows every control in its normal state (a fresh Wine session
  // puts it in the middle of the screen, over a centred window's button).
  SetCursorPos(1, 1);
  CSkinViewer viewer;
  HDC screen = GetDC(nullptr);
  viewer.dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  for (int i = 2; i + 1 < argc; i += 2) {
    std::wstring key = argv[i];
    if (key == L"/dpi") viewer.dpi = _wtoi(argv[i + 1]);
    else if (key == L"/path") viewer.path_text = argv[i + 1], viewer.have_path = true;
    else if (key == L"/ready") viewer.ready_file = argv[i + 1];
    else if (key == L"/view") viewer.view = _wtoi(argv[i + 1]);
    else if (key == L"/lang") {
      std::wstring tags = argv[i + 1];
      for (size_t at = 0; at <= tags.size();) {
        size_t comma = tags.find(L',', at);
        if (comma == std::wstring::npos) comma = tags.size();
        if (comma > at) viewer.languages.push_back(tags.substr(at, comma - at));
        at = comma + 1;
      }
    }
    else return 2;
  }

  std::vector<char> bytes;
  const void* zip = nullptr;
  size_t zip_size = 0;
  if (!ReadFileBytes(argv[1], bytes)) return 2;
  if (bytes.size() > 2 && bytes[0] == 'M' && bytes[1] == 'Z') {
    HMODULE mod = LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    HRSRC res = mod ? FindResourceW(mod, MAKEINTRESOURCEW(ketra::kSkinResourceId), ketra::kSkinResourceType) : nullptr;
    HGLOBAL data = res ? LoadResource(mod, res) : nullptr;
    if (!data) return 3;
    zip = LockResource(data);
    zip_size = SizeofResource(mod, res);
  } else {
    zip = bytes.data();
    zip_size = bytes.size();
  }
  if (!CPaintManagerUI::SetResourceZip(zip, zip_size, viewer.languages)) return 3;

  if (!viewer.Create(nullptr, L"Skin", WS_POPUP | WS_CLIPCHILDREN | WS_MINIMIZEBOX | WS_SYSMENU, 0, 0, 0, 548, 400))
    return 4;
  viewer.ShowWindow();
  UpdateWindow(viewer.GetHWND());
  // The ready mark comes after the first paint has reached the screen.
  SetTimer(viewer.GetHWND(), 1, 500, nullptr);
  return CPaintManagerUI::MessageLoop();
}
