#include "ui/control.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "base/trace.h"
#include "ui/accessible.h"
#include "ui/paint_manager.h"

namespace ketra::ui {

// ---------------------------------------------------------------------------
// Attribute helpers

bool ParseRect(const std::wstring& text, RECT* rc) {
  // Reads four decimal numbers parted by spaces or commas. "1,2,3,4" succeeds; "1,2,3" fails at
  // the fourth, and text after the fourth number is ignored.
  long v[4] = {0, 0, 0, 0};
  const wchar_t* p = text.c_str();
  for (int i = 0; i < 4; ++i) {
    while (*p == L' ' || *p == L',') ++p;
    wchar_t* end = nullptr;
    v[i] = std::wcstol(p, &end, 10);
    // No digit was read. The caller's rectangle is still untouched, so a bad attribute keeps the
    // earlier value.
    if (end == p) return false;
    p = end;
  }
  *rc = RECT{v[0], v[1], v[2], v[3]};
  return true;
}

// Takes six or eight hex digits after an optional '#'. Six digits get full alpha, so "#102030"
// becomes 0xFF102030; eight are used as written, alpha first. Anything else gives 0, which
// PaintBkColor does not paint and the button's state colours treat as not set.
DWORD ParseColor(const std::wstring& text) {
  std::wstring t = text;
  if (!t.empty() && t[0] == L'#') t.erase(0, 1);
  if (t.size() != 6 && t.size() != 8) return 0;
  for (wchar_t c : t)
    if (!std::iswxdigit(c)) return 0;
  DWORD v = DWORD(std::wcstoul(t.c_str(), nullptr, 16));
  return t.size() == 6 ? (0xFF000000 | v) : v;
}

// Takes a bare file name or a list of key='value' pairs. "file='a.png' source='0,0,16,16'" sets
// the file and a source rectangle with has_source true. Unknown keys are passed over, and a list
// that breaks off keeps the pairs read so far.
ImageRef ParseImageRef(const std::wstring& text) {
  ImageRef image_ref;
  if (text.find(L'=') == std::wstring::npos) {
    image_ref.file = text;
    return image_ref;
  }
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eq = text.find(L'=', pos);
    if (eq == std::wstring::npos) break;
    std::wstring key = text.substr(pos, eq - pos);
    // The search goes on right after a closing quote, so the space between two pairs lands in the
    // next key and has to go before the comparison.
    key.erase(std::remove(key.begin(), key.end(), L' '), key.end());
    size_t q1 = text.find(L'\'', eq);
    // A missing opening quote is carried over into q2, so the one test below catches either quote
    // missing.
    size_t q2 = q1 == std::wstring::npos ? q1 : text.find(L'\'', q1 + 1);
    if (q2 == std::wstring::npos) break;
    std::wstring value = text.substr(q1 + 1, q2 - q1 - 1);
    if (key == L"file" || key == L"res") image_ref.file = value;
    else if (key == L"source") image_ref.has_source = ParseRect(value, &image_ref.source);
    else if (key == L"dest") image_ref.has_dest = ParseRect(value, &image_ref.dest);
    pos = q2 + 1;
  }
  return image_ref;
}

namespace {
// Case matters: "True" and an empty value are both false.
bool IsTrue(const std::wstring& v) { return v == L"true" || v == L"1"; }
// Text without a leading number gives 0, and a trailing unit is ignored: "12px" is 12.
int ToInt(const std::wstring& v) { return int(std::wcstol(v.c_str(), nullptr, 10)); }
}  // namespace

// ---------------------------------------------------------------------------
// CControlUI

CControlUI::CControlUI() = default;

// The manager keeps pointers to controls, the focused one among them, so it must hear of the end.
// Derived destructors have already run by now, so a virtual call made from ReapControl reaches
// only CControlUI's versions.
CControlUI::~CControlUI() {
  if (manager_) manager_->ReapControl(this);
}

int CControlUI::Scale(int design) const { return manager_ ? manager_->Scale(design) : design; }

RECT CControlUI::ScaleRect(const RECT& r) const {
  return RECT{Scale(r.left), Scale(r.top), Scale(r.right), Scale(r.bottom)};
}

// An equal text returns early, which spares a repaint and keeps a screen reader from hearing of a
// change that did not happen.
void CControlUI::SetText(const std::wstring& text) {
  if (text_ == text) return;
  text_ = text;
  Invalidate();
  if (IsVisible()) AccNotify(this, EVENT_OBJECT_NAMECHANGE);
}

void CControlUI::SetVisible(bool visible) {
  if (visible_ == visible) return;
  // Taken before the flag changes. Under a hidden parent the control's own flag can change while
  // nothing seen does, and only a change in IsVisible asks for a new layout.
  bool was = IsVisible();
  visible_ = visible;
  if (!IsVisible() && manager_ && manager_->GetFocus() == this) manager_->SetFocus(nullptr);
  if (was != IsVisible()) NeedUpdate();
}

// Receives the parent's visibility, kept apart from the control's own flag, so that showing a
// container again does not bring back children hidden on their own account. It asks for no layout
// itself, since the container's SetVisible or Add does that.
void CControlUI::SetInternVisible(bool visible) {
  intern_visible_ = visible;
  if (!IsVisible() && manager_ && manager_->GetFocus() == this) manager_->SetFocus(nullptr);
}

void CControlUI::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  // A disabled control gives up the focus, so that keys do not go on to it.
  if (!enabled_ && manager_ && manager_->GetFocus() == this) manager_->SetFocus(nullptr);
  Invalidate();
  AccNotify(this, EVENT_OBJECT_STATECHANGE);
}

bool CControlUI::IsFocused() const { return manager_ && manager_->GetFocus() == this; }

void CControlUI::SetFocus() {
  if (manager_) manager_->SetFocus(this);
}

void CControlUI::SetBkImage(const std::wstring& image) {
  if (bkimage_ == image) return;
  bkimage_ = image;
  Invalidate();
}

// In design units. 0, also the result of a negative value, means no fixed width: a row then gives
// the control a share of the free space, and a column its full breadth.
void CControlUI::SetFixedWidth(int w) {
  width_ = std::max(w, 0);
  NeedUpdate();
}

void CControlUI::SetFixedHeight(int h) {
  height_ = std::max(h, 0);
  NeedUpdate();
}

void CControlUI::SetPos(const RECT& rc) {
  // Called before and after the move: first for the rectangle being left, which would otherwise
  // keep stale pixels, then for the new one.
  Invalidate();
  pos_ = rc;
  // An inverted rectangle collapses to an empty one at its left or top edge: left 10 and right 5
  // become 10 and 10.
  if (pos_.right < pos_.left) pos_.right = pos_.left;
  if (pos_.bottom < pos_.top) pos_.bottom = pos_.top;
  Invalidate();
}

// A 0 in either direction tells LayOutInLine that the control has no size of its own there.
SIZE CControlUI::EstimateSize(SIZE) { return SIZE{Scale(width_), Scale(height_)}; }

void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
  manager_ = manager;
  parent_ = parent;
}

void CControlUI::Invalidate() {
  if (manager_ && IsVisible()) manager_->Invalidate(pos_);
}

void CControlUI::NeedUpdate() {
  if (manager_) manager_->NeedUpdate();
}

// Writes the fields directly, with no repaint, layout or event, which suits a tree still being
// built; on a live control the setters do that work. Derived classes take their own names first
// and pass the rest down to here, where unknown names are ignored.
void CControlUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"name") name_ = value;
  else if (name == L"text") text_ = value;
  else if (name == L"tooltip") tooltip_ = value;
  else if (name == L"accname") acc_name_ = value;
  else if (name == L"userdata") userdata_ = value;
  else if (name == L"tag" || name == L"Tag") tag_ = UINT_PTR(std::wcstoull(value.c_str(), nullptr, 10));
  else if (name == L"visible") visible_ = IsTrue(value);
  else if (name == L"enabled") enabled_ = IsTrue(value);
  else if (name == L"float") float_ = IsTrue(value);
  else if (name == L"pos") {
    RECT rc;
    if (ParseRect(value, &rc)) {
      float_pos_ = rc;
      // The size in pos only fills in what is not set yet. With width 50 given first, pos
      // "10,10,110,40" keeps the width at 50 and sets the height to 30; a width given after pos
      // replaces it.
      if (!width_) width_ = rc.right - rc.left;
      if (!height_) height_ = rc.bottom - rc.top;
    }
  } else if (name == L"width") width_ = std::max(ToInt(value), 0);
  else if (name == L"height") height_ = std::max(ToInt(value), 0);
  else if (name == L"padding") ParseRect(value, &padding_);
  else if (name == L"bkimage") bkimage_ = value;
  else if (name == L"bkcolor") bkcolor_ = ParseColor(value);
}

CControlUI* CControlUI::FindControlAt(POINT pt) {
  // PtInRect leaves out the right and bottom edges, so two controls that touch never both claim a
  // point.
  if (!IsVisible() || !PtInRect(&pos_, pt)) return nullptr;
  return this;
}

// The order is the stacking: colour, background image, state image, then text on top. Derived
// classes change the look by overriding single steps rather than this sequence.
void CControlUI::DoPaint(Gdiplus::Graphics& g, const RECT& clip) {
  RECT tmp;
  if (!IntersectRect(&tmp, &clip, &pos_)) return;
  PaintBkColor(g);
  PaintBkImage(g);
  PaintStatusImage(g);
  PaintText(g);
}

void CControlUI::PaintBkColor(Gdiplus::Graphics& g) {
  // The top byte is alpha. 0 there is fully transparent and also covers a colour that was never
  // set or did not parse.
  if (!(bkcolor_ >> 24)) return;
  Gdiplus::SolidBrush brush{Gdiplus::Color(bkcolor_)};
  g.FillRectangle(&brush, INT(pos_.left), INT(pos_.top), INT(pos_.right - pos_.left), INT(pos_.bottom - pos_.top));
}

void CControlUI::PaintBkImage(Gdiplus::Graphics& g) { DrawImage(g, bkimage_); }

// False means nothing was drawn; buttons and the text box use that to fall back to another image.
bool CControlUI::DrawImage(Gdiplus::Graphics& g, const std::wstring& image) {
  if (image.empty() || !manager_) return false;
  return manager_->DrawImage(g, pos_, image);
}

// Turns the timer and focus events into notifications. A derived class that handles focus itself
// must still pass the event on to here, or the owner is not told.
void CControlUI::DoEvent(TEventUI& event) {
  if (event.type == UiEvent::Timer && manager_) manager_->SendNotify(this, L"timer", event.wParam);
  if (event.type == UiEvent::SetFocus && manager_) manager_->SendNotify(this, L"setfocus");
  if (event.type == UiEvent::KillFocus && manager_) manager_->SendNotify(this, L"killfocus");
}

// ---------------------------------------------------------------------------
// Containers

CContainerUI::~CContainerUI() {
  for (CControlUI* c : items_) delete c;
}

// Takes ownership, so a control must be added only once: the destructor deletes every entry.
// Without a manager the child has no parent link yet; SetManager sets it later for the whole
// subtree.
bool CContainerUI::Add(CControlUI* control) {
  if (!control) return false;
  items_.push_back(control);
  if (manager_) control->SetManager(manager_, this);
  control->SetInternVisible(IsVisible());
  NeedUpdate();
  return true;
}

CControlUI* CContainerUI::GetItemAt(int index) const {
  return index >= 0 && index < int(items_.size()) ? items_[index] : nullptr;
}

// Gives -1 for a control that is not a child, which CTabLayoutUI::SelectItem turns down as out of
// range.
int CContainerUI::GetItemIndex(CControlUI* control) const {
  auto it = std::find(items_.begin(), items_.end(), control);
  return it == items_.end() ? -1 : int(it - items_.begin());
}

// Children of a hidden container are hidden with it (boxes that are windows
// of their own must disappear too).
void CContainerUI::SetVisible(bool visible) {
  // The base goes first so that IsVisible gives the new state below. That is passed on rather than
  // the argument, because an outer container may still be hidden.
  CControlUI::SetVisible(visible);
  for (CControlUI* c : items_) c->SetInternVisible(IsVisible());
}

void CContainerUI::SetInternVisible(bool visible) {
  CControlUI::SetInternVisible(visible);
  for (CControlUI* c : items_) c->SetInternVisible(IsVisible());
}

void CContainerUI::SetEnabled(bool enabled) { CControlUI::SetEnabled(enabled); }

// Goes through the virtual call of each child, so nested containers pass it on and text boxes can
// create their window.
void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
  CControlUI::SetManager(manager, parent);
  for (CControlUI* c : items_) c->SetManager(manager, this);
}

void CContainerUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"inset") ParseRect(value, &inset_);
  else if (name == L"childpadding") child_padding_ = ToInt(value);
  else CControlUI::SetAttribute(name, value);
}

RECT CContainerUI::ContentRect() const {
  RECT in = ScaleRect(inset_);
  RECT rc{pos_.left + in.left, pos_.top + in.top, pos_.right - in.right, pos_.bottom - in.bottom};
  // Insets wider than the box leave an empty rectangle, not an inverted one: a box from 0 to 100
  // with 60 on both sides gives 60 to 60.
  if (rc.right < rc.left) rc.right = rc.left;
  if (rc.bottom < rc.top) rc.bottom = rc.top;
  return rc;
}

// The left and top of pos are offsets from the content corner, and a fixed size wins over the size
// in pos. At scale 1, content at 10,10 with pos "5,5,25,15" and width 40 gives 15,15 to 55,25, if
// the height is 10.
void CContainerUI::PlaceFloat(CControlUI* child, const RECT& content) {
  RECT p = ScaleRect(child->GetFloatPos());
  int w = Scale(child->GetFixedWidth()), h = Scale(child->GetFixedHeight());
  RECT rc{content.left + p.left, content.top + p.top, 0, 0};
  rc.right = rc.left + (w ? w : p.right - p.left);
  rc.bottom = rc.top + (h ? h : p.bottom - p.top);
  child->SetPos(rc);
}

void CContainerUI::SetPos(const RECT& rc) {
  CControlUI::SetPos(rc);
  RECT content = ContentRect();
  // Each child that does not float gets the whole content area less its padding, so several of
  // them lie on top of each other.
  for (CControlUI* c : items_) {
    if (c->IsFloat()) {
      PlaceFloat(c, content);
    } else {
      RECT pad = ScaleRect(c->GetPadding());
      c->SetPos(RECT{content.left + pad.left, content.top + pad.top, content.right - pad.right, content.bottom - pad.bottom});
    }
  }
}

void CContainerUI::DoPaint(Gdiplus::Graphics& g, const RECT& clip) {
  RECT tmp;
  if (!IntersectRect(&tmp, &clip, &pos_)) return;
  CControlUI::DoPaint(g, clip);
  for (CControlUI* c : items_)
    if (c->IsVisible() && !c->IsFloat()) c->DoPaint(g, clip);
  // Floating children lie over the others.
  for (CControlUI* c : items_)
    if (c->IsVisible() && c->IsFloat()) c->DoPaint(g, clip);
}

// Searches backwards through the painting order, floating children first, so the topmost control
// wins. Children are asked before the container's own rectangle is tested, so a floating child
// that sticks out of it can still be hit.
CControlUI* CContainerUI::FindControlAt(POINT pt) {
  if (!IsVisible()) return nullptr;
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if ((*it)->IsFloat())
      if (CControlUI* hit = (*it)->FindControlAt(pt)) return hit;
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if (!(*it)->IsFloat())
      if (CControlUI* hit = (*it)->FindControlAt(pt)) return hit;
  return PtInRect(&pos_, pt) ? this : nullptr;
}

// Children in a row or column: fixed sizes first, the rest shared equally by
// the children without one.
namespace {
// What the first pass of LayOutInLine learns about a child, kept until all fixed lengths are known
// and the rest can be shared out.
struct Slot {
  CControlUI* c;
  int main;  // 0 = share of what is left
  int cross;
  RECT pad;
};
}  // namespace

// Children one after another down (vertical) or across: fixed lengths first,
// what is left shared by those that give none; floating children apart.
void CContainerUI::LayOutInLine(bool vertical) {
  // The first pass adds up fixed lengths, padding and gaps, and the second places the children. In
  // a row 300 wide with gaps of 10, one child of 100 and two without a width use 120, which leaves
  // 180, so each of the two gets 90.
  RECT content = ContentRect();
  SIZE avail{content.right - content.left, content.bottom - content.top};
  const int avail_main = vertical ? avail.cy : avail.cx;
  const int avail_cross = vertical ? avail.cx : avail.cy;
  std::vector<Slot> slots;
  int used = 0, autos = 0, gap = Scale(child_padding_);
  for (CControlUI* c : items_) {
    // A child skipped here takes neither room nor gap and keeps its old rectangle.
    if (!c->IsSetVisible()) continue;
    if (c->IsFloat()) {
      PlaceFloat(c, content);
      continue;
    }
    RECT pad = ScaleRect(c->GetPadding());
    SIZE want = c->EstimateSize(avail);
    int main = int(vertical ? want.cy : want.cx), cross = int(vertical ? want.cx : want.cy);
    slots.push_back({c, main, cross, pad});
    used += (vertical ? pad.top + pad.bottom : pad.left + pad.right) + main;
    if (!main) ++autos;
  }
  if (!slots.empty()) used += gap * int(slots.size() - 1);
  // When the fixed lengths need more than there is, children without one get 0 and the line runs
  // past the end; nothing is shrunk.
  int left = std::max<int>(avail_main - used, 0);
  int at = vertical ? content.top : content.left;
  for (Slot& s : slots) {
    // Dividing what is left by the children still waiting spreads the rounding, so no pixel is
    // lost: 100 among three gives 33, 33 and 34.
    int length = s.main ? s.main : (autos ? left / autos-- : 0);
    if (!s.main) left -= length;
    int room = avail_cross - (vertical ? s.pad.left + s.pad.right : s.pad.top + s.pad.bottom);
    // Across the line, a fixed size is cut to the room available, and a child without one fills
    // it. Padding larger than the box gives 0 rather than a negative breadth.
    int breadth = std::max(s.cross ? std::min<int>(s.cross, room) : room, 0);
    int cross_at = vertical ? content.left + s.pad.left : content.top + s.pad.top;
    at += vertical ? s.pad.top : s.pad.left;
    s.c->SetPos(vertical ? RECT{cross_at, at, cross_at + breadth, at + length}
                         : RECT{at, cross_at, at + length, cross_at + breadth});
    at += length + (vertical ? s.pad.bottom : s.pad.right) + gap;
  }
}

void CVerticalLayoutUI::SetPos(const RECT& rc) {
  // Calls CControlUI directly, because CContainerUI::SetPos would first spread every child over
  // the whole content area and then have it moved again.
  CControlUI::SetPos(rc);
  LayOutInLine(true);
}

void CHorizontalLayoutUI::SetPos(const RECT& rc) {
  CControlUI::SetPos(rc);
  LayOutInLine(false);
}

// ---------------------------------------------------------------------------
// CTabLayoutUI

void CTabLayoutUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
  CContainerUI::SetManager(manager, parent);
  // The builder sets selectedid before any page exists, so the choice takes effect only here. An
  // index out of range hides every page.
  for (int i = 0; i < int(items_.size()); ++i) items_[i]->SetVisible(i == cur_sel_);
}

void CTabLayoutUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"selectedid") cur_sel_ = ToInt(value);
  else CContainerUI::SetAttribute(name, value);
}

bool CTabLayoutUI::SelectItem(int index, bool take_focus) {
  // A bad index changes nothing, so the current page stays.
  if (index < 0 || index >= int(items_.size())) return false;
  cur_sel_ = index;
  for (int i = 0; i < int(items_.size()); ++i) items_[i]->SetVisible(i == index);
  // Raised after the pages have switched, so that a reader that asks back finds the new page's
  // controls.
  AccNotify(items_[index], EVENT_OBJECT_SHOW);
  if (manager_) {
    if (take_focus) manager_->SetFocus(items_[index]);
    manager_->NeedUpdate();
    manager_->Invalidate(pos_);
  }
  return true;
}

bool CTabLayoutUI::SelectItem(CControlUI* item, bool take_focus) { return SelectItem(GetItemIndex(item), take_focus); }

void CTabLayoutUI::SetPos(const RECT& rc) {
  CControlUI::SetPos(rc);
  RECT content = ContentRect();
  // Hidden pages are placed as well, so a page has its rectangle before it is selected.
  for (CControlUI* c : items_) {
    if (c->IsFloat()) {
      PlaceFloat(c, content);
      continue;
    }
    RECT pad = ScaleRect(c->GetPadding());
    c->SetPos(RECT{content.left + pad.left, content.top + pad.top, content.right - pad.right, content.bottom - pad.bottom});
  }
}

// ---------------------------------------------------------------------------
// CLabelUI

void CLabelUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"textcolor") text_color_ = ParseColor(value);
  else if (name == L"disabledtextcolor") disabled_text_color_ = ParseColor(value);
  else if (name == L"font") font_ = ToInt(value);
  else if (name == L"textpadding") ParseRect(value, &text_padding_);
  else if (name == L"autocalcwidth") auto_width_ = IsTrue(value);
  else if (name == L"align") {
    // DT_LEFT is 0 and exists only as the absence of the other two, so the old bits must be
    // cleared first. Unknown values align left.
    align_ &= ~(DT_LEFT | DT_CENTER | DT_RIGHT);
    align_ |= value == L"center" ? DT_CENTER : value == L"right" ? DT_RIGHT : DT_LEFT;
  } else if (name == L"valign") {
    // DT_TOP is 0 as well, hence the same clearing; an unknown value here centres the text.
    align_ &= ~(DT_TOP | DT_VCENTER | DT_BOTTOM);
    align_ |= value == L"top" ? DT_TOP : value == L"bottom" ? DT_BOTTOM : DT_VCENTER;
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

SIZE CLabelUI::EstimateSize(SIZE available) {
  SIZE sz = CControlUI::EstimateSize(available);
  // With autocalcwidth the measured text replaces a fixed width. Only the padding is scaled here:
  // a text measured at 80 with padding 5 and 5 at scale 1 asks for 90.
  if (auto_width_ && manager_) {
    int f = font_;
    SIZE t = manager_->MeasureText(text_, f);
    sz.cx = t.cx + Scale(text_padding_.left + text_padding_.right);
  }
  return sz;
}

// Not clipped to the control: a text a pixel or two wider than its box (font
// metrics differ between systems) stays whole rather than cut.
void CLabelUI::DrawLabelText(Gdiplus::Graphics& g, DWORD color, int font) {
  if (text_.empty() || !manager_) return;
  RECT tp = ScaleRect(text_padding_);
  RECT rc{pos_.left + tp.left, pos_.top + tp.top, pos_.right - tp.right, pos_.bottom - tp.bottom};
  // DT_VCENTER works only together with DT_SINGLELINE, and DT_NOPREFIX keeps an '&' in the text
  // from turning into an underline.
  manager_->DrawTextIn(g, rc, text_, color, font, align_ | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
}

void CLabelUI::PaintText(Gdiplus::Graphics& g) {
  DrawLabelText(g, IsEnabled() ? text_color_ : disabled_text_color_, font_);
}

// ---------------------------------------------------------------------------
// CButtonUI

CButtonUI::CButtonUI() { align_ = DT_CENTER | DT_VCENTER; }

void CButtonUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"normalimage") normal_image_ = value;
  else if (name == L"hotimage") hot_image_ = value;
  else if (name == L"pushedimage") pushed_image_ = value;
  else if (name == L"disabledimage") disabled_image_ = value;
  else if (name == L"focusedimage") focused_image_ = value;
  else if (name == L"hottextcolor") hot_text_color_ = ParseColor(value);
  else if (name == L"pushedtextcolor") pushed_text_color_ = ParseColor(value);
  else if (name == L"hotfont") hot_font_ = ToInt(value);
  else if (name == L"default") default_ = IsTrue(value);
  else if (name == L"cancel") cancel_ = IsTrue(value);
  else CLabelUI::SetAttribute(name, value);
}

// The order of the tests is the priority. Pushed also needs the pointer over the button, so
// dragging off while holding shows it released, and coming back shows it pressed again.
ButtonState CButtonUI::GetState() const {
  if (!IsEnabled()) return ButtonState::Disabled;
  if (pushed_ && hot_) return ButtonState::Pushed;
  if (hot_) return ButtonState::Hot;
  if (IsFocused()) return ButtonState::Focused;
  return ButtonState::Normal;
}

// Both mouse and keyboard end here; COptionUI puts its toggle in front.
void CButtonUI::Activate() {
  if (manager_) manager_->SendNotify(this, L"click");
}

void CButtonUI::DoEvent(TEventUI& event) {
  switch (event.type) {
    case UiEvent::MouseEnter:
      if (IsEnabled()) hot_ = true;
      Invalidate();
      return;
    case UiEvent::MouseLeave:
      // Cleared even when disabled, so a button disabled under the pointer does not come back hot
      // after the pointer has left.
      hot_ = false;
      Invalidate();
      return;
    case UiEvent::ButtonDown:
      if (IsEnabled()) {
        pushed_ = true;
        // Worked out from the press itself, since the pushed look needs hot_ and should not depend
        // on an earlier MouseEnter.
        hot_ = PtInRect(&pos_, event.pt) != FALSE;
      }
      Invalidate();
      return;
    case UiEvent::ButtonUp: {
      // The pushed state is cleared before Activate, so whatever a click handler does finds the
      // button already released.
      bool was = pushed_;
      pushed_ = false;
      Invalidate();
      // A click is a press and a release over the same enabled control.
      if (was && IsEnabled() && IsVisible() && PtInRect(&pos_, event.pt)) Activate();
      return;
    }
    case UiEvent::KeyDown:
      // The manager hands an option Space only: Enter goes to the default button.
      if ((event.wParam == VK_SPACE || event.wParam == VK_RETURN) && IsEnabled()) Activate();
      return;
    default:
      CLabelUI::DoEvent(event);
  }
}

void CButtonUI::PaintStatusImage(Gdiplus::Graphics& g) {
  const std::wstring* pick = &normal_image_;
  switch (GetState()) {
    case ButtonState::Disabled: pick = &disabled_image_; break;
    case ButtonState::Pushed: pick = &pushed_image_; break;
    case ButtonState::Hot: pick = &hot_image_; break;
    case ButtonState::Focused: pick = &focused_image_; break;
    default: break;
  }
  // A state without an image, or whose image cannot be drawn, shows the normal one.
  if (pick->empty() || !DrawImage(g, *pick)) DrawImage(g, normal_image_);
}

void CButtonUI::PaintText(Gdiplus::Graphics& g) {
  // A colour of 0 or a negative font means not set. A pushed button without its own colour takes
  // the hot one, and without that the normal text colour.
  DWORD color = text_color_;
  int font = font_;
  ButtonState st = GetState();
  if (st == ButtonState::Disabled) color = disabled_text_color_;
  else if (st == ButtonState::Pushed && pushed_text_color_) color = pushed_text_color_;
  else if ((st == ButtonState::Hot || st == ButtonState::Pushed) && hot_text_color_) color = hot_text_color_;
  if ((st == ButtonState::Hot || st == ButtonState::Pushed) && hot_font_ >= 0) font = hot_font_;
  DrawLabelText(g, color, font);
}

// ---------------------------------------------------------------------------
// COptionUI

void COptionUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"selected") selected_ = IsTrue(value);
  else if (name == L"selectedimage") selected_image_ = value;
  else if (name == L"selectedhotimage") selected_hot_image_ = value;
  else if (name == L"selectedpushedimage") selected_pushed_image_ = value;
  else CButtonUI::SetAttribute(name, value);
}

// The new state is stored before the event and the notification go out, so both audiences read the
// new value. With notify false the owner hears nothing, but a screen reader still does.
void COptionUI::Selected(bool selected, bool notify) {
  if (selected_ == selected) return;
  selected_ = selected;
  Invalidate();
  AccNotify(this, EVENT_OBJECT_STATECHANGE);
  if (notify && manager_) manager_->SendNotify(this, L"selectchanged");
}

void COptionUI::Activate() {
  // Toggles before the click is sent, so a click handler sees the new selection.
  Selected(!selected_);
  CButtonUI::Activate();
}

void COptionUI::PaintStatusImage(Gdiplus::Graphics& g) {
  if (!selected_) {
    CButtonUI::PaintStatusImage(g);
    return;
  }
  // Only pushed and hot have selected variants; a focused or disabled option that is selected
  // shows the plain selected image.
  const std::wstring* pick = &selected_image_;
  ButtonState st = GetState();
  if (st == ButtonState::Pushed && !selected_pushed_image_.empty()) pick = &selected_pushed_image_;
  else if (st == ButtonState::Hot && !selected_hot_image_.empty()) pick = &selected_hot_image_;
  if (!DrawImage(g, *pick)) DrawImage(g, selected_image_);
}

// ---------------------------------------------------------------------------
// CProgressUI

void CProgressUI::SetMinValue(int v) {
  min_ = v;
  Invalidate();
}

void CProgressUI::SetMaxValue(int v) {
  max_ = v;
  Invalidate();
}

void CProgressUI::SetValue(int v) {
  // The value is stored as given, even outside the range; painting clamps it. The tick passed
  // below belongs to this bar, so one bar's updates do not hold back another's.
  if (v == value_) return;
  value_ = v;
  Invalidate();
  AccNotifyValue(this, &acc_value_tick_);
}

void CProgressUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"foreimage") fore_image_ = value;
  else if (name == L"min") min_ = ToInt(value);
  else if (name == L"max") max_ = ToInt(value);
  else if (name == L"value") value_ = ToInt(value);
  else CLabelUI::SetAttribute(name, value);
}

void CProgressUI::PaintStatusImage(Gdiplus::Graphics& g) {
  // An empty or inverted range draws nothing, which also keeps the division below from dividing by
  // zero.
  if (max_ <= min_ || fore_image_.empty() || !manager_) return;
  int v = std::min(std::max(value_, min_), max_);
  // A bar 200 wide with range 0 to 100 and value 42 is filled for 84 pixels. The product is formed
  // in 64 bits, as 2000 pixels times 2000000 steps would overflow an int.
  int w = int((long long)(pos_.right - pos_.left) * (v - min_) / (max_ - min_));
  if (w <= 0) return;
  RECT rc = pos_;
  rc.right = rc.left + w;
  manager_->DrawImage(g, rc, fore_image_);
}

// ---------------------------------------------------------------------------
// CRichEditUI

CRichEditUI::~CRichEditUI() {
  if (edit_) {
    // Cuts the link first: DestroyWindow sends messages to EditProc before it returns, and they
    // must not reach an object that is being destroyed.
    SetWindowLongPtrW(edit_, GWLP_USERDATA, 0);
    DestroyWindow(edit_);
  }
}

void CRichEditUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  // readonly and maxchar take effect only when CreateHost reads them, so they must be set before
  // the window is made.
  if (name == L"normalimage") normal_image_ = value;
  else if (name == L"hotimage") hot_image_ = value;
  else if (name == L"focusedimage") focused_image_ = value;
  else if (name == L"disabledimage") disabled_image_ = value;
  else if (name == L"readonly") read_only_ = IsTrue(value);
  else if (name == L"maxchar") max_chars_ = std::max(ToInt(value), 1);
  // Single line and horizontal scrolling are how the box always works; the
  // transparency attribute is accepted as the box paints its own background.
  else if (name == L"multiline" || name == L"autohscroll" || name == L"transparent" || name == L"rich") return;
  else CLabelUI::SetAttribute(name, value);
}

std::wstring CRichEditUI::GetText() const {
  // Once the window exists it holds the text, since typing does not update text_.
  if (!edit_) return text_;
  int n = GetWindowTextLengthW(edit_);
  std::wstring s(size_t(n) + 1, L'\0');
  // The buffer has room for the terminator, and the string is then cut to what was really copied,
  // as the reported length may be larger than the text.
  s.resize(size_t(GetWindowTextW(edit_, &s[0], n + 1)));
  return s;
}

void CRichEditUI::SetText(const std::wstring& text) {
  text_ = text;
  if (edit_) SetWindowTextW(edit_, text.c_str());
  UpdateFont();
  Invalidate();
}

void CRichEditUI::SetSel(int start, int end) {
  if (edit_) SendMessageW(edit_, EM_SETSEL, WPARAM(start), LPARAM(end));
}

void CRichEditUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
  CLabelUI::SetManager(manager, parent);
  // The EDIT window needs a parent window, so nothing is made until the manager has one; a
  // repeated call keeps the existing box.
  if (manager && manager->GetPaintWindow() && !edit_) CreateHost();
}

void CRichEditUI::CreateHost() {
  // Created without a size and without WS_VISIBLE: SetPos gives it its place and ShowHost shows
  // it.
  DWORD style = WS_CHILD | ES_LEFT | ES_AUTOHSCROLL | WS_TABSTOP | (read_only_ ? ES_READONLY : 0);
  edit_ = CreateWindowExW(0, L"EDIT", text_.c_str(), style, 0, 0, 0, 0, manager_->GetPaintWindow(), nullptr,
                          GetModuleHandleW(nullptr), nullptr);
  if (!edit_) {
    KETRA_TRACE_ERROR(L"edit box not created\r\n");
    return;
  }
  // The object pointer goes in before the procedure is swapped, so EditProc can find it. Until
  // old_proc_ is stored as well, messages go to DefWindowProcW.
  SetWindowLongPtrW(edit_, GWLP_USERDATA, LONG_PTR(this));
  old_proc_ = WNDPROC(SetWindowLongPtrW(edit_, GWLP_WNDPROC, LONG_PTR(&CRichEditUI::EditProc)));
  // The limit holds for typing and pasting; text set by the program is not cut.
  SendMessageW(edit_, EM_LIMITTEXT, WPARAM(max_chars_), 0);
  EnableWindow(edit_, IsEnabled());
  UpdateFont();
  ShowHost();
}

void CRichEditUI::UpdateFont() {
  // A folder name in another script than the skin's face gets a face with its glyphs.
  if (edit_ && manager_) SendMessageW(edit_, WM_SETFONT, WPARAM(manager_->GetFontFor(font_, GetText())), TRUE);
}

void CRichEditUI::ShowHost() {
  // SW_SHOWNA shows the box without activating it, so a change of page does not move the focus by
  // itself.
  if (edit_) ShowWindow(edit_, IsVisible() ? SW_SHOWNA : SW_HIDE);
}

void CRichEditUI::SetPos(const RECT& rc) {
  CLabelUI::SetPos(rc);
  if (!edit_) return;
  // The window covers only the area inside the text padding; the frame image around it is painted
  // by the control over the whole of pos_.
  RECT tp = ScaleRect(text_padding_);
  RECT in{pos_.left + tp.left, pos_.top + tp.top, pos_.right - tp.right, pos_.bottom - tp.bottom};
  MoveWindow(edit_, in.left, in.top, std::max<int>(in.right - in.left, 0), std::max<int>(in.bottom - in.top, 0), TRUE);
}

void CRichEditUI::SetInternVisible(bool visible) {
  // The base goes first because ShowHost reads IsVisible.
  CLabelUI::SetInternVisible(visible);
  ShowHost();
}

void CRichEditUI::SetVisible(bool visible) {
  CLabelUI::SetVisible(visible);
  ShowHost();
}

void CRichEditUI::SetEnabled(bool enabled) {
  CLabelUI::SetEnabled(enabled);
  if (edit_) EnableWindow(edit_, enabled);
}

void CRichEditUI::DoEvent(TEventUI& event) {
  switch (event.type) {
    case UiEvent::MouseEnter:
      hot_ = true;
      Invalidate();
      return;
    case UiEvent::MouseLeave:
      hot_ = false;
      Invalidate();
      return;
    case UiEvent::SetFocus:
      // Manager focus and system focus are kept in step from both sides: this moves the system
      // focus, and WM_SETFOCUS in EditProc tells the manager. Each side checks first, which ends
      // the round trip. The case breaks rather than returns, so the base still sends the
      // notification.
      if (edit_ && ::GetFocus() != edit_) ::SetFocus(edit_);
      Invalidate();
      break;
    case UiEvent::KillFocus:
      Invalidate();
      break;
    case UiEvent::ButtonDown:
      // A press on the padding around the text area still edits.
      if (edit_) {
        ::SetFocus(edit_);
        int n = GetWindowTextLengthW(edit_);
        SendMessageW(edit_, EM_SETSEL, WPARAM(n), LPARAM(n));  // the caret at the end
      }
      return;
    default:
      break;
  }
  CLabelUI::DoEvent(event);
}

void CRichEditUI::PaintStatusImage(Gdiplus::Graphics& g) {
  const std::wstring* pick = &normal_image_;
  // Disabled comes before focused and focused before hot, but a state without an image is passed
  // over: a focused box with only a hotimage shows that while the pointer is over it.
  if (!IsEnabled() && !disabled_image_.empty()) pick = &disabled_image_;
  else if (IsFocused() && !focused_image_.empty()) pick = &focused_image_;
  else if (hot_ && !hot_image_.empty()) pick = &hot_image_;
  if (!DrawImage(g, *pick)) DrawImage(g, normal_image_);
}

LRESULT CALLBACK CRichEditUI::EditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<CRichEditUI*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  WNDPROC old = self ? self->old_proc_ : nullptr;
  // Without an object, as during destruction, or before old_proc_ is known, the message gets the
  // default handling.
  if (!self || !old) return DefWindowProcW(hwnd, msg, wp, lp);
  CPaintManagerUI* pm = self->manager_;
  switch (msg) {
    case WM_KEYDOWN:
      // Tab leaves the box; Enter and Esc are the window's (default and cancel buttons).
      if ((wp == VK_TAB || wp == VK_RETURN || wp == VK_ESCAPE) && pm) {
        // Returning at once keeps the key from the edit box and leaves self alone after the
        // manager has acted on it.
        pm->OnKeyDown(wp, lp);
        return 0;
      }
      // A negative GetKeyState means the key is down.
      if (wp == 'A' && GetKeyState(VK_CONTROL) < 0) {
        SendMessageW(hwnd, EM_SETSEL, 0, -1);
        return 0;
      }
      break;
    // The key presses above still produce characters, and a single-line box would answer them with
    // a beep. 0x1B is Esc and 1 is what Ctrl+A produces.
    case WM_CHAR:
      // Tab, Enter and Esc were the window's keys; Ctrl+A is handled above.
      if (wp == L'\t' || wp == L'\r' || wp == L'\n' || wp == 0x1B || wp == 1) return 0;
      break;
    case WM_SETFOCUS:
      // A click straight into the text reaches the box without passing through the manager, so
      // this is where the manager learns of the focus.
      if (pm && pm->GetFocus() != self) pm->SetFocus(self);
      break;
    case WM_GETOBJECT: {
      LRESULT r = 0;
      if (AccGetObjectForControl(self, wp, lp, &r)) return r;
      break;
    }
    case WM_MOUSEMOVE:
      if (pm) {
        // The halves are signed: while a selection is dragged past the left edge, x may be -5,
        // which LOWORD alone would turn into 65531.
        POINT pt{short(LOWORD(lp)), short(HIWORD(lp))};
        // The box swallows mouse moves over it, so they are converted to the paint window's
        // coordinates and reported, and the edit box then handles them as usual.
        MapWindowPoints(hwnd, pm->GetPaintWindow(), &pt, 1);
        pm->OnMouseMove(pt);
      }
      break;
    default:
      break;
  }
  // The stored procedure may be a handle rather than a plain function address, so it has to be
  // called through CallWindowProcW.
  return CallWindowProcW(old, hwnd, msg, wp, lp);
}

}  // namespace ketra::ui
