#include "ui/paint_manager.h"

#include <commctrl.h>
#include <shlwapi.h>

#include <algorithm>
#include <cmath>

#include "base/scope_guard.h"
#include "base/text.h"
#include "base/trace.h"
#include "ui/accessible.h"
#include "ui/font_fallback.h"
#include "ui/skin_check.h"
#include "ui/svg.h"
#include "ui/zip_reader.h"

namespace ketra::ui {
namespace {

ZipReader* g_zip = nullptr;
SkinStrings g_strings;
// The living managers: the constructor adds, the destructor removes, and SetAllDPI walks the list.
// Nothing locks it, so managers have to be created, rescaled and destroyed on one thread.
std::vector<CPaintManagerUI*> g_managers;

// Gives cache keys and extensions one spelling, so "Image/X.PNG" and "image/x.png" share a picture
// entry.
std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = wchar_t(towlower(c));
  return s;
}

// A picture from bytes, copied into a bitmap of its own so that the stream can
// go (GDI+ reads lazily from the stream it was given).
std::unique_ptr<Gdiplus::Bitmap> DecodePicture(const std::vector<uint8_t>& bytes) {
  IStream* stream = SHCreateMemStream(bytes.data(), UINT(bytes.size()));
  if (!stream) return nullptr;
  // Declared before the decoded bitmap, so it runs after that bitmap is destroyed; GDI+ may read
  // the stream for as long as the bitmap lives.
  auto release = MakeScopeGuard([&] { stream->Release(); });
  Gdiplus::Bitmap decoded(stream);
  if (decoded.GetLastStatus() != Gdiplus::Ok) return nullptr;
  UINT w = decoded.GetWidth(), h = decoded.GetHeight();
  if (!w || !h) return nullptr;
  // Premultiplied 32-bit pixels are the form GDI+ blends without converting them at each draw.
  auto copy = std::make_unique<Gdiplus::Bitmap>(INT(w), INT(h), PixelFormat32bppPARGB);
  if (copy->GetLastStatus() != Gdiplus::Ok) return nullptr;
  Gdiplus::Graphics g(copy.get());
  // Writes the alpha values as they are instead of blending the picture onto the empty bitmap.
  g.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
  // The explicit width and height keep the copy one to one in pixels; without them GDI+ would
  // scale by the resolution stored in the picture.
  if (g.DrawImage(&decoded, 0, 0, INT(w), INT(h)) != Gdiplus::Ok) return nullptr;
  return copy;
}

}  // namespace

CPaintManagerUI::CPaintManagerUI() { g_managers.push_back(this); }

// The order matters: timers stop while the window handle is at hand, screen readers are cut off
// before the controls they could ask about are gone, and the tree is destroyed while the other
// members still exist for any call back into the manager. The list entry goes last.
CPaintManagerUI::~CPaintManagerUI() {
  for (const Timer& t : timers_)
    if (hwnd_) ::KillTimer(hwnd_, t.native);
  timers_.clear();
  AccDisconnect(this);
  root_.reset();
  ClearFonts();
  if (tooltip_) DestroyWindow(tooltip_);
  g_managers.erase(std::remove(g_managers.begin(), g_managers.end(), this), g_managers.end());
}

// --- skin archive -----------------------------------------------------------

bool CPaintManagerUI::SetResourceZip(const void* data, size_t size, const std::vector<std::wstring>& languages) {
  ClearResourceZip();
  auto zip = std::make_unique<ZipReader>();
  if (!zip->Open(data, size)) {
    DebugTrace(L"skin archive unusable: %s\r\n", AnsiToWide(zip->error()).c_str());
    return false;
  }
  g_zip = zip.release();
  std::string why;
  // The tables first: the check resolves every text the layout names.
  if (!g_strings.Load(*g_zip, languages, &why) || !CheckSkinArchive(*g_zip, &why)) {
    DebugTrace(L"skin archive corrupt: %s\r\n", Utf8ToWide(why).c_str());
    ClearResourceZip();
    return false;
  }
  return true;
}

void CPaintManagerUI::ClearResourceZip() {
  delete g_zip;
  g_zip = nullptr;
  g_strings.Clear();
}

const SkinStrings& CPaintManagerUI::Strings() { return g_strings; }

std::wstring CPaintManagerUI::PictureFile(const std::wstring& path) {
  std::wstring variant = SkinStrings::PictureVariant(path, g_strings.Language());
  if (!variant.empty() && g_zip && g_zip->Contains(WideToUtf8(variant))) return variant;
  return path;
}

// Reads one file of the archive into out, which is emptied first so that no earlier content
// remains when there is no archive. Callers pass trace_missing as false when they only probe for a
// file that may well be absent, such as a DPI variant.
bool CPaintManagerUI::LoadSkinFile(const std::wstring& path, std::vector<uint8_t>& out, bool trace_missing) {
  out.clear();
  if (!g_zip) {
    if (trace_missing) DebugTrace(L"skin file %s: no skin archive\r\n", path.c_str());
    return false;
  }
  if (g_zip->Read(WideToUtf8(path), out)) return true;
  if (trace_missing) DebugTrace(L"skin file %s: %s\r\n", path.c_str(), AnsiToWide(g_zip->error()).c_str());
  return false;
}

// --- DPI --------------------------------------------------------------------

void CPaintManagerUI::SetAllDPI(int dpi) {
  for (CPaintManagerUI* pm : g_managers) pm->SetDPI(dpi);
}

std::wstring CPaintManagerUI::ScaleSuffix(int dpi) {
  // The largest variant not above the DPI; the base picture below 125 percent.
  int percent = MulDiv(dpi, 100, 96);
  // Tried from the largest down, so the first step reached wins: 144 DPI is 150 percent and gives
  // "@150", 288 DPI is 300 percent and still gives "@200", and 96 DPI matches none.
  static const int kSteps[] = {200, 175, 150, 125};
  for (int s : kSteps)
    if (percent >= s) return L"@" + std::to_wstring(s);
  return L"";
}

// Takes over a new DPI and resizes the window in proportion: 800 pixels wide at 96 DPI become 1200
// at 144. Values outside 48 to 960 and the current value are ignored.
void CPaintManagerUI::SetDPI(int dpi) {
  if (dpi < 48 || dpi > 960 || dpi == dpi_) return;
  int old = dpi_;
  dpi_ = dpi;
  // dpi_ is already the new value here, because fonts and pictures are made again on demand from
  // it, possibly as early as the messages that the resize below sends.
  ClearFonts();
  images_.clear();
  if (hwnd_) {
    RECT wr;
    GetWindowRect(hwnd_, &wr);
    int w = MulDiv(wr.right - wr.left, dpi, old), h = MulDiv(wr.bottom - wr.top, dpi, old);
    SetWindowPos(hwnd_, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // Windows of our own take the new font.
  if (tooltip_) SendMessageW(tooltip_, WM_SETFONT, WPARAM(GetFont(default_font_)), FALSE);
  // The name is compared exactly, which is what makes the static_cast below valid; a subclass of
  // the box that reports its own name would not be found.
  std::vector<CControlUI*> edits = FindSubControlsByClass(root_.get(), L"RichEditUI");
  for (CControlUI* c : edits) static_cast<CRichEditUI*>(c)->UpdateFont();
  NeedUpdate();
  Invalidate();
}

// --- window and tree --------------------------------------------------------

void CPaintManagerUI::Init(HWND hwnd) { hwnd_ = hwnd; }

// Takes ownership of the tree and drops the previous one. The three pointers are cleared first
// because they point into the old tree. The tooltip window is made once, with the colours known at
// that moment, so Init and the window's tooltip attributes have to come before the first call.
void CPaintManagerUI::AttachDialog(CControlUI* root) {
  hot_ = pushed_ = focus_ = nullptr;
  root_.reset(root);
  if (root_) root_->SetManager(this, nullptr);
  if (hwnd_ && !tooltip_) {
    // Tooltips with the skin's colours for the whole window.
    tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    if (tooltip_) {
      // Skin colours are 0xAARRGGBB while RGB() packs red lowest, so the bytes are taken out one
      // by one and the alpha is dropped: 0xFF102030 becomes RGB(16, 32, 48).
      SendMessageW(tooltip_, TTM_SETTIPBKCOLOR, RGB(tooltip_bk_ >> 16 & 255, tooltip_bk_ >> 8 & 255, tooltip_bk_ & 255), 0);
      SendMessageW(tooltip_, TTM_SETTIPTEXTCOLOR,
                   RGB(tooltip_text_ >> 16 & 255, tooltip_text_ >> 8 & 255, tooltip_text_ & 255), 0);
      // The skin's face: the system's tooltip font may have no Chinese glyphs.
      SendMessageW(tooltip_, WM_SETFONT, WPARAM(GetFont(default_font_)), FALSE);
    }
  }
  NeedUpdate();
  Invalidate();
}

void CPaintManagerUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  RECT rc;
  // ParseRect wants four numbers, so a pair is filled up: "800,600" is read as "800,600,0,0", and
  // left and top then hold the width and the height.
  if (name == L"size" && ParseRect(value + L",0,0", &rc)) {
    init_size_ = {rc.left, rc.top};
  } else if (name == L"mininfo" && ParseRect(value + L",0,0", &rc)) {
    min_size_ = {rc.left, rc.top};
  } else if (name == L"caption" && ParseRect(value, &rc)) {
    caption_ = rc;
  } else if (name == L"bktrans" || name == L"showshadow" || name == L"shadow") {
    // "bktrans" is accepted without effect; the other two names set the same flag, which only the
    // exact text "true" turns on.
    if (name != L"bktrans") shadow_ = value == L"true";
  } else if (name == L"bkcolor") {
    bk_color_ = ParseColor(value);
  } else if (name == L"tooltipbkcolor") {
    tooltip_bk_ = ParseColor(value);
  } else if (name == L"tooltiptextcolor") {
    tooltip_text_ = ParseColor(value);
  } else if (name == L"focuscolor") {
    // Text that is no colour parses to 0 and leaves the present focus colour in place, so the
    // focus line cannot become invisible through a typing error.
    if (DWORD c = ParseColor(value)) focus_color_ = c;
  } else if (name == L"textrenderinghint") {
    int hint = _wtoi(value.c_str());
    // GDI+ hints: 3 and 4 anti-aliased, 5 ClearType; text is drawn with the
    // matching GDI quality so that font substitution works as for any program.
    text_quality_ = hint == 5 ? CLEARTYPE_QUALITY : (hint == 3 || hint == 4) ? ANTIALIASED_QUALITY : DEFAULT_QUALITY;
  }
}

void CPaintManagerUI::Layout() {
  // Cleared before the controls are placed, so a control that asks for another layout from within
  // SetPos sets it again and the next paint obeys.
  need_update_ = false;
  if (!root_) return;
  // Without a window the tree is laid out at the skin's own size, scaled to the DPI.
  RECT rc{0, 0, Scale(init_size_.cx), Scale(init_size_.cy)};
  if (hwnd_) GetClientRect(hwnd_, &rc);
  root_->SetPos(rc);
}

// Marks and invalidates but lays nothing out, so many changes in a row cost one Layout at the next
// paint or mouse message.
void CPaintManagerUI::NeedUpdate() {
  need_update_ = true;
  Invalidate();
}

void CPaintManagerUI::Invalidate(const RECT& rc) {
  // FALSE asks for no background erase, since PaintTo fills the whole client area anyway.
  if (hwnd_) InvalidateRect(hwnd_, &rc, FALSE);
}

void CPaintManagerUI::Invalidate() {
  if (hwnd_) InvalidateRect(hwnd_, nullptr, FALSE);
}

// Paints the window into any DC, bottom to top: background, controls, focus line. A stale layout
// is put right first, so the picture shows the current positions.
void CPaintManagerUI::PaintTo(HDC dc, const RECT& client) {
  if (need_update_) Layout();
  Gdiplus::Graphics g(dc);
  g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  g.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
  // The alpha is forced to opaque, so a background colour written without one still covers what
  // the bitmap held before.
  Gdiplus::SolidBrush bk{Gdiplus::Color(bk_color_ | 0xFF000000)};
  g.FillRectangle(&bk, INT(client.left), INT(client.top), INT(client.right - client.left), INT(client.bottom - client.top));
  if (root_) root_->DoPaint(g, client);
  // Last, so that no neighbour paints over the line, which lies outside the focused control's own
  // rectangle.
  PaintFocus(g);
  // Waits for GDI+ to finish, because the caller copies from this DC with plain GDI straight
  // afterwards.
  g.Flush(Gdiplus::FlushIntentionSync);
}

// --- finding ----------------------------------------------------------------

namespace {
// Searches depth first, a container before its children. With duplicate names the first in tree
// order wins, and hidden controls are found as well.
CControlUI* FindByName(CControlUI* c, const std::wstring& name) {
  if (!c) return nullptr;
  if (c->GetName() == name) return c;
  if (auto* box = dynamic_cast<CContainerUI*>(c))
    for (int i = 0; i < box->GetCount(); ++i)
      if (CControlUI* hit = FindByName(box->GetItemAt(i), name)) return hit;
  return nullptr;
}

// Appends matches in tree order, containers before their children, whether they are visible or
// not.
void FindByClass(CControlUI* c, const std::wstring& cls, std::vector<CControlUI*>& out) {
  if (!c) return;
  if (cls == c->GetClass()) out.push_back(c);
  if (auto* box = dynamic_cast<CContainerUI*>(c))
    for (int i = 0; i < box->GetCount(); ++i) FindByClass(box->GetItemAt(i), cls, out);
}
}  // namespace

CControlUI* CPaintManagerUI::FindControl(const std::wstring& name) const {
  // An empty name would otherwise match the first control that has none.
  return name.empty() ? nullptr : FindByName(root_.get(), name);
}

CControlUI* CPaintManagerUI::FindControl(POINT pt) const { return root_ ? root_->FindControlAt(pt) : nullptr; }

CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* parent, const std::wstring& name) const {
  // The parent itself is part of the search and is returned if it bears the name.
  return parent && !name.empty() ? FindByName(parent, name) : nullptr;
}

std::vector<CControlUI*> CPaintManagerUI::FindSubControlsByClass(CControlUI* parent, const std::wstring& cls) const {
  std::vector<CControlUI*> out;
  FindByClass(parent, cls, out);
  return out;
}

// --- notifications ----------------------------------------------------------

void CPaintManagerUI::AddNotifier(INotifyUI* n) {
  // A notifier added twice is kept once, so it gets each message once and a single RemoveNotifier
  // is enough.
  if (std::find(notifiers_.begin(), notifiers_.end(), n) == notifiers_.end()) notifiers_.push_back(n);
}

void CPaintManagerUI::RemoveNotifier(INotifyUI* n) {
  notifiers_.erase(std::remove(notifiers_.begin(), notifiers_.end(), n), notifiers_.end());
}

// Calls the notifiers in the order they were added, all with the same message object, so a change
// one makes is seen by the next. The loop runs over a copy: a notifier that an earlier handler
// removes is still called in this round and must therefore still exist.
void CPaintManagerUI::SendNotify(CControlUI* control, const wchar_t* type, WPARAM wp, LPARAM lp) {
  TNotifyUI msg;
  msg.sType = type;
  msg.pSender = control;
  msg.wParam = wp;
  msg.lParam = lp;
  std::vector<INotifyUI*> targets = notifiers_;  // a handler may remove itself
  for (INotifyUI* n : targets) n->Notify(msg);
}

// Forgets a control that is about to go. It only compares the pointer and sends the control no
// event, so it can be called while the control is being destroyed.
void CPaintManagerUI::ReapControl(CControlUI* control) {
  if (hot_ == control) hot_ = nullptr;
  if (pushed_ == control) pushed_ = nullptr;
  if (focus_ == control) focus_ = nullptr;
  KillTimers(control);
}

// --- focus, mouse, keyboard -------------------------------------------------

void CPaintManagerUI::SetFocus(CControlUI* control) {
  if (control == focus_) return;
  CControlUI* old = focus_;
  // Has to run while focus_ is still the old control, since the area of its line is worked out
  // from focus_.
  InvalidateFocus();
  focus_ = nullptr;
  if (old) {
    TEventUI e{UiEvent::KillFocus};
    old->DoEvent(e);
  }
  if (control && control->IsVisible() && control->IsEnabled()) {
    // Set before the window takes the keyboard: ::SetFocus sends WM_SETFOCUS at once, and with
    // focus_ still null that handler would give the focus to the default button.
    focus_ = control;
    // The window keeps the keyboard unless the control is a box of its own.
    if (hwnd_ && !dynamic_cast<CRichEditUI*>(control) && ::GetFocus() != hwnd_) ::SetFocus(hwnd_);
    TEventUI e{UiEvent::SetFocus};
    control->DoEvent(e);
    AccNotify(control, EVENT_OBJECT_FOCUS);
  }
  if (old) old->Invalidate();
  // Tests focus_ and not the argument, because the event handlers called above may have moved the
  // focus again.
  if (focus_) {
    focus_->Invalidate();
    InvalidateFocus();
    DebugTrace(L"focus %s\r\n", focus_->GetName().empty() ? focus_->GetClass() : focus_->GetName().c_str());
  }
}

// A hidden container hides its whole branch from Tab. A disabled one does not: its children are
// still visited and judged by their own setting.
void CPaintManagerUI::CollectFocusable(CControlUI* c, std::vector<CControlUI*>& out) const {
  if (!c || !c->IsVisible()) return;
  if (c->IsFocusable() && c->IsEnabled()) out.push_back(c);
  if (auto* box = dynamic_cast<CContainerUI*>(c))
    for (int i = 0; i < box->GetCount(); ++i) CollectFocusable(box->GetItemAt(i), out);
}

// Puts the focusable controls in reading order, row by row from their places on screen, not by
// their order in the skin. Positions have to be current, so SetNextTabControl runs Layout first.
std::vector<CControlUI*> CPaintManagerUI::GetTabOrder() const {
  std::vector<CControlUI*> all;
  CollectFocusable(root_.get(), all);
  std::stable_sort(all.begin(), all.end(), [](CControlUI* a, CControlUI* b) {
    return a->GetPos().top != b->GetPos().top ? a->GetPos().top < b->GetPos().top : a->GetPos().left < b->GetPos().left;
  });
  std::vector<CControlUI*> order;
  for (size_t first = 0; first < all.size();) {
    // The topmost control left over leads a row, and those that start above its vertical middle
    // join it. With a lead from 100 to 130 the limit is 115: a control starting at 110 is in the
    // row, and comes before the lead if it lies further left; one starting at 115 opens the next
    // row.
    const RECT& lead = all[first]->GetPos();
    // The lead counts as part of its row whatever its height, so the loop moves on even for a
    // control of no height.
    size_t end = first + 1;
    while (end < all.size() && all[end]->GetPos().top < (lead.top + lead.bottom + 1) / 2) ++end;
    std::stable_sort(all.begin() + first, all.begin() + end,
                     [](CControlUI* a, CControlUI* b) { return a->GetPos().left < b->GetPos().left; });
    order.insert(order.end(), all.begin() + first, all.begin() + end);
    first = end;
  }
  return order;
}

namespace {
// Returns the first button with the mark that is visible and enabled, searching on past those that
// are not. marked is set for a hidden or disabled one too, so a caller can tell "has none" from
// "cannot be pressed now".
CButtonUI* FindMarkedButton(CControlUI* c, bool cancel, bool* marked) {
  if (!c) return nullptr;
  if (auto* b = dynamic_cast<CButtonUI*>(c)) {
    if (cancel ? b->IsCancel() : b->IsDefault()) {
      if (marked) *marked = true;
      if (b->IsVisible() && b->IsEnabled()) return b;
    }
  }
  if (auto* box = dynamic_cast<CContainerUI*>(c))
    for (int i = 0; i < box->GetCount(); ++i)
      if (CButtonUI* hit = FindMarkedButton(box->GetItemAt(i), cancel, marked)) return hit;
  return nullptr;
}
}  // namespace

CButtonUI* CPaintManagerUI::GetDefaultButton() const { return FindMarkedButton(root_.get(), false, nullptr); }

CButtonUI* CPaintManagerUI::GetCancelButton(bool* marked) const {
  // The search only ever sets the flag, so it has to start out false.
  if (marked) *marked = false;
  return FindMarkedButton(root_.get(), true, marked);
}

// Returns true when the key is used up. Tab, Enter, Space and Esc are dealt with here first; other
// keys go to the focused control. Bit 30 of the flags says that the key was already down, and such
// repeats of Enter, Space and Esc are swallowed without an event.
bool CPaintManagerUI::OnKeyDown(WPARAM vk, LPARAM flags) {
  // A held key presses a button once.
  bool repeat = (flags & (LPARAM(1) << 30)) != 0;
  switch (vk) {
    case VK_TAB:
      // Ctrl+Tab and Alt+Tab are not steps between controls and are left to others.
      if (GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0) return false;
      ShowFocusCues();
      // GetKeyState is negative while a key is down, so this is true, meaning forward, without
      // Shift.
      SetNextTabControl(GetKeyState(VK_SHIFT) >= 0);
      return true;
    case VK_RETURN: {
      // An option or a box does not take Enter: it presses the default button.
      CControlUI* target = focus_;
      // The casts also yield null for a null focus_, so Enter with nothing focused goes to the
      // default button as well.
      if (!dynamic_cast<CButtonUI*>(target) || dynamic_cast<COptionUI*>(target)) target = GetDefaultButton();
      if (!target) return false;
      if (!repeat) {
        TEventUI e{UiEvent::KeyDown, {}, VK_RETURN};
        target->DoEvent(e);
      }
      return true;
    }
    case VK_SPACE:
      // An option is a button too and takes Space here; for anything else the key goes on to the
      // focused control below.
      if (!dynamic_cast<CButtonUI*>(focus_)) break;
      if (!repeat) {
        TEventUI e{UiEvent::KeyDown, {}, VK_SPACE};
        focus_->DoEvent(e);
      }
      return true;
    case VK_ESCAPE: {
      CButtonUI* cancel = GetCancelButton();
      if (!cancel) return false;
      // Calls Activate directly rather than sending a key event, so Esc works wherever the focus
      // is.
      if (!repeat) cancel->Activate();
      return true;
    }
    default:
      break;
  }
  if (!focus_) return false;
  TEventUI e{UiEvent::KeyDown, {}, vk};
  focus_->DoEvent(e);
  return true;
}

// The focus line stays hidden until the keyboard is used; this turns it on and repaints only the
// first time.
void CPaintManagerUI::ShowFocusCues() {
  if (focus_cues_) return;
  focus_cues_ = true;
  InvalidateFocus();
}

// The outer edge of the focus line: a gap of two design pixels plus the line's own width on each
// side. At 96 DPI that is 3 pixels, so a control at 10,10,50,30 gives 7,7,53,33. Painting and
// invalidating both use it, so no remains of the line are left behind.
RECT CPaintManagerUI::GetFocusRect(CControlUI* control) const {
  RECT rc = control ? control->GetPos() : RECT{};
  InflateRect(&rc, Scale(2) + std::max(1, Scale(1)), Scale(2) + std::max(1, Scale(1)));
  return rc;
}

void CPaintManagerUI::InvalidateFocus() {
  if (focus_) Invalidate(GetFocusRect(focus_));
}

// A thin line around the focused control, just outside it, in the skin's
// focus colour; boxes of their own get it too, around their picture.
void CPaintManagerUI::PaintFocus(Gdiplus::Graphics& g) {
  if (!focus_cues_ || !focus_ || !focus_->IsVisible() || !focus_->IsFocusable()) return;
  RECT rc = GetFocusRect(focus_);
  // At least one pixel, so the line does not vanish below 100 percent. GetFocusRect reckons with
  // the same width.
  int w = std::max(1, Scale(1));
  g.SetSmoothingMode(Gdiplus::SmoothingModeNone);
  g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
  Gdiplus::SolidBrush brush{Gdiplus::Color(focus_color_)};
  INT l = rc.left, t = rc.top, width = rc.right - rc.left, height = rc.bottom - rc.top;
  g.FillRectangle(&brush, l, t, width, w);
  g.FillRectangle(&brush, l, t + height - w, width, w);
  // The sides leave out the corners that the top and bottom strips have covered; painted twice, a
  // translucent colour would be darker there.
  g.FillRectangle(&brush, l, t + w, w, height - 2 * w);
  g.FillRectangle(&brush, l + width - w, t + w, w, height - 2 * w);
}

bool CPaintManagerUI::SetNextTabControl(bool forward) {
  if (need_update_) Layout();  // the order is where the controls are now
  std::vector<CControlUI*> order = GetTabOrder();
  if (order.empty()) return false;
  auto it = std::find(order.begin(), order.end(), focus_);
  size_t i;
  // With no focus, or with the focus on a control that is not in the order, Tab starts at the
  // first one and Shift+Tab at the last. Otherwise the step wraps round: back from index 0 of 3 is
  // (0 + 2) % 3 = 2.
  if (it == order.end()) i = forward ? 0 : order.size() - 1;
  else i = (size_t(it - order.begin()) + (forward ? 1 : order.size() - 1)) % order.size();
  SetFocus(order[i]);
  // A box reached by Tab has its whole text selected, as in a dialog.
  if (auto* box = dynamic_cast<CRichEditUI*>(focus_)) box->SetSel(0, -1);
  return true;
}

// Works out which control is under the pointer and sends leave and enter events when that changes.
// OnButtonUp calls it too, to catch up after a press.
void CPaintManagerUI::OnMouseMove(POINT pt) {
  // A TME_LEAVE request is used up by the WM_MOUSELEAVE it brings; OnMouseLeave clears the flag so
  // that the next move asks again.
  if (hwnd_ && !mouse_tracking_) {
    TRACKMOUSEEVENT tme{sizeof(tme), TME_LEAVE, hwnd_, 0};
    mouse_tracking_ = TrackMouseEvent(&tme) != FALSE;
  }
  last_mouse_ = pt;
  if (need_update_) Layout();
  CControlUI* now = FindControl(pt);
  if (now && !now->IsEnabled()) now = nullptr;
  if (pushed_) {
    // While pressed, the pressed control alone is hot, and only over itself.
    bool inside = PtInRect(&pushed_->GetPos(), pt) != FALSE;
    now = inside ? pushed_ : nullptr;
  }
  if (now != hot_) {
    CControlUI* old = hot_;
    // Changed before either event goes out, so the handlers already see the new state.
    hot_ = now;
    if (old) {
      TEventUI e{UiEvent::MouseLeave, pt};
      old->DoEvent(e);
    }
    // Read afresh, since the old control's handler may have led to the new one being reaped.
    if (hot_) {
      TEventUI e{UiEvent::MouseEnter, pt};
      hot_->DoEvent(e);
    }
    UpdateTooltip();
  }
}

void CPaintManagerUI::OnMouseLeave() {
  mouse_tracking_ = false;
  if (hwnd_) {
    // Moving onto a box of our own is no leave.
    POINT cur;
    GetCursorPos(&cur);
    HWND under = WindowFromPoint(cur);
    if (under && under != hwnd_ && GetParent(under) == hwnd_) return;
  }
  // During a press the hot state belongs to the pressed control and is settled by the button's
  // release or by the loss of capture.
  if (hot_ && !pushed_) {
    CControlUI* old = hot_;
    hot_ = nullptr;
    TEventUI e{UiEvent::MouseLeave};
    old->DoEvent(e);
    UpdateTooltip();
  }
}

void CPaintManagerUI::OnButtonDown(POINT pt) {
  // The pointer must hit what the next paint shows, even before it comes.
  if (need_update_) Layout();
  CControlUI* c = FindControl(pt);
  if (!c || !c->IsEnabled()) return;
  // The focus moves before the press, so the former control has had its KillFocus before this one
  // gets ButtonDown.
  if (c->IsFocusable()) SetFocus(c);
  if (!c->IsMouseTarget()) return;
  pushed_ = c;
  hot_ = c;
  // Capture brings the release here even when the pointer has left the window by then.
  if (hwnd_) SetCapture(hwnd_);
  TEventUI e{UiEvent::ButtonDown, pt};
  c->DoEvent(e);
}

// Ends a press. The control gets ButtonUp wherever the pointer is, along with the point, so it can
// tell a release outside itself.
void CPaintManagerUI::OnButtonUp(POINT pt) {
  CControlUI* c = pushed_;
  // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once; with pushed_ still set,
  // that handler would end the press as a lost one.
  pushed_ = nullptr;
  if (hwnd_ && GetCapture() == hwnd_) ReleaseCapture();
  if (!c) return;
  TEventUI e{UiEvent::ButtonUp, pt};
  c->DoEvent(e);
  // The hot state was tied to the pressed control until now; this gives it to whatever lies under
  // the pointer.
  OnMouseMove(pt);
}

// Tells whether the window can be dragged at this point. With a caption of 0,0,60,40 at 100
// percent and a client 800 wide, that is x below 740 and y below 40, except over an enabled
// control that takes the mouse; a disabled button still drags.
bool CPaintManagerUI::IsCaptionPoint(POINT pt) const {
  RECT cap = caption_;
  RECT client{0, 0, Scale(init_size_.cx), Scale(init_size_.cy)};
  if (hwnd_) GetClientRect(hwnd_, &client);
  // The skin writes the caption as insets from the client's edges; a bottom of
  // 0 with a top height means "the top N pixels".
  RECT area{client.left + Scale(cap.left), client.top, client.right - Scale(cap.right), client.top + Scale(cap.bottom)};
  if (!PtInRect(&area, pt)) return false;
  CControlUI* c = FindControl(pt);
  return !(c && c->IsMouseTarget() && c->IsEnabled());
}

// --- timers -----------------------------------------------------------------

bool CPaintManagerUI::SetTimer(CControlUI* control, UINT id, UINT elapse_ms) {
  // Timers belong to a pair of control and id. Setting the same pair again restarts its timer with
  // the new interval instead of adding a second one.
  if (!hwnd_ || !control) return false;
  for (const Timer& t : timers_)
    if (t.control == control && t.id == id) return ::SetTimer(hwnd_, t.native, elapse_ms, nullptr) != 0;
  // The system tells timers apart by number per window, and two controls may both use id 1, so
  // each pair gets a number of its own. WM_TIMER finds the pair again by it.
  UINT_PTR native = next_timer_++;
  if (!::SetTimer(hwnd_, native, elapse_ms, nullptr)) return false;
  timers_.push_back({control, id, native});
  return true;
}

bool CPaintManagerUI::KillTimer(CControlUI* control, UINT id) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->control == control && it->id == id) {
      if (hwnd_) ::KillTimer(hwnd_, it->native);
      timers_.erase(it);
      return true;
    }
  }
  return false;
}

void CPaintManagerUI::KillTimers(CControlUI* control) {
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->control == control) {
      if (hwnd_) ::KillTimer(hwnd_, it->native);
      // erase returns the entry after the removed one, so the iterator must not be advanced as
      // well.
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
}

// --- resources --------------------------------------------------------------

void CPaintManagerUI::AddFont(int id, const std::wstring& face, int size, bool bold, bool underline, bool italic,
                              bool is_default) {
  FontInfo& f = fonts_[id];
  f = FontInfo{};
  f.face = face;
  f.size = size;
  f.bold = bold;
  f.underline = underline;
  f.italic = italic;
  if (is_default || default_font_ < 0) default_font_ = id;
}

void CPaintManagerUI::ClearFonts() {
  for (auto& kv : fonts_) {
    kv.second.chosen.clear();
    kv.second.alternates.clear();
    kv.second.handle.Reset();
  }
  fallback_font_.Reset();
}

LOGFONTW CPaintManagerUI::MakeLogFont(const FontInfo& f) const {
  LOGFONTW lf{};
  lf.lfHeight = -MulDiv(f.size, dpi_, 96);
  lf.lfWeight = f.bold ? FW_BOLD : FW_NORMAL;
  lf.lfUnderline = f.underline;
  lf.lfItalic = f.italic;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = BYTE(text_quality_);
  lstrcpynW(lf.lfFaceName, f.face.c_str(), LF_FACESIZE);
  return lf;
}

HFONT CPaintManagerUI::GetFontFor(int id, const std::wstring& text) {
  HFONT primary = GetFont(id);
  auto it = fonts_.find(id);
  if (it == fonts_.end()) it = fonts_.find(default_font_);
  if (it == fonts_.end() || !primary) return primary;
  FontInfo& f = it->second;
  auto known = f.chosen.find(text);
  if (known != f.chosen.end()) return known->second;
  if (!glyph_dc_) glyph_dc_.Reset(CreateCompatibleDC(nullptr));
  if (!glyph_dc_) return primary;
  HFONT pick = primary;
  HGDIOBJ old = SelectObject(glyph_dc_.Get(), primary);
  bool has = FontHasGlyphs(glyph_dc_.Get(), text);
  SelectObject(glyph_dc_.Get(), old);
  if (!has) {
    // The skin's own faces first (one of them may be the script's), then the system's.
    std::vector<std::wstring> faces;
    for (const auto& kv : fonts_)
      if (std::find(faces.begin(), faces.end(), kv.second.face) == faces.end()) faces.push_back(kv.second.face);
    for (const std::wstring& face : SystemFallbackFaces())
      if (std::find(faces.begin(), faces.end(), face) == faces.end()) faces.push_back(face);
    LOGFONTW lf = MakeLogFont(f);
    int i = FirstFaceWithGlyphs(glyph_dc_.Get(), lf, faces, text);
    if (i >= 0) {
      UniqueGdiObject<HFONT>& alt = f.alternates[faces[size_t(i)]];
      if (!alt) {
        lstrcpynW(lf.lfFaceName, faces[size_t(i)].c_str(), LF_FACESIZE);
        alt.Reset(CreateFontIndirectW(&lf));
      }
      if (alt) pick = alt.Get();
    }
    if (!f.traced_fallback) {
      f.traced_fallback = true;
      DebugTrace(L"font %d: %s has no glyphs for \"%s\"; drawn with %s\r\n", it->first, f.face.c_str(), text.c_str(),
                 i >= 0 ? faces[size_t(i)].c_str() : L"it all the same (no face has them)");
    }
  }
  // Texts are few (labels, the progress steps); a window that makes many
  // starts over rather than grow without end.
  if (f.chosen.size() >= 256) f.chosen.clear();
  f.chosen[text] = pick;
  return pick;
}

HFONT CPaintManagerUI::GetFont(int id) {
  auto it = fonts_.find(id);
  if (it == fonts_.end()) it = fonts_.find(default_font_);
  if (it == fonts_.end()) {
    if (!fallback_font_) {
      NONCLIENTMETRICSW ncm{};
      ncm.cbSize = sizeof(ncm);
      SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0);
      ncm.lfMessageFont.lfHeight = -MulDiv(12, dpi_, 96);
      fallback_font_.Reset(CreateFontIndirectW(&ncm.lfMessageFont));
    }
    return fallback_font_.Get();
  }
  FontInfo& f = it->second;
  if (!f.handle) {
    LOGFONTW lf = MakeLogFont(f);
    f.handle.Reset(CreateFontIndirectW(&lf));
  }
  return f.handle.Get();
}

const ImageInfo* CPaintManagerUI::GetImage(const std::wstring& requested) {
  std::wstring key = Lower(requested);
  auto it = images_.find(key);
  if (it != images_.end()) return it->second.bitmap ? &it->second : nullptr;
  ImageInfo& info = images_[key];  // a failed picture is remembered and traced once
  // The language's own picture, when the skin has one, with its own DPI variants.
  const std::wstring file = PictureFile(requested);
  std::vector<uint8_t> bytes;
  size_t dot = file.find_last_of(L'.');
  std::wstring ext = dot == std::wstring::npos ? L"" : Lower(file.substr(dot));
  if (ext == L".svg") {
    if (!LoadSkinFile(file, bytes)) return nullptr;
    const char* why = "";
    info.bitmap = RenderSvg(reinterpret_cast<const char*>(bytes.data()), bytes.size(), dpi_ / 96.0, &why);
    info.fx = info.fy = dpi_ / 96.0;
    if (!info.bitmap) DebugTrace(L"picture %s not drawn: %s\r\n", file.c_str(), AnsiToWide(why).c_str());
    return info.bitmap ? &info : nullptr;
  }
  // The variant for this DPI when the skin has it, else the base picture scaled.
  std::wstring suffix = ScaleSuffix(dpi_);
  if (!suffix.empty() && dot != std::wstring::npos &&
      LoadSkinFile(file.substr(0, dot) + suffix + file.substr(dot), bytes, false)) {
    info.bitmap = DecodePicture(bytes);
    double nominal = _wtoi(suffix.c_str() + 1) / 100.0;
    info.fx = info.fy = nominal;
    std::vector<uint8_t> base;
    if (info.bitmap && LoadSkinFile(file, base, false)) {
      if (auto b = DecodePicture(base)) {
        info.fx = double(info.bitmap->GetWidth()) / b->GetWidth();
        info.fy = double(info.bitmap->GetHeight()) / b->GetHeight();
      }
    }
  } else if (LoadSkinFile(file, bytes)) {
    info.bitmap = DecodePicture(bytes);
  } else {
    return nullptr;
  }
  if (!info.bitmap) DebugTrace(L"picture %s not drawn: not a picture\r\n", file.c_str());
  return info.bitmap ? &info : nullptr;
}

// Paints a picture reference into a rectangle. False means that there is no such picture or that
// GDI+ failed, so a caller can turn to another one.
bool CPaintManagerUI::DrawImage(Gdiplus::Graphics& g, const RECT& rc, const std::wstring& text) {
  ImageRef image_ref = ParseImageRef(text);
  if (image_ref.file.empty()) return false;
  const ImageInfo* img = GetImage(image_ref.file);
  if (!img) return false;
  double fx = img->fx, fy = img->fy;
  Gdiplus::RectF src(0, 0, Gdiplus::REAL(img->bitmap->GetWidth()), Gdiplus::REAL(img->bitmap->GetHeight()));
  if (image_ref.has_source) {
    // Skins give the source in pixels of the 100 percent picture: a left of 20 becomes 30 in a
    // variant with a factor of 1.5.
    src = Gdiplus::RectF(Gdiplus::REAL(image_ref.source.left * fx), Gdiplus::REAL(image_ref.source.top * fy),
                         Gdiplus::REAL((image_ref.source.right - image_ref.source.left) * fx),
                         Gdiplus::REAL((image_ref.source.bottom - image_ref.source.top) * fy));
  }
  RECT d = rc;
  if (image_ref.has_dest) {
    d = RECT{rc.left + Scale(image_ref.dest.left), rc.top + Scale(image_ref.dest.top), rc.left + Scale(image_ref.dest.right),
             rc.top + Scale(image_ref.dest.bottom)};
  }
  // An empty area is no failure: the picture exists, there is just nothing to paint.
  if (d.right <= d.left || d.bottom <= d.top) return true;
  Gdiplus::ImageAttributes attrs;
  attrs.SetWrapMode(Gdiplus::WrapModeTileFlipXY);  // no dark seams at the edges when scaled
  Gdiplus::Rect dest(INT(d.left), INT(d.top), INT(d.right - d.left), INT(d.bottom - d.top));
  // Pictures drawn at their own size (give or take the pixel a rounded-up
  // variant has in excess) are copied pixel for pixel, not resampled.
  bool exact = std::abs(std::lround(src.Width) - dest.Width) <= 1 && std::abs(std::lround(src.Height) - dest.Height) <= 1;
  if (exact) {
    // Source and target now have the same size, so no scaling is left: a 50 pixel variant on 49
    // pixels copies 49 columns and leaves out the last.
    src.Width = Gdiplus::REAL(dest.Width);
    src.Height = Gdiplus::REAL(dest.Height);
  }
  g.SetInterpolationMode(exact ? Gdiplus::InterpolationModeNearestNeighbor : Gdiplus::InterpolationModeHighQualityBicubic);
  // Samples at pixel centres; otherwise enlarged or copied pictures would be shifted by half a
  // pixel.
  g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
  return g.DrawImage(img->bitmap.get(), dest, src.X, src.Y, src.Width, src.Height, Gdiplus::UnitPixel, &attrs) ==
         Gdiplus::Ok;
}

void CPaintManagerUI::DrawTextIn(Gdiplus::Graphics& g, const RECT& rc, const std::wstring& text, DWORD argb, int font,
                               UINT format) {
  if (text.empty()) return;
  HDC dc = g.GetHDC();
  if (!dc) return;
  HGDIOBJ old = SelectObject(dc, GetFontFor(font, text));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(argb >> 16 & 255, argb >> 8 & 255, argb & 255));
  RECT r = rc;
  ::DrawTextW(dc, text.c_str(), int(text.size()), &r, format);
  SelectObject(dc, old);
  g.ReleaseHDC(dc);
}

SIZE CPaintManagerUI::MeasureText(const std::wstring& text, int font) {
  SIZE sz{0, 0};
  UniqueMemoryDc dc(CreateCompatibleDC(nullptr));
  if (!dc) return sz;
  HGDIOBJ old = SelectObject(dc.Get(), GetFontFor(font, text));
  GetTextExtentPoint32W(dc.Get(), text.c_str(), int(text.size()), &sz);
  SelectObject(dc.Get(), old);
  return sz;
}

void CPaintManagerUI::UpdateTooltip() {
  if (!tooltip_ || !hwnd_) return;
  std::wstring text = hot_ ? hot_->GetToolTip() : L"";
  TOOLINFOW ti{};
  ti.cbSize = TTTOOLINFOW_V1_SIZE;
  ti.hwnd = hwnd_;
  ti.uId = 1;
  SendMessageW(tooltip_, TTM_DELTOOL, 0, LPARAM(&ti));
  tooltip_text_now_ = text;
  if (text.empty()) return;
  SendMessageW(tooltip_, WM_SETFONT, WPARAM(GetFontFor(default_font_, text)), FALSE);
  ti.uFlags = TTF_SUBCLASS;
  ti.rect = hot_->GetPos();
  ti.lpszText = &tooltip_text_now_[0];
  SendMessageW(tooltip_, TTM_ADDTOOLW, 0, LPARAM(&ti));
  // The move that made the control hot came before its tool existed: hand it
  // over, or a pointer resting there would never get its tip.
  MSG m{hwnd_, WM_MOUSEMOVE, 0, MAKELPARAM(last_mouse_.x, last_mouse_.y)};
  m.time = GetMessageTime();
  m.pt = last_mouse_;
  ClientToScreen(hwnd_, &m.pt);
  SendMessageW(tooltip_, TTM_RELAYEVENT, 0, LPARAM(&m));
}

// --- messages ---------------------------------------------------------------

bool CPaintManagerUI::MessageHandler(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  // True means the message is dealt with and result is the answer; false leaves it to the caller,
  // even where something was done here, as for WM_SIZE.
  result = 0;
  switch (msg) {
    case WM_ERASEBKGND:
      // Claims the background as erased; WM_PAINT covers the whole area, and an erase before it
      // would flicker.
      result = 1;
      return true;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd_, &ps);
      RECT client;
      GetClientRect(hwnd_, &client);
      // A bitmap of no width or height cannot be created, so an empty client area counts as one
      // pixel.
      int w = std::max<int>(client.right, 1), h = std::max<int>(client.bottom, 1);
      // Everything is drawn into a bitmap first and shown in one copy.
      BITMAPINFO bi{};
      // The negative height makes the first row the top one.
      bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB};
      void* bits = nullptr;
      {
        // The bitmap outlives the DC it is selected into.
        UniqueGdiObject<HBITMAP> bmp(CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
        UniqueMemoryDc mem(CreateCompatibleDC(dc));
        if (bmp && mem) {
          HGDIOBJ old = SelectObject(mem.Get(), bmp.Get());
          PaintTo(mem.Get(), client);
          // The whole tree is painted into the bitmap, but only the part that needs it is copied
          // to the screen.
          BitBlt(dc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
                 ps.rcPaint.bottom - ps.rcPaint.top, mem.Get(), ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
          SelectObject(mem.Get(), old);
        }
      }
      // Reached even when no bitmap could be made; without it the area would stay invalid and
      // WM_PAINT would come again without end.
      EndPaint(hwnd_, &ps);
      return true;
    }
    case WM_SIZE:
      NeedUpdate();
      return false;
    case WM_MOUSEMOVE:
      // The casts to short keep the sign: during capture the pointer can be left of the window,
      // and -5 arrives as 65531.
      OnMouseMove(POINT{short(LOWORD(lp)), short(HIWORD(lp))});
      return false;
    case WM_MOUSELEAVE:
      OnMouseLeave();
      return false;
    case WM_LBUTTONDOWN:
    // The second press of a quick pair arrives as a double click; treated as a plain press, it
    // makes the second click count.
    case WM_LBUTTONDBLCLK:
      OnButtonDown(POINT{short(LOWORD(lp)), short(HIWORD(lp))});
      return true;
    case WM_LBUTTONUP:
      OnButtonUp(POINT{short(LOWORD(lp)), short(HIWORD(lp))});
      return true;
    case WM_CAPTURECHANGED:
      // OnButtonUp clears pushed_ before it releases the capture, so a pushed_ still set here
      // means that something else took the mouse.
      if (pushed_ && HWND(lp) != hwnd_) {
        CControlUI* c = pushed_;
        pushed_ = nullptr;
        TEventUI e{UiEvent::MouseLeave};
        c->DoEvent(e);  // a lost capture ends the press without a click
        hot_ = nullptr;
      }
      return false;
    case WM_KEYDOWN:
      return OnKeyDown(wp, lp);
    case WM_SYSKEYDOWN:
      // Alt shows where the focus is; the system goes on (Alt+F4 closes).
      if (wp == VK_MENU) ShowFocusCues();
      return false;
    case WM_SETFOCUS:
      // The window has the keyboard again: back to the box that had it, or,
      // when nothing has the focus yet, to the default button.
      if (auto* box = dynamic_cast<CRichEditUI*>(focus_)) {
        if (box->GetHostWindow() && box->IsVisible() && box->IsEnabled()) ::SetFocus(box->GetHostWindow());
      } else if (!focus_) {
        if (CButtonUI* b = GetDefaultButton()) SetFocus(b);
      }
      return false;
    case WM_SYSCOMMAND:
      // Alt+F4 and the system menu's Close do what the cancel button does;
      // while a window with one does not show it, they are ignored.
      if ((wp & 0xFFF0) == SC_CLOSE) {
        bool marked = false;
        CButtonUI* cancel = GetCancelButton(&marked);
        if (!marked) return false;
        if (cancel) cancel->Activate();
        return true;
      }
      return false;
    case WM_TIMER:
      for (const Timer& t : timers_) {
        if (t.native == wp) {
          TEventUI e{UiEvent::Timer, {}, t.id};
          t.control->DoEvent(e);
          // Returns at once: the handler may have added or removed timers, after which neither the
          // loop nor t may be used.
          return true;
        }
      }
      return false;
    case WM_CTLCOLOREDIT:
    // A read-only or disabled edit control sends this message instead of WM_CTLCOLOREDIT.
    case WM_CTLCOLORSTATIC: {
      // The boxes draw on white with their control's text colour.
      for (CControlUI* c : FindSubControlsByClass(root_.get(), L"RichEditUI")) {
        auto* edit = static_cast<CRichEditUI*>(c);
        if (edit->GetHostWindow() == HWND(lp)) {
          DWORD color = edit->GetTextColor();
          SetTextColor(HDC(wp), RGB(color >> 16 & 255, color >> 8 & 255, color & 255));
          SetBkColor(HDC(wp), RGB(255, 255, 255));
          // The system fills the box's background with this brush; a stock object never has to be
          // freed.
          result = LRESULT(GetStockObject(WHITE_BRUSH));
          return true;
        }
      }
      return false;
    }
    default:
      return false;
  }
}

// Runs until WM_QUIT and returns the exit code that came with it.
int CPaintManagerUI::MessageLoop() {
  MSG msg;
  BOOL got;
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) != 0) {
    // GetMessageW gives -1 on an error, which is not 0 either; without this test the loop would
    // dispatch a message that was never filled in.
    if (got == -1) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return int(msg.wParam);
}

}  // namespace ketra::ui
